import { MENU_TYPES } from '@/api/content';
import type { Column, Field, Option } from '@/util/describe';

export const bannerColumns: Column[] = [
  { prop: 'id', label: 'ID', width: 70 },
  { prop: 'image', label: '图片', kind: 'image', width: 80 },
  { prop: 'title', label: '标题', minWidth: 140 },
  { prop: 'url', label: '链接', minWidth: 200 },
  { prop: 'b_order', label: '排序', width: 80 },
];
export const bannerFields: Field[] = [
  { prop: 'title', label: '标题' },
  { prop: 'image', label: '图片', kind: 'image', required: true },
  { prop: 'url', label: '链接', placeholder: 'https:// 或 qq:号码 或 group:群号' },
  { prop: 'b_order', label: '排序', kind: 'number' },
];

export const newsColumns: Column[] = [
  { prop: 'id', label: 'ID', width: 70 },
  { prop: 'title', label: '标题', minWidth: 240 },
  { prop: 'time', label: '更新时间', kind: 'time', width: 170 },
];
export const newsFields: Field[] = [
  { prop: 'title', label: '标题', required: true },
  { prop: 'contents', label: '内容', kind: 'rich' },
];

export const pageColumns: Column[] = [
  { prop: 'id', label: 'ID', width: 70 },
  { prop: 'title', label: '标题', minWidth: 240 },
];
export const pageFields: Field[] = [
  { prop: 'title', label: '标题', required: true },
  { prop: 'data', label: '页面内容', kind: 'rich' },
];

export const MENU_TYPE_OPTIONS: Option[] = Object.entries(MENU_TYPES)
  .filter(([value]) => value !== '1')
  .map(([value, label]) => ({ value: Number(value), label }));

export const menuColumns: Column[] = [
  { prop: 'id', label: 'ID', width: 70 },
  { prop: 'title', label: '标题', minWidth: 160, format: (row) => (Number(row.p_id) > 0 ? `└ ${row.title}` : String(row.title)) },
  { prop: 'type', label: '类型', width: 130, format: (row) => MENU_TYPES[Number(row.type)] ?? String(row.type) },
  { prop: 'data', label: '内容', minWidth: 160 },
  { prop: '_order', label: '排序', width: 80 },
  { prop: 'hide', label: '隐藏', kind: 'bool', width: 80 },
];

export function menuFields(parents: () => Option[]): Field[] {
  return [
    { prop: 'title', label: '标题', required: true },
    { prop: 'p_id', label: '上级菜单', kind: 'select', options: parents },
    { prop: 'type', label: '类型', kind: 'select', options: MENU_TYPE_OPTIONS, when: (m) => Number(m.type) !== 1 },
    {
      prop: 'data',
      label: '内容',
      required: true,
      when: (m) => Number(m.type) !== 1,
      help: '自定义页填页面ID；链接填地址；QQ 填号码',
    },
    { prop: '_order', label: '排序', kind: 'number' },
    { prop: 'hide', label: '隐藏', kind: 'switch' },
  ];
}
