import { download, perform, request, type PagedList, type Params } from './http';

export interface Goods {
  id: number;
  sort: number;
  name: string;
  price: number;
  price_agency: number;
  price_cost: number;
  stock: number;
  sales: number;
  describe: string;
  image: string;
  type: number;
  hide: string;
  api_url: string;
  api_type: string;
  api_data: string;
  api_parameter: string;
  g_order: number;
  news: string;
  sold_out: boolean | number;
  min: number;
  max: number;
  time: number;
  keys: string;
  free_grade?: string;
}

export interface Sort {
  id: number;
  name: string;
  icon: string;
  color: string;
  s_order: number;
}

export interface Key {
  id: number;
  goods_id: number;
  keys: string;
  time: number;
  goods_name: string;
}

export interface Delivery {
  id: number;
  keys: string;
  user_id: number;
  user_name: string;
  user_info: string;
  goods_id: number;
  goods_name: string;
  order_id: string;
  time: number;
}

export interface GoodsFilter extends Params {
  word?: string;
  sort?: number | '';
  type?: number | '';
  order?: string;
  desc?: number;
  page: number;
  limit: number;
}

export const goodsApi = {
  list: (filter: GoodsFilter) => request<PagedList<Goods>>('/api/goods/select', filter),
  info: (id: number) => request<Goods>('/api/goods/info', { id }),
  save: (goods: Partial<Goods>) => perform<{ id: number }>('/api/goods/add', goods),
  remove: (id: number) => perform<unknown>('/api/goods/del', { id }),
  removeMany: (list: number[]) => perform<unknown>('/api/goods/del1', { list }),
  soldOut: (id: number, sold_out: boolean) =>
    perform<{ sold_out: boolean; msg: string }>('/api/goods/sold-out', { id, sold_out }),
  news: (id: number, news: string) => perform<{ news: string }>('/api/goods/news', { id, news }),
  /** Goods of one type grouped by category (for pickers). */
  byType: (type: number) =>
    request<{ list: { id: number; name: string; list: { id: number; name: string }[] }[] }>('/api/list/goods', {
      type,
    }),
};

export const sortApi = {
  list: () => request<{ list: Sort[] }>('/api/sort/select'),
  save: (sort: Partial<Sort>) => perform<{ id: number }>('/api/sort/add', sort),
  remove: (id: number) => perform<{ num: number }>('/api/sort/del', { id }),
};

export interface KeyImportResult {
  add: number;
  succeed: number;
  skipped?: number;
}

export const keyApi = {
  list: (filter: Params) => request<PagedList<Key>>('/api/keys/select', filter),
  add: (goods_id: number, list: string[], skip_repeated: boolean) =>
    perform<KeyImportResult>('/api/keys/add', { goods_id, list, skip_repeated }),
  remove: (list: number[]) => perform<unknown>('/api/keys/del1', { list }),
  removeOne: (id: number) => perform<unknown>('/api/keys/del', { list: [id] }),
  export: (id: number, type: 'txt' | 'csv') => download('/api/keys/derive', { id, type }, `keys.${type}`),
  deliveries: (filter: Params) => request<PagedList<Delivery>>('/api/keys-order/select', filter),
};

/** Splits pasted text into keys: one a line (commas split too), blanks dropped. */
export function splitKeys(text: string): string[] {
  return text
    .split(/[\r\n,，]+/)
    .map((key) => key.trim())
    .filter((key) => key.length > 0);
}
