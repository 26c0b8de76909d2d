// Withdrawal requests, sub-sites and residual cards.
import { perform, request, type PagedList, type Params } from './http';

export interface Withdrawal {
  id: number;
  user_id: number;
  status: number;
  money: number;
  money_pay: number;
  remarks: string;
  time_new: number;
  time_out: number;
}

export interface WithdrawalDetail extends Withdrawal {
  poundage: number;
  user: { id: number; name: string; money: number; money_frozen: number; tixian_wx: string; tixian_ali: string; code_wx: string; code_ali: string };
}

export interface SubSite {
  id: number;
  user_id: number;
  title: string;
  domain: string;
  qq: string;
  logo: string;
}

export interface MarketCard {
  id: number;
  status: number;
  user_id: number;
  user_name: string;
  user_name1: string;
  remarks: string;
  keys: string;
  money: number;
  money_cut: number;
  time_new: number;
  time_out: number;
  pay_time: number;
  time_money_hide: number;
}

export const withdrawalApi = {
  list: (filter: Params) => request<PagedList<Withdrawal>>('/api/tixian/select', filter),
  info: (id: number) => request<WithdrawalDetail>('/api/tixian/info', { id }),
  handle: (id: number, allow: boolean, remarks: string) => perform<unknown>('/api/tixian/handle', { id, allow, remarks }),
};

export const subSiteApi = {
  list: (filter: Params) => request<PagedList<SubSite>>('/api/oem/select', filter),
  remove: (id: number) => perform<{ num: number }>('/api/oem/del', { id }),
};

export const marketCardApi = {
  list: (filter: Params) => request<PagedList<MarketCard>>('/api/canka/select', filter),
  takeDown: (id: number) => perform<unknown>('/api/canka/out', { id }),
};
