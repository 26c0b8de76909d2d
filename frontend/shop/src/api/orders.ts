import { call, raw, type Reply } from './http';
import { guestOrderSecret } from '../session';

export interface DeliveredKey {
  id?: number;
  keys: string;
  time?: number;
}

export interface Order {
  id: number;
  order_id: string;
  status: number;
  type: number;
  user_id: number;
  goods_id: number;
  goods_name: string;
  goods_type: number;
  nub: number;
  money: number;
  info: string;
  time_new: number;
  time_out: number;
  time_pay: number;
  pay_type: number;
  pay_name: string;
  keys: string;
  data: string;
  hide: string;
  remarks: string;
  user1?: string;
  user1_qq?: string;
  qq?: string;
  /** Only in the reply that creates a visitor's order. */
  order_secret?: string;
}

export interface NewOrder {
  goods_id: number;
  nub: number;
  info?: string;
  api_parameter?: string;
}

export interface PayChannel {
  name: string;
  images: string;
  type: number;
}

/** What starting a channel answers: a gateway URL, or a QR to scan. */
export interface PayStart {
  url?: string;
  code?: string;
  app?: string;
  id?: number;
  money?: number;
  time_out?: number;
  msg?: string;
}

export const BALANCE = 1;
export const REFILL_CARD = 10;
export const isCodePay = (type: number) => type >= 10000 && type < 20000;

export const orderApi = {
  create: (order: NewOrder) => call<Order>('/api/order/add', order),
  /** What the order would charge: the figure the page shows. */
  quote: (goods_id: number, nub: number) =>
    call<{ nub: number; money: number }>('/api/order/quote', { goods_id, nub }, { quiet: true }),
  channels: (type = 1) => call<{ list: PayChannel[] }>('/api/pay/select', { type }).then((d) => d.list ?? []),
  /** The reply is read whole: a code-pay channel that is offline still carries data. */
  pay: (order_id: string, type: number): Promise<Reply<PayStart | null>> =>
    raw<PayStart | null>('/api/order/pay', { order_id, type }),
  paid: (order_id: string) => call<{ ok: boolean }>('/api/order/ok', { order_id }, { quiet: true, stay: true }),
  info: (order_id: string) => call<Order>('/api/order/info', { order_id }, { quiet: true }),
  mine: () => call<{ list: Order[] }>('/api/order/me').then((d) => d.list ?? []),
  remove: (order_id: string) =>
    call<unknown>('/api/order/del', { order_id, order_secret: guestOrderSecret(order_id) }),
  complain: (order_id: string) =>
    call<unknown>('/api/order/refund', { order_id, order_secret: guestOrderSecret(order_id) }),
};

export function deliveredKeys(order: Pick<Order, 'keys'>): string[] {
  if (!order.keys) return [];
  try {
    const list = JSON.parse(order.keys);
    if (!Array.isArray(list)) return [];
    return list
      .map((k) => (typeof k === 'string' ? k : k && typeof k.keys === 'string' ? k.keys : ''))
      .filter((k) => k !== '');
  } catch {
    return [];
  }
}
