import { createApp } from 'vue';
import 'element-plus/theme-chalk/el-message.css';
import 'element-plus/theme-chalk/el-message-box.css';
import 'element-plus/theme-chalk/el-loading.css';
import './style.css';
import App from './App.vue';
import { router } from './router';
import { goToLogin, session } from './api/http';

if (!session.token()) {
  goToLogin();
} else {
  createApp(App).use(router).mount('#app');
}
