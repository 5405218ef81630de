import { createApp } from 'vue';
import { createPinia } from 'pinia';
import App from './components/App.vue';
import { createAppRouter } from './router';
import { useConfigStore } from './stores/config';
import { useSettingsStore } from './stores/settings';
import '../style.css';

const router = createAppRouter();
const pinia = createPinia();
const app = createApp(App).use(pinia).use(router);
// The notes folder's set-up needs no component: started before the app mounts, its
// replies come while the page lays out, and the note is read as soon as it is ready.
useConfigStore(pinia)
  .setWorkingDirectory()
  .catch(() => {});
// The settings come with the note, so that it is first shown at the chosen size.
void useSettingsStore(pinia).load();
app.mount('#app');
void router.push('/');
