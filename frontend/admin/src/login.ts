import { createApp } from 'vue';
import 'element-plus/theme-chalk/el-message.css';
import './style.css';
import LoginPage from './pages/LoginPage.vue';

createApp(LoginPage).mount('#app');
