export interface AboutLink {
  title: string;
  to: string;
  icon: string;
  soon?: boolean;
}

export const aboutLinks: AboutLink[] = [
  { title: '账户概览', to: '/about', icon: 'user-circle-o' },
  { title: '我的订单', to: '/about/orders', icon: 'orders-o' },
  { title: '余额充值', to: '/about/topup', icon: 'balance-o' },
  { title: '余额明细', to: '/about/money', icon: 'bill-o' },
  { title: '邀请返利', to: '/about/invite', icon: 'friends-o' },
  { title: '个人资料', to: '/about/profile', icon: 'contact-o' },
  { title: '账户安全', to: '/about/security', icon: 'shield-o' },
  { title: '余额提现', to: '/about/userwithdraw', icon: 'cash-back-record-o' },
  { title: '残卡交易', to: '/about/market', icon: 'exchange' },
  { title: '我的分站', to: '/about/site', icon: 'shop-o' },
];
