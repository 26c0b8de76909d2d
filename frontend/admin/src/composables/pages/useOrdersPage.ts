import { reactive, ref } from 'vue';
import { orderApi, ORDER_STATES, type Order } from '@/api/orders';
import { useList } from '@/composables/useList';
import { useForm } from '@/composables/useForm';
import { dayStart } from '@/util/format';
import { act, confirmDanger, failure, success } from '@/util/notify';

type OrderFilters = { order_id: string; goods_name: string; goods_id: number | ''; status: number | ''; type: number | ''; from: string; to: string };

export function useOrdersPage() {
  const list = useList<Order, OrderFilters>({
    fetch: ({ from, to, goods_id, status, type, ...rest }) =>
      orderApi.list({
        ...rest,
        ...(goods_id ? { goods_id } : {}),
        ...(status ? { status } : {}),
        ...(type ? { type } : {}),
        ...(from ? { time_min: dayStart(from) } : {}),
        ...(to ? { time_max: dayStart(to) + 86399 } : {}),
      }),
    filters: { order_id: '', goods_name: '', goods_id: '', status: '', type: '', from: '', to: '' },
    numbers: ['goods_id', 'status', 'type'],
  });

  const detail = reactive({ visible: false, loading: false, order: null as Order | null });
  async function showDetail(row: Order) {
    detail.visible = true;
    detail.loading = true;
    detail.order = null;
    try {
      detail.order = await orderApi.info(row.order_id);
    } catch (e) {
      failure(e);
      detail.visible = false;
    } finally {
      detail.loading = false;
    }
  }

  const edit = useForm(
    () => ({ id: 0, status: 1, nub: 1, money: 0, info: '', remarks: '' }) as Record<string, unknown>,
    (model) =>
      orderApi.update({
        id: Number(model.id),
        status: Number(model.status),
        nub: Number(model.nub),
        money: Number(model.money),
        info: String(model.info ?? ''),
        remarks: String(model.remarks ?? ''),
      }),
    () => void list.load(),
  );

  const delivery = reactive({ visible: false, busy: false, order: null as Order | null, data: '' });
  function openDelivery(row: Order) {
    delivery.order = row;
    delivery.data = '';
    delivery.visible = true;
  }
  async function deliver() {
    if (!delivery.order) return;
    if (!delivery.data.trim()) return failure(new Error('请填写发货内容'));
    delivery.busy = true;
    try {
      const done = await orderApi.deliver(delivery.order.id, delivery.data);
      success(done.message);
      delivery.visible = false;
      void list.load();
    } catch (e) {
      failure(e);
    } finally {
      delivery.busy = false;
    }
  }

  const refundNote = ref('');
  async function refund(row: Order) {
    const text = `将订单 ${row.order_id}（${row.goods_name}，¥${(row.money / 100).toFixed(2)}）标记为已退款？款项请通过原支付渠道退回，或在用户管理中调整买家余额。`;
    if (!(await confirmDanger(text, '退款', '确认退款'))) return;
    const done = await act(() =>
      orderApi.update({ id: row.id, status: 6, nub: row.nub, money: row.money, info: row.info ?? '', remarks: `${row.remarks ?? ''}${row.remarks ? '；' : ''}后台退款` }),
    );
    if (done) void list.load();
  }

  async function remove(row: Order) {
    const state = ORDER_STATES[row.status]?.label ?? '';
    if (!(await confirmDanger(`删除订单 ${row.order_id}（${state}）？此操作不可恢复。`))) return;
    if (await act(() => orderApi.remove(row.order_id))) void list.load();
  }

  return { list, detail, showDetail, edit, delivery, openDelivery, deliver, refund, refundNote, remove };
}
