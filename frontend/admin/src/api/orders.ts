import { perform, request, type PagedList, type Params } from './http';

export interface Order {
  id: number;
  order_id: string;
  user_id: number;
  status: number;
  type: number;
  goods_id: number;
  goods_name: string;
  goods_type: number;
  nub: number;
  money: number;
  info: string;
  remarks: string;
  pay_type: number;
  pay_name: string;
  time_new: number;
  time_pay: number;
  time_out: number;
  data: string;
  keys: string;
  hide: string;
  api_parameter: string;
  [extra: string]: unknown;
}

export interface ManualColumn {
  field: string;
  title: string;
}

export interface ManualList extends PagedList<Record<string, unknown>> {
  cols: ManualColumn[];
}

export interface UnmatchedPayment {
  id: number;
  order_id: string;
  user_id: number;
  money: number;
  trade_no: string;
  pay_type: number;
  pay_name: string;
  status: number;
  reason: string;
  time: number;
  operator?: string;
  settled_time?: number;
  settled_order?: string;
}

export interface AdminAction {
  id: number;
  operator: string;
  action: string;
  target: string;
  detail: string;
  time: number;
}

export interface Redelivered {
  order_id: string;
  keys: string;
  data: string;
  mailed: boolean;
}

export const UNMATCHED_STATES: Record<number, string> = { 0: '待处理', 1: '已转入余额', 2: '已关联订单' };

export const ORDER_STATES: Record<number, { label: string; tone: 'info' | 'warning' | 'success' | 'danger' | 'primary' }> = {
  1: { label: '待付款', tone: 'info' },
  2: { label: '付款中', tone: 'warning' },
  3: { label: '已完成', tone: 'success' },
  4: { label: '冻结中', tone: 'primary' },
  5: { label: '退款中', tone: 'danger' },
  6: { label: '已退款', tone: 'info' },
  7: { label: '处理中', tone: 'warning' },
  8: { label: '发货中', tone: 'warning' },
  9: { label: '已关闭', tone: 'info' },
  10: { label: '对接中', tone: 'warning' },
};

export const ORDER_TYPES: Record<number, string> = {
  1: '商品订单',
  2: '余额充值',
  3: '残卡订单',
  4: '等级购买',
};

export const orderApi = {
  list: (filter: Params) => request<PagedList<Order>>('/api/order/select', filter),
  info: (order_id: string) => request<Order>('/api/order/info', { order_id }),
  update: (order: Pick<Order, 'id' | 'status' | 'nub' | 'info' | 'remarks' | 'money'>) =>
    perform<unknown>('/api/order/update', order),
  remove: (order_id: string) => perform<unknown>('/api/order/del', { order_id }),
  complaints: (filter: Params) => request<PagedList<Order>>('/api/order/refund/list', filter),
  decide: (id: number, allow: boolean, remarks: string) =>
    perform<unknown>('/api/order/handle', { id, allow, remarks }),
  manual: (filter: Params) => request<ManualList>('/api/order/noauto/select', filter),
  deliver: (id: number, data: string) => perform<unknown>('/api/order/edit', { id, status: 3, data }),
  unmatched: (filter: Params) => request<PagedList<UnmatchedPayment>>('/api/order/unmatched', filter),
  confirmPaid: (order_id: string, trade_no: string, pay_type = 0) =>
    perform<unknown>('/api/order/confirm-paid', { order_id, trade_no, pay_type }),
  redeliver: (order_id: string, data = '') => perform<Redelivered>('/api/order/redeliver', { order_id, data }),
  attachUnmatched: (id: number, order_id: string) => perform<unknown>('/api/order/unmatched/attach', { id, order_id }),
  creditUnmatched: (id: number, user_id: number) => perform<unknown>('/api/order/unmatched/credit', { id, user_id }),
  actions: (filter: Params) => request<PagedList<AdminAction>>('/api/admin/actions', filter),
};
