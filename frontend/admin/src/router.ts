import { createRouter, createWebHashHistory, type RouteRecordRaw } from 'vue-router';

export interface MenuGroup {
  title: string;
  items: { path: string; title: string }[];
}

// Sidebar groups by task; every page loads on demand.
const pages: (RouteRecordRaw & { meta: { title: string; group: string } })[] = [
  { path: '/dashboard', component: () => import('./views/DashboardView.vue'), meta: { title: '仪表盘', group: '概览' } },
  { path: '/goods', component: () => import('./views/GoodsView.vue'), meta: { title: '商品管理', group: '商品' } },
  { path: '/categories', component: () => import('./views/CategoriesView.vue'), meta: { title: '商品分类', group: '商品' } },
  { path: '/keys', component: () => import('./views/KeysView.vue'), meta: { title: '卡密库存', group: '商品' } },
  { path: '/deliveries', component: () => import('./views/DeliveriesView.vue'), meta: { title: '出卡记录', group: '商品' } },
  { path: '/orders', component: () => import('./views/OrdersView.vue'), meta: { title: '订单列表', group: '订单' } },
  { path: '/manual', component: () => import('./views/ManualOrdersView.vue'), meta: { title: '手动发货', group: '订单' } },
  { path: '/complaints', component: () => import('./views/ComplaintsView.vue'), meta: { title: '售后处理', group: '订单' } },
  { path: '/unmatched', component: () => import('./views/UnmatchedView.vue'), meta: { title: '未匹配付款', group: '订单' } },
  { path: '/users', component: () => import('./views/UsersView.vue'), meta: { title: '用户管理', group: '用户' } },
  { path: '/grades', component: () => import('./views/GradesView.vue'), meta: { title: '用户等级', group: '用户' } },
  { path: '/invitees', component: () => import('./views/InviteesView.vue'), meta: { title: '邀请关系', group: '用户' } },
  { path: '/refill-cards', component: () => import('./views/RefillCardsView.vue'), meta: { title: '充值卡', group: '资金' } },
  { path: '/gateways', component: () => import('./views/GatewaysView.vue'), meta: { title: '支付接口', group: '支付' } },
  { path: '/epay', component: () => import('./views/EpayView.vue'), meta: { title: '易支付通道', group: '支付' } },
  { path: '/code-pay', component: () => import('./views/CodePayView.vue'), meta: { title: '码支付通道', group: '支付' } },
  { path: '/phone', component: () => import('./views/PhoneBindView.vue'), meta: { title: '手机绑定', group: '支付' } },
  { path: '/banners', component: () => import('./views/BannersView.vue'), meta: { title: '幻灯片', group: '内容' } },
  { path: '/news', component: () => import('./views/NewsView.vue'), meta: { title: '新闻公告', group: '内容' } },
  { path: '/pages', component: () => import('./views/PagesView.vue'), meta: { title: '自定义页面', group: '内容' } },
  { path: '/menus', component: () => import('./views/MenusView.vue'), meta: { title: '导航菜单', group: '内容' } },
  { path: '/settings', component: () => import('./views/SettingsView.vue'), meta: { title: '网站设置', group: '系统' } },
  { path: '/robot-words', component: () => import('./views/RobotWordsView.vue'), meta: { title: '机器人关键词', group: '系统' } },
  { path: '/robot-accounts', component: () => import('./views/RobotAccountsView.vue'), meta: { title: '微信机器人', group: '系统' } },
  { path: '/files', component: () => import('./views/FilesView.vue'), meta: { title: '文件管理', group: '系统' } },
  { path: '/maintenance', component: () => import('./views/MaintenanceView.vue'), meta: { title: '数据清理', group: '系统' } },
  { path: '/server-config', component: () => import('./views/ServerConfigView.vue'), meta: { title: '服务配置', group: '系统' } },
  { path: '/update', component: () => import('./views/UpdateView.vue'), meta: { title: '程序更新', group: '系统' } },
];

const GROUPS = ['概览', '商品', '订单', '用户', '资金', '支付', '内容', '系统'];
export const menu: MenuGroup[] = GROUPS.map((title) => ({
  title,
  items: pages.filter((page) => page.meta.group === title).map((page) => ({ path: page.path, title: page.meta.title })),
}));

export const router = createRouter({
  history: createWebHashHistory(),
  routes: [
    { path: '/', redirect: '/dashboard' },
    ...pages,
    { path: '/goods/edit/:id?', component: () => import('./views/GoodsEditView.vue'), meta: { title: '编辑商品', group: '商品' } },
    { path: '/:rest(.*)*', redirect: '/dashboard' },
  ],
});

router.afterEach((to) => {
  const title = (to.meta as { title?: string }).title;
  document.title = title ? `${title} - 管理后台` : '管理后台';
});
