import { computed, reactive, ref } from 'vue';
import { orderApi, ORDER_STATES, type ManualColumn } from '@/api/orders';
import { useCatalogue } from '@/composables/useCatalogue';
import { useList } from '@/composables/useList';
import type { Column } from '@/util/describe';
import { failure, success } from '@/util/notify';

const stateTags = Object.fromEntries(Object.entries(ORDER_STATES).map(([k, v]) => [k, { label: v.label, tone: v.tone }]));

export function useManualOrders() {
  const catalogue = useCatalogue();
  const goodsOptions = computed(() => catalogue.goodsOfType.value[5] ?? []);
  void catalogue.loadGoods(5, true).catch(failure);
  const cols = ref<ManualColumn[]>([]);

  const list = useList<Record<string, unknown>, { goods_id: number | ''; status: number | '' }>({
    fetch: async ({ goods_id, status, page, limit }) => {
      // The route asks for a goods first; without one there is nothing to show.
      if (!goods_id) return { list: [] };
      const reply = await orderApi.manual({ goods_id, status: status || 0, page, limit }).catch((e) => {
        if (String(e?.message).includes('未找到订单数据')) return { list: [], cols: [], page: 1, limit, max: 0, nub: 0 };
        throw e;
      });
      cols.value = reply.cols ?? [];
      return reply;
    },
    filters: { goods_id: '', status: 7 },
    limit: 50,
  });

  const columns = computed<Column[]>(() =>
    cols.value.map((col) => {
      if (col.field === 'status') return { prop: 'status', label: col.title, kind: 'tag', tags: stateTags, width: 90 };
      if (col.field === 'time_new') return { prop: 'time_new', label: col.title, kind: 'time', width: 165 };
      if (col.field === 'order_id') return { prop: 'order_id', label: col.title, kind: 'mono', minWidth: 200 };
      return { prop: col.field, label: col.title, minWidth: 110 };
    }),
  );

  const delivery = reactive({ visible: false, busy: false, row: null as Record<string, unknown> | null, data: '' });
  function open(row: Record<string, unknown>) {
    delivery.row = row;
    delivery.data = String(row.data ?? '');
    delivery.visible = true;
  }
  async function deliver() {
    if (!delivery.row) return;
    if (!delivery.data.trim()) return failure(new Error('请填写发货内容'));
    delivery.busy = true;
    try {
      const done = await orderApi.deliver(Number(delivery.row.id), delivery.data);
      success(done.message);
      delivery.visible = false;
      void list.load();
    } catch (e) {
      failure(e);
    } finally {
      delivery.busy = false;
    }
  }

  return { list, goodsOptions, columns, delivery, open, deliver };
}
