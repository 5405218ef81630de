import { createMemoryHistory, createRouter } from 'vue-router';
import HomeView from './components/HomeView.vue';

// One view. The page is served from the app's own scheme, so the route does not follow
// the address bar.
export function createAppRouter() {
  return createRouter({
    history: createMemoryHistory(),
    routes: [{ path: '/', name: 'home', component: HomeView }],
  });
}
