import { ORDER_STATES, ORDER_TYPES, UNMATCHED_STATES } from '@/api/orders';
import type { Column, Field, Option } from '@/util/describe';

export const STATE_OPTIONS: Option[] = Object.entries(ORDER_STATES).map(([value, state]) => ({
  value: Number(value),
  label: state.label,
}));
export const TYPE_OPTIONS: Option[] = Object.entries(ORDER_TYPES).map(([value, label]) => ({ value: Number(value), label }));

const stateTags = Object.fromEntries(Object.entries(ORDER_STATES).map(([k, v]) => [k, { label: v.label, tone: v.tone }]));
const typeTags = Object.fromEntries(Object.entries(ORDER_TYPES).map(([k, v]) => [k, { label: v, tone: 'info' as const }]));

const buyerText = (row: Record<string, unknown>) =>
  Number(row.user_id) > 0 ? String(row.user_name || `用户#${row.user_id}`) : '游客';

// The orders list: status, buyer, contact, channel, amount and time always
// show; the rest is the column picker's.
export const orderListColumns: Column[] = [
  { prop: 'id', label: 'ID', width: 70, hidden: true },
  { prop: 'order_id', label: '订单', minWidth: 190, slot: true },
  { prop: 'type', label: '类型', kind: 'tag', tags: typeTags, width: 100, hidden: true },
  { prop: 'nub', label: '数量', width: 70, hidden: true },
  { prop: 'status', label: '状态', kind: 'tag', tags: stateTags, width: 86, always: true },
  { prop: 'user_id', label: '买家', width: 100, always: true, slot: true, format: buyerText },
  { prop: 'info', label: '联系方式', width: 110, always: true },
  { prop: 'pay_name', label: '支付方式', width: 86, always: true },
  { prop: 'money', label: '金额', kind: 'money', width: 86, always: true },
  { prop: 'time_new', label: '下单时间', kind: 'time', width: 164, always: true },
  { prop: 'time_pay', label: '付款时间', kind: 'time', width: 150, hidden: true },
  { prop: 'remarks', label: '备注', minWidth: 120, hidden: true },
];

export const orderColumns: Column[] = [
  { prop: 'id', label: 'ID', width: 70 },
  { prop: 'order_id', label: '订单号', kind: 'mono', minWidth: 210 },
  { prop: 'goods_name', label: '商品', minWidth: 150 },
  { prop: 'type', label: '类型', kind: 'tag', tags: typeTags, width: 100 },
  { prop: 'nub', label: '数量', width: 70 },
  { prop: 'money', label: '金额', kind: 'money', width: 100 },
  { prop: 'status', label: '状态', kind: 'tag', tags: stateTags, width: 90 },
  { prop: 'user_id', label: '买家', width: 90, format: buyerText },
  { prop: 'info', label: '联系方式', width: 140 },
  { prop: 'pay_name', label: '支付方式', width: 100 },
  { prop: 'time_new', label: '下单时间', kind: 'time', width: 165 },
];

export const orderEditFields: Field[] = [
  { prop: 'status', label: '状态', kind: 'select', options: STATE_OPTIONS, required: true },
  { prop: 'nub', label: '数量', kind: 'number', min: 1, required: true },
  { prop: 'money', label: '金额（元）', kind: 'money' },
  { prop: 'info', label: '联系方式' },
  { prop: 'remarks', label: '备注', kind: 'textarea' },
];

export const complaintColumns: Column[] = orderColumns.filter((c) => c.prop !== 'type' && c.prop !== 'pay_name');

export const unmatchedColumns: Column[] = [
  { prop: 'id', label: 'ID', width: 70 },
  { prop: 'order_id', label: '订单号', kind: 'mono', minWidth: 200 },
  { prop: 'trade_no', label: '交易号', kind: 'mono', minWidth: 200 },
  { prop: 'money', label: '金额', kind: 'money', width: 100 },
  { prop: 'pay_name', label: '支付方式', width: 110 },
  { prop: 'user_id', label: '用户', width: 90, format: (row) => (Number(row.user_id) > 0 ? `#${row.user_id}` : '游客') },
  { prop: 'reason', label: '原因', minWidth: 200 },
  { prop: 'time', label: '时间', kind: 'time', width: 165 },
  {
    prop: 'status',
    label: '状态',
    width: 160,
    format: (row) =>
      `${UNMATCHED_STATES[Number(row.status)] ?? row.status}${row.operator ? `（${row.operator}）` : ''}${row.settled_order ? ` → ${row.settled_order}` : ''}`,
  },
];

export const actionColumns: Column[] = [
  { prop: 'id', label: 'ID', width: 70 },
  { prop: 'time', label: '时间', kind: 'time', width: 165 },
  { prop: 'operator', label: '操作人', width: 170 },
  { prop: 'action', label: '操作', width: 150 },
  { prop: 'target', label: '对象', kind: 'mono', minWidth: 200 },
  { prop: 'detail', label: '详情', minWidth: 240 },
];

/** Labels of an order's fields in the detail drawer, in display order. */
export const ORDER_DETAIL: [string, string][] = [
  ['order_id', '订单号'],
  ['goods_name', '商品'],
  ['nub', '数量'],
  ['user2', '买家'],
  ['info', '联系方式'],
  ['pay_name', '支付方式'],
  ['remarks', '备注'],
];
