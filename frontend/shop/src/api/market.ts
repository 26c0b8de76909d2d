// Money between people: withdrawals, the user's sub-site and the card market.
import { call, raw } from './http';
import type { Order } from './orders';

export interface PayoutAccounts {
  tixian_wx: string;
  tixian_ali: string;
  code_wx: string;
  code_ali: string;
}

export interface Withdrawal {
  id: number;
  status: number;
  money: number;
  money_pay: number;
  remarks: string;
  time_new: number;
  time_out: number;
}

export const withdrawalStatus: Record<number, string> = { 1: '处理中', 2: '已同意', 3: '已拒绝' };

export interface SubSite {
  id: number;
  user_id: number;
  title: string;
  logo: string;
  qq: string;
  qq_group: string;
  qq_group_link: string;
  domain: string;
  copyright: string;
  news: string;
  url?: string;
}

export interface Card {
  id: number;
  status: number;
  remarks: string;
  money: number;
  money_cut: number;
  time_new: number;
  time_out: number;
  time_money_hide?: number;
  pay_time?: number;
  auto_hide?: number;
  keys?: string;
  images1: string;
  images2: string;
  images3: string;
  user_name: string;
  user_qq: string;
  user_name1?: string;
}

export interface CardListing {
  id?: number;
  keys: string;
  remarks: string;
  money: number;
  money_cut: number;
  auto_hide: number;
  images1: string;
  images2: string;
  images3: string;
}

export interface CardPage {
  list: Card[];
  page: number;
  limit: number;
  max: number;
  nub: number;
}

export const cardStatus: Record<number, string> = {
  1: '出售中',
  2: '已被拍下',
  3: '已售出（冻结中）',
  4: '买家投诉中',
  5: '已结算',
  6: '已退款',
};

export const marketApi = {
  accounts: () => call<PayoutAccounts>('/api/user/tixian/get'),
  saveAccounts: (accounts: PayoutAccounts) => call<unknown>('/api/user/tixian/set', accounts),
  withdraw: (money: number, remarks: string) => call<unknown>('/api/tixian/add', { money, remarks }),
  withdrawals: () => call<{ list: Withdrawal[] }>('/api/tixian/me').then((d) => d.list ?? []),
  /** 1036 (no sub-site yet) is an answer, not a failure. */
  mySite: () => raw<SubSite>('/api/oem/me'),
  saveSite: (site: Partial<SubSite>) => call<{ id: number }>('/api/oem/add', site),
  findCards: (word: string, page: number) => call<CardPage>('/api/canka/find', { word, page, limit: 20 }),
  myCards: () => call<{ list: Card[] }>('/api/canka/me').then((d) => d.list ?? []),
  sell: (card: CardListing) => call<unknown>('/api/canka/sold', card),
  update: (card: CardListing) => call<unknown>('/api/canka/update', card),
  takeDown: (id: number) => call<unknown>('/api/canka/out', { id }),
  buy: (id: number, info: string) => call<Order>('/api/canka/buy', { id, info }),
  upload: async (file: File): Promise<string> => {
    const body = new FormData();
    body.append('file', file);
    const headers: Record<string, string> = {};
    const token = localStorage.getItem('token');
    if (token) headers.token = token;
    const answer = await fetch('/api/file/upload', { method: 'POST', headers, body });
    const reply = (await answer.json()) as { code: number; message: string; data?: { list?: { url?: string; name?: string; success?: boolean; msg?: string }[] } };
    const item = reply.data?.list?.[0];
    if (reply.code !== 0 || !item?.success) throw new Error(item?.msg || reply.message || '上传失败');
    return item.url || `/file/${encodeURIComponent(item.name ?? '')}`;
  },
};
