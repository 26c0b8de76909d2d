import { call } from './http';

export interface NewsItem {
  id: number;
  title: string;
  contents?: string;
  time: number;
}

export interface ContentPage {
  id: number;
  title: string;
  data?: string;
}

export interface MenuItem {
  id: number;
  p_id: number;
  type: number;
  title: string;
  data: string;
  children?: MenuItem[];
}

export const contentApi = {
  news: () => call<{ list: NewsItem[] }>('/api/news/select', {}, { quiet: true }).then((d) => d.list ?? []),
  newsItem: (id: number) => call<NewsItem>('/api/news/info', { id }, { quiet: true }),
  page: (id: number) => call<ContentPage>('/api/page/info', { id }, { quiet: true }),
  menu: () => call<{ list: MenuItem[] }>('/api/menu/get', {}, { quiet: true, stay: true }).then((d) => d.list ?? []),
};
