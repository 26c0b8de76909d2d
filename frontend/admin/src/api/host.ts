import { call, perform, request } from './http';

export interface UpdateCheck {
  version: string;
  version_new: string;
  version_type: string;
  update: boolean;
}

/** Section "更新" of Config.ini as stored: texts. */
export interface UpdateSpeed {
  percentage: string;
  current: string;
  max: string;
}

export interface ServerConfigItem {
  配置项: string;
  配置值: string;
}

export const updateApi = {
  check: () => request<UpdateCheck>('/api/admin/update/check'),
  detect: () => call<Record<string, never>>('/api/admin/update/detect'),
  speed: () => request<UpdateSpeed>('/api/admin/update/speed'),
};

export const serverConfigApi = {
  list: () => request<{ items: ServerConfigItem[]; warning: string }>('/api/admin/server-config/list'),
  save: (items: Record<string, string>) => perform<Record<string, never>>('/api/admin/server-config/set', { items }),
  defaults: () => perform<Record<string, never>>('/api/admin/server-config/defaults'),
  restart: () => perform<Record<string, never>>('/api/admin/server-config/restart'),
};
