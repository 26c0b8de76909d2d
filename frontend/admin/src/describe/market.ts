import type { Column, Option } from '@/util/describe';

export const WITHDRAWAL_STATES: Option[] = [
  { value: 0, label: '全部' },
  { value: 1, label: '处理中' },
  { value: 2, label: '已同意' },
  { value: 3, label: '已拒绝' },
];

export const withdrawalColumns: Column[] = [
  { prop: 'id', label: 'ID', width: 70 },
  { prop: 'user_id', label: '用户', width: 90, format: (row) => `#${row.user_id}` },
  { prop: 'money', label: '提现金额', kind: 'money', width: 110 },
  { prop: 'money_pay', label: '实际到账', kind: 'money', width: 110 },
  {
    prop: 'status',
    label: '状态',
    kind: 'tag',
    width: 90,
    tags: { 1: { label: '处理中', tone: 'warning' }, 2: { label: '已同意', tone: 'success' }, 3: { label: '已拒绝', tone: 'danger' } },
  },
  { prop: 'remarks', label: '备注', minWidth: 180 },
  { prop: 'time_new', label: '申请时间', kind: 'time', width: 165 },
  { prop: 'time_out', label: '处理时间', kind: 'time', width: 165 },
];

export const subSiteColumns: Column[] = [
  { prop: 'id', label: 'ID', width: 70 },
  { prop: 'user_id', label: '站长', width: 90, format: (row) => `#${row.user_id}` },
  { prop: 'title', label: '标题', minWidth: 160 },
  { prop: 'domain', label: '二级域名', kind: 'mono', width: 150 },
  { prop: 'qq', label: '客服QQ', width: 120 },
  { prop: 'logo', label: 'LOGO', kind: 'image', width: 90 },
];

export const CARD_STATES: Option[] = [
  { value: 0, label: '全部' },
  { value: 1, label: '出售中' },
  { value: 2, label: '已被拍下' },
  { value: 3, label: '已售出冻结' },
  { value: 4, label: '投诉中' },
  { value: 5, label: '已结算' },
  { value: 6, label: '已退款' },
];

export const marketCardColumns: Column[] = [
  { prop: 'id', label: 'ID', width: 70 },
  { prop: 'user_name', label: '卖家', width: 120 },
  { prop: 'remarks', label: '介绍', minWidth: 200 },
  { prop: 'money', label: '价格', kind: 'money', width: 100 },
  { prop: 'money_cut', label: '每小时降价', kind: 'money', width: 110 },
  {
    prop: 'status',
    label: '状态',
    kind: 'tag',
    width: 100,
    tags: {
      1: { label: '出售中', tone: 'primary' },
      2: { label: '已被拍下', tone: 'warning' },
      3: { label: '已售出冻结', tone: 'info' },
      4: { label: '投诉中', tone: 'danger' },
      5: { label: '已结算', tone: 'success' },
      6: { label: '已退款', tone: 'info' },
    },
  },
  { prop: 'user_name1', label: '买家', width: 110 },
  { prop: 'time_new', label: '上架时间', kind: 'time', width: 165 },
  { prop: 'time_money_hide', label: '结算时间', kind: 'time', width: 165 },
];
