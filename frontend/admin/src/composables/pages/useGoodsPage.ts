import { ElMessageBox } from 'element-plus';
import { goodsApi, type Goods } from '@/api/catalogue';
import { useCatalogue } from '@/composables/useCatalogue';
import { useList } from '@/composables/useList';
import { act, confirmDanger } from '@/util/notify';

export function useGoodsPage() {
  const catalogue = useCatalogue();
  void catalogue.loadSorts();
  const list = useList<Goods, { word: string; sort: number | ''; type: number | ''; order: string; desc: number }>({
    fetch: (params) => goodsApi.list(params),
    filters: { word: '', sort: '', type: '', order: 'id', desc: 1 },
  });

  async function remove(row: Goods) {
    const keysNote = row.type === 1 ? '，它的全部卡密也会删除' : '';
    if (!(await confirmDanger(`删除商品“${row.name}”${keysNote}？`))) return;
    if (await act(() => goodsApi.remove(row.id))) void list.load();
  }

  async function removeSelected() {
    const chosen = list.selection;
    if (!chosen.length) return;
    if (!(await confirmDanger(`删除所选的 ${chosen.length} 件商品及其卡密？此操作不可恢复。`))) return;
    if (await act(() => goodsApi.removeMany(chosen.map((row) => row.id)))) void list.load();
  }

  async function toggleSoldOut(row: Goods) {
    const off = !(row.sold_out === true || row.sold_out === 1);
    if (await act(() => goodsApi.soldOut(row.id, off))) void list.load();
  }

  async function editNotice(row: Goods) {
    try {
      const { value } = await ElMessageBox.prompt('打开商品页时弹出的通知，留空则不显示', `“${row.name}”的通知`, {
        inputValue: row.news ?? '',
        inputType: 'textarea',
        confirmButtonText: '保存',
        cancelButtonText: '取消',
      });
      if (await act(() => goodsApi.news(row.id, value ?? ''))) void list.load();
    } catch {
      // cancelled
    }
  }

  return { list, sortOptions: catalogue.sortOptions, remove, removeSelected, toggleSoldOut, editNotice };
}
