import { perform, request } from './http';

export type PayConf = Record<string, string | boolean | number>;

export interface CodePayChannel {
  id: number;
  code: string;
  open: boolean | number;
  name: string;
  packages: string;
  data1: string;
  data2: string;
  data3: string;
  data4: string;
  data5: string;
  images: string;
}

export interface EpayChannel {
  id: number;
  name: string;
  images: string;
  pid: string;
  keys: string;
  type: string;
  url: string;
  open: boolean | number;
}

export interface OfferedChannel {
  name: string;
  images: string;
  type: number;
}

export interface BindInfo {
  key: string;
  url: string;
  code?: string;
}

export const payConfApi = {
  get: () => request<PayConf>('/api/pay3/get'),
  set: (values: PayConf) => perform<unknown>('/api/pay3/set', values),
  /** The channels a buyer is offered (type: what is being paid). */
  offered: (type = 1) => request<{ list?: OfferedChannel[] } | OfferedChannel[]>('/api/pay/select', { type }),
};

export const epayApi = {
  list: () => request<{ list: EpayChannel[] }>('/api/Epay/select'),
  save: (channel: Partial<EpayChannel>) => perform<{ id: number }>('/api/Epay/add', channel),
  remove: (id: number) => perform<unknown>('/api/Epay/del', { id }),
  open: (id: number, open: boolean) => perform<unknown>('/api/Epay/open', { id, open }),
};

export const codePayApi = {
  list: () => request<{ list: CodePayChannel[] }>('/api/Kelpay/select'),
  save: (channel: Partial<CodePayChannel>) => perform<{ id: number }>('/api/Kelpay/add', channel),
  remove: (id: number) => perform<unknown>('/api/Kelpay/del', { id }),
  open: (id: number, open: boolean) => perform<unknown>('/api/Kelpay/open', { id, open }),
  setCode: (id: number, code: string) => perform<{ id: number }>('/api/Kelpay/setcode', { id, code }),
  phoneOnline: () => request<{ heart: boolean }>('/api/Kelpay/state'),
  bindInfo: () => request<BindInfo>('/api/Kelpay/getcode'),
  newBindKey: () => perform<BindInfo>('/api/Kelpay/setcode'),
  newPayRecord: (type: string, money: number, call_back_url: string, call_back_info: string) =>
    perform<Record<string, unknown>>('/api/Kelpay/new', { type, money, call_back_url, call_back_info }),
};
