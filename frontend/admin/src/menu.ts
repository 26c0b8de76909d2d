import type { Component } from 'vue';
import type { RouteRecordRaw, RouteRecordSingleView } from 'vue-router';
import { Coin, CreditCard, Document, Goods, Odometer, Setting, Tickets, User } from '@element-plus/icons-vue';

/** The sidebar's groups, in order, each with its icon. */
export const GROUPS = {
  概览: Odometer,
  商品: Goods,
  订单: Tickets,
  用户: User,
  资金: Coin,
  支付: CreditCard,
  内容: Document,
  系统: Setting,
} satisfies Record<string, Component>;
export type GroupName = keyof typeof GROUPS;

export interface Page {
  path: string;
  title: string;
  group: GroupName;
  view: RouteRecordSingleView['component'];
  /** Reached from another page only, not listed in the sidebar. */
  hidden?: boolean;
}

// Every page of the back end, one line each, in sidebar order within its
// group. Pages load on demand.
export const PAGES: Page[] = [
  { path: '/dashboard', title: '仪表盘', group: '概览', view: () => import('./views/DashboardView.vue') },
  { path: '/goods', title: '商品管理', group: '商品', view: () => import('./views/GoodsView.vue') },
  { path: '/goods/edit/:id?', title: '编辑商品', group: '商品', view: () => import('./views/GoodsEditView.vue'), hidden: true },
  { path: '/categories', title: '商品分类', group: '商品', view: () => import('./views/CategoriesView.vue') },
  { path: '/keys', title: '卡密库存', group: '商品', view: () => import('./views/KeysView.vue') },
  { path: '/deliveries', title: '出卡记录', group: '商品', view: () => import('./views/DeliveriesView.vue') },
  { path: '/orders', title: '订单列表', group: '订单', view: () => import('./views/OrdersView.vue') },
  { path: '/manual', title: '手动发货', group: '订单', view: () => import('./views/ManualOrdersView.vue') },
  { path: '/complaints', title: '售后处理', group: '订单', view: () => import('./views/ComplaintsView.vue') },
  { path: '/unmatched', title: '未匹配付款', group: '订单', view: () => import('./views/UnmatchedView.vue') },
  { path: '/actions', title: '操作记录', group: '订单', view: () => import('./views/ActionLogView.vue') },
  { path: '/users', title: '用户管理', group: '用户', view: () => import('./views/UsersView.vue') },
  { path: '/grades', title: '用户等级', group: '用户', view: () => import('./views/GradesView.vue') },
  { path: '/invitees', title: '邀请关系', group: '用户', view: () => import('./views/InviteesView.vue') },
  { path: '/sub-sites', title: '分站管理', group: '用户', view: () => import('./views/SubSitesView.vue') },
  { path: '/refill-cards', title: '充值卡', group: '资金', view: () => import('./views/RefillCardsView.vue') },
  { path: '/withdrawals', title: '提现审核', group: '资金', view: () => import('./views/WithdrawalsView.vue') },
  { path: '/market-cards', title: '残卡市场', group: '资金', view: () => import('./views/MarketCardsView.vue') },
  { path: '/gateways', title: '支付接口', group: '支付', view: () => import('./views/GatewaysView.vue') },
  { path: '/epay', title: '易支付通道', group: '支付', view: () => import('./views/EpayView.vue') },
  { path: '/code-pay', title: '码支付通道', group: '支付', view: () => import('./views/CodePayView.vue') },
  { path: '/phone', title: '手机绑定', group: '支付', view: () => import('./views/PhoneBindView.vue') },
  { path: '/banners', title: '幻灯片', group: '内容', view: () => import('./views/BannersView.vue') },
  { path: '/news', title: '新闻公告', group: '内容', view: () => import('./views/NewsView.vue') },
  { path: '/pages', title: '自定义页面', group: '内容', view: () => import('./views/PagesView.vue') },
  { path: '/menus', title: '导航菜单', group: '内容', view: () => import('./views/MenusView.vue') },
  { path: '/settings', title: '网站设置', group: '系统', view: () => import('./views/SettingsView.vue') },
  { path: '/robot-words', title: '机器人关键词', group: '系统', view: () => import('./views/RobotWordsView.vue') },
  { path: '/robot-accounts', title: '微信机器人', group: '系统', view: () => import('./views/RobotAccountsView.vue') },
  { path: '/files', title: '文件管理', group: '系统', view: () => import('./views/FilesView.vue') },
  { path: '/maintenance', title: '数据清理', group: '系统', view: () => import('./views/MaintenanceView.vue') },
  { path: '/server-config', title: '服务配置', group: '系统', view: () => import('./views/ServerConfigView.vue') },
  { path: '/update', title: '程序更新', group: '系统', view: () => import('./views/UpdateView.vue') },
  { path: '/account', title: '个人中心', group: '系统', view: () => import('./views/AccountView.vue'), hidden: true },
];

export interface MenuGroup {
  title: GroupName;
  icon: Component;
  items: { path: string; title: string }[];
}

export const menu: MenuGroup[] = (Object.keys(GROUPS) as GroupName[])
  .map((title) => ({
    title,
    icon: GROUPS[title],
    items: PAGES.filter((page) => page.group === title && !page.hidden).map(({ path, title }) => ({ path, title })),
  }))
  .filter((group) => group.items.length > 0);

export const pageRoutes: RouteRecordRaw[] = PAGES.map((page) => ({
  path: page.path,
  component: page.view,
  meta: { title: page.title, group: page.group },
}));

/** The group a path belongs to (for opening it in the sidebar). */
export function groupOf(path: string): GroupName | undefined {
  return PAGES.find((page) => page.path === path || (page.hidden && path.startsWith(page.path.split('/:')[0])))?.group;
}
