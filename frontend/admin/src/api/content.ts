import { perform, request } from './http';

export type Settings = Record<string, unknown>;

export interface Banner {
  id: number;
  image: string;
  url: string;
  title: string;
  b_order: number;
}

export interface News {
  id: number;
  title: string;
  contents?: string;
  time: number;
}

export interface Page {
  id: number;
  title: string;
  data?: string;
}

export interface Menu {
  id: number;
  p_id: number;
  _order: number;
  type: number;
  title: string;
  data: string;
  hide: boolean | number;
}

export const MENU_TYPES: Record<number, string> = {
  1: '系统菜单',
  2: '自定义页菜单',
  3: '站内链接菜单',
  4: '站外链接菜单',
  5: 'QQ联系菜单',
  6: 'QQ群聊菜单',
};

export const settingsApi = {
  get: () => request<Settings>('/api/info/get'),
  set: (values: Settings) => perform<Settings>('/api/info/set', values),
  remove: (keys: string) => perform<Settings>('/api/info/del', { keys }),
  getOne: (key: string) => request<{ key: string; data: string }>('/api/info/oneget', { key }),
  setOne: (key: string, data: string) => perform<unknown>('/api/info/oneset', { key, data }),
  siteInfo: () => request<Record<string, unknown>>('/api/info/info'),
};

/** banner, news and page share one family of routes. */
function table<Row>(name: 'banner' | 'news' | 'page') {
  return {
    list: () => request<{ list: Row[] }>(`/api/${name}/select`),
    save: (row: Partial<Row>) => perform<{ id: number }>(`/api/${name}/add`, row as Record<string, unknown>),
    remove: (id: number) => perform<{ num: number }>(`/api/${name}/del`, { id }),
    removeMany: (list: number[]) => perform<unknown>(`/api/${name}/del1`, { list }),
  };
}

export const bannerApi = table<Banner>('banner');
export const newsApi = {
  ...table<News>('news'),
  info: (id: number) => request<News>('/api/news/info', { id }),
};
export const pageApi = {
  ...table<Page>('page'),
  info: (id: number) => request<Page>('/api/page/info', { id }),
};

export const menuApi = {
  list: () => request<{ list: Menu[] }>('/api/menu/list'),
  parents: () => request<{ list: { id: number; title: string }[] }>('/api/menu/list/p'),
  info: (id: number) => request<Menu>('/api/menu/info', { id }),
  save: (menu: Partial<Menu>) => perform<unknown>('/api/menu/add', menu),
  hide: (id: number, hide: boolean) => perform<unknown>('/api/menu/hide', { id, hide }),
  remove: (id: number) => perform<unknown>('/api/menu/del', { id }),
};

export type Announcement = 'jinshou' | 'gonggao' | 'mazhifu' | 'mazhifu-yun';
export const ANNOUNCEMENTS: { key: Announcement; title: string }[] = [
  { key: 'gonggao', title: '平台公告' },
  { key: 'jinshou', title: '禁售类目' },
  { key: 'mazhifu', title: '码支付公告' },
  { key: 'mazhifu-yun', title: '云挂微信' },
];
export const announcementApi = {
  get: (key: Announcement) => request<{ data: string }>(`/api/admin/${key}`),
};
