import { createRouter, createWebHashHistory, type RouteRecordRaw } from 'vue-router';
import HomeView from './views/HomeView.vue';

// Home is in the first bundle; every other page loads when first opened.
const routes: RouteRecordRaw[] = [
  { path: '/', name: 'home', component: HomeView },
  { path: '/goods/:id', name: 'goods', component: () => import('./views/GoodsView.vue') },
  { path: '/pay', name: 'pay', component: () => import('./views/PayView.vue') },
  { path: '/goodsorder', name: 'result', component: () => import('./views/ResultView.vue') },
  { path: '/order', name: 'orders', component: () => import('./views/OrderLookupView.vue') },
  { path: '/login', name: 'login', component: () => import('./views/LoginView.vue') },
  { path: '/reg', name: 'register', component: () => import('./views/LoginView.vue') },
  { path: '/findpwd', name: 'findpwd', component: () => import('./views/FindPasswordView.vue') },
  { path: '/resetpwd', name: 'resetpwd', component: () => import('./views/ResetPasswordView.vue') },
  { path: '/news', name: 'news', component: () => import('./views/NewsListView.vue') },
  { path: '/news/:id', name: 'news-item', component: () => import('./views/NewsView.vue') },
  { path: '/page/:id', name: 'page', component: () => import('./views/PageView.vue') },
  {
    path: '/about',
    component: () => import('./views/about/AboutLayout.vue'),
    meta: { login: true },
    children: [
      { path: '', name: 'about', component: () => import('./views/about/OverviewView.vue') },
      { path: 'orders', name: 'my-orders', component: () => import('./views/about/MyOrdersView.vue') },
      { path: 'money', name: 'ledger', component: () => import('./views/about/LedgerView.vue') },
      { path: 'topup', name: 'topup', component: () => import('./views/about/TopUpView.vue') },
      { path: 'invite', name: 'invite', component: () => import('./views/about/InviteView.vue') },
      { path: 'security', name: 'security', component: () => import('./views/about/SecurityView.vue') },
      { path: 'profile', name: 'profile', component: () => import('./views/about/ProfileView.vue') },
      { path: 'userwithdraw', name: 'withdraw', component: () => import('./views/about/WithdrawView.vue') },
      { path: 'market', name: 'market', component: () => import('./views/about/MarketView.vue') },
      { path: 'site', name: 'my-site', component: () => import('./views/about/SubSiteView.vue') },
    ],
  },
  { path: '/:rest(.*)*', name: 'missing', component: () => import('./views/MissingView.vue') },
];

export const router = createRouter({
  history: createWebHashHistory(),
  routes,
  scrollBehavior: (_to, _from, saved) => saved ?? { top: 0 },
});

router.beforeEach((to) => {
  if (to.matched.some((r) => r.meta.login) && !localStorage.getItem('token')) {
    return { name: 'login', query: { back: to.fullPath } };
  }
  return true;
});
