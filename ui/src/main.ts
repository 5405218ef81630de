import { createApp } from 'vue';
import { createPinia } from 'pinia';
import App from './components/App.vue';
import { createAppRouter } from './router';
import '../style.css';

const router = createAppRouter();
createApp(App).use(createPinia()).use(router).mount('#app');
void router.push('/');
