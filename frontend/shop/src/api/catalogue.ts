import { call } from './http';

export interface Paged<T> {
  list: T[];
  page: number;
  limit: number;
  max: number;
  nub: number;
}

export interface Category {
  id: number;
  name: string;
  icon: string;
  color: string;
  s_order: number;
}

export interface GoodsCard {
  id: number;
  sort: number;
  name: string;
  image: string;
  price: number;
  price_discount: number;
  price_agency: number;
  stock: number;
  sales: number;
  type: number;
  min: number;
  max: number;
}

export interface GoodsDetail extends GoodsCard {
  describe: string;
  news: string;
  sold_out: boolean | number;
  api_parameter: string;
  free_grade: string;
}

export const GoodsType = { AutoKeys: 1, FixedContent: 2, ApiDocking: 3, CrossStock: 4, ManualDelivery: 5 } as const;

export const catalogueApi = {
  categories: () => call<{ list: Category[] }>('/api/sort/select').then((d) => d.list ?? []),
  find: (params: { word?: string; sort?: number; page: number; limit: number }) =>
    call<Paged<GoodsCard>>('/api/goods/find', params),
  detail: (id: number) => call<GoodsDetail>('/api/goods/info1', { id }, { quiet: true }),
};
