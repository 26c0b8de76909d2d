import { call, raw } from './http';
import type { PayStart } from './orders';

export interface Profile {
  id: number;
  name: string;
  qq: string;
  mail: string;
  phone: string;
  avatar: string;
  money: number;
  money_exp: number;
  grade: number;
  openid: string;
  grade_name: string;
  grade_discount: number;
  grade_next_name: string;
  grade_next_money: number;
  grade_next_up: number;
  grade_next_percentage: number;
  invite_code?: string;
}

export interface LedgerRow {
  id: number;
  type: number;
  time: number;
  changes: number;
  money: number;
  remarks: string;
}

export interface Invitee {
  id: number;
  name: string;
  money_exp: number;
  qq: string;
}

export interface Grade {
  id: number;
  name: string;
  money: number;
  price: number;
  discount: number;
  rebate1: number;
  rebate2: number;
}

export const accountApi = {
  login: (user: string, password: string) => call<{ token: string }>('/api/user/login', { user, password }),
  register: (params: { user: string; password: string; qq: string; sid?: string; ticket?: string; openid?: string }) =>
    call<unknown>('/api/user/register', params),
  qqLoginUrl: () => call<{ url: string }>('/api/user/login/QQ'),
  qqUnbind: () => call<unknown>('/api/user/login/QQ/remove'),
  findPassword: (user: string, mail: string) => call<unknown>('/api/user/findpwd', { user, mail }),
  resetPassword: (token: string, newPassword: string) => call<unknown>('/api/user/resetpwd', { token, newPassword }),
  changePassword: (user: string, password: string, newPassword: string) =>
    call<unknown>('/api/user/updatepwd', { user, password, newPassword }),
  logout: () => call<unknown>('/api/user/unlogin', {}, { quiet: true, stay: true }),
  profile: () => call<Profile>('/api/user/info'),
  update: (fields: Record<string, string>) => call<unknown>('/api/user/update', fields),
  ledger: () => call<{ list: LedgerRow[] }>('/api/user/money').then((d) => d.list ?? []),
  invitees: () => call<{ list: Invitee[] }>('/api/user/superior').then((d) => d.list ?? []),
  apiKey: () => call<{ key: string }>('/api/open/key', {}, { quiet: true }),
  newApiKey: () => call<{ key: string }>('/api/open/key/res'),
  grades: () => call<{ list: Grade[] }>('/api/grade/select').then((d) => d.list ?? []),
  redeemCard: (keys: string) => call<unknown>('/api/user/topup', { type: 10, keys }),
};

/** Starts a channel top-up; the reply is that of the new order's payment. */
export const topUpStart = (type: number, money: number) => raw<PayStart | null>('/api/user/topup', { type, money });
