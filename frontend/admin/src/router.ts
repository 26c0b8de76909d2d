import { createRouter, createWebHashHistory } from 'vue-router';
import { pageRoutes } from './menu';

export const router = createRouter({
  history: createWebHashHistory(),
  routes: [{ path: '/', redirect: '/dashboard' }, ...pageRoutes, { path: '/:rest(.*)*', redirect: '/dashboard' }],
});

router.afterEach((to) => {
  const title = (to.meta as { title?: string }).title;
  document.title = title ? `${title} - 管理后台` : '管理后台';
});
