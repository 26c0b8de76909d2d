import { perform, request, upload, type PagedList } from './http';

export interface DayFigures {
  pv: number;
  order_money: number;
  order_nub: number;
  tixian_nub: number;
}

export interface DailyRow {
  id: number;
  time: number;
  user_nub: number;
  goods_nub: number;
  goods_money: number;
  canka_nub: number;
  canka_money: number;
  web_nub: number;
  total_money: number;
  total_tixian: number;
}

export interface VersionEntry {
  version: string;
  content: string;
}

export interface StoredFile {
  id?: number;
  name: string;
  url: string;
  length?: number;
  time?: number;
  md5?: string;
  success: boolean;
  msg: string;
}

export interface RobotWord {
  id: number;
  word: string;
  data?: string;
  fuzzy: boolean | number;
}

export type RobotAccount = Record<string, unknown>;

export const dashboardApi = {
  today: () => request<DayFigures>('/api/admin/data4'),
  daily: () => request<{ list?: DailyRow[] }>('/api/admin/echarts'),
  versionLog: () => request<{ list: VersionEntry[] }>('/api/admin/version/log'),
};

export const fileApi = {
  list: (filter: { word: string; page: number; limit: number }) => request<PagedList<StoredFile>>('/api/file/select', filter),
  upload: (files: File[]) => upload<{ list: StoredFile[] }>('/api/file/upload', files),
  remove: (id: number) => perform<{ nub: number }>('/api/file/del', { id }),
};

export type CleanUp = 'money' | 'order' | 'keys' | 'log';
export const toolApi = {
  clear: (what: CleanUp) => perform<unknown>(`/api/tool/${what}/clear`),
};

export const robotApi = {
  words: () => request<{ list: RobotWord[] }>('/api/robot/word/all'),
  word: (id: number) => request<RobotWord>('/api/robot/word/info', { id }),
  saveWord: (word: Partial<RobotWord>) => perform<{ id: number }>('/api/robot/word/add', word),
  removeWord: (id: number) => perform<{ num: number }>('/api/robot/word/del', { id }),
  accounts: () => request<unknown>('/api/robot/wechat/list'),
  addAccount: () => perform<unknown>('/api/robot/wechat/add'),
  removeAccount: (id: number | string) => perform<unknown>('/api/robot/wechat/del', { id }),
  setCode: (wxid: string, code: string) => perform<unknown>('/api/robot/wechat/set-code', { wxid, code }),
};
