import { download, perform, request, type PagedList, type Params } from './http';

export interface User {
  id: number;
  superior_id: number;
  name: string;
  password?: string;
  money: number;
  money_frozen: number;
  money_exp: number;
  qq: string;
  wechat: string;
  phone: string;
  mail: string;
  grade: number;
  avatar: string;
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

export interface RefillCard {
  id: number;
  keys: string;
  money: number;
  time_new: number;
  time_out: number | null;
  user_id: number | null;
}

export const userApi = {
  list: (filter: Params) => request<PagedList<User>>('/api/user/select', filter),
  save: (user: Partial<User> & Params) => perform<{ id: number }>('/api/user/add', user),
  remove: (id: number) => perform<{ nub: number }>('/api/user/del', { id }),
};

export const gradeApi = {
  list: () => request<{ list: Grade[] }>('/api/grade/select'),
  save: (grade: Partial<Grade>) => perform<{ id: number }>('/api/grade/add', grade),
  remove: (id: number) => perform<{ num: number; user_num: number }>('/api/grade/del', { id }),
  /** "不设置" first, then every grade: the choices of a goods' free grade. */
  freeChoices: () => request<{ list: { id: number; name: string }[] }>('/api/grade/goodsfree'),
};

export const refillCardApi = {
  list: (filter: Params) => request<PagedList<RefillCard>>('/api/refill-card/select', filter),
  create: (word: string, money: number, nub: number) =>
    perform<{ list?: string[] }>('/api/refill-card/create', { word, money, nub }),
  remove: (id: number) => perform<unknown>('/api/refill-card/del', { id }),
  removeMany: (list: number[]) => perform<unknown>('/api/refill-card/del1', { list }),
  clearUsed: () => perform<unknown>('/api/refill-card/clear'),
  export: (filter: { word: string; money: number; used: number }) =>
    download('/api/refill-card/derive', filter, 'refill-cards.txt'),
};
