import { computed, reactive, ref } from 'vue';
import { keyApi, splitKeys, type Key } from '@/api/catalogue';
import { useCatalogue } from '@/composables/useCatalogue';
import { useList } from '@/composables/useList';
import { act, confirmDanger, failure, success } from '@/util/notify';

export function useKeysPage() {
  const catalogue = useCatalogue();
  const goodsOptions = computed(() => catalogue.goodsOfType.value[1] ?? []);
  void catalogue.loadGoods(1, true).catch(failure);

  const list = useList<Key, { word: string; goods_id: number | ''; order: string; desc: number }>({
    fetch: ({ goods_id, ...rest }) => keyApi.list(goods_id === '' || goods_id === 0 ? rest : { ...rest, goods_id }),
    filters: { word: '', goods_id: '', order: 'id', desc: 1 },
    numbers: ['goods_id'],
  });

  const importer = reactive({
    visible: false,
    goods_id: 0 as number,
    text: '',
    skip_repeated: true,
    busy: false,
    result: '',
  });
  const pending = computed(() => splitKeys(importer.text));
  const fileInput = ref<HTMLInputElement>();

  function openImport() {
    importer.goods_id = Number(list.filters.goods_id) || 0;
    importer.text = '';
    importer.result = '';
    importer.skip_repeated = true;
    importer.visible = true;
  }

  async function readFile(event: Event) {
    const file = (event.target as HTMLInputElement).files?.[0];
    if (!file) return;
    const text = await file.text();
    importer.text = importer.text ? `${importer.text}\n${text}` : text;
    if (fileInput.value) fileInput.value.value = '';
  }

  async function runImport() {
    if (!importer.goods_id) return failure(new Error('请先选择商品'));
    const keys = pending.value;
    if (!keys.length) return failure(new Error('没有可导入的卡密'));
    importer.busy = true;
    try {
      const done = await keyApi.add(importer.goods_id, keys, importer.skip_repeated);
      importer.result = done.message;
      success(done.message);
      importer.text = '';
      list.filters.goods_id = importer.goods_id;
      void list.search();
    } catch (e) {
      failure(e);
    } finally {
      importer.busy = false;
    }
  }

  async function removeSelected() {
    const chosen = list.selection;
    if (!chosen.length) return;
    if (!(await confirmDanger(`删除所选的 ${chosen.length} 张卡密？库存会相应减少。`))) return;
    if (await act(() => keyApi.remove(chosen.map((row) => row.id)))) void list.load();
  }

  async function removeOne(row: Key) {
    if (!(await confirmDanger(`删除卡密“${row.keys}”？`))) return;
    if (await act(() => keyApi.removeOne(row.id))) void list.load();
  }

  async function exportKeys(type: 'txt' | 'csv') {
    const id = Number(list.filters.goods_id);
    if (!id) return failure(new Error('请先在筛选中选择要导出的商品'));
    try {
      const name = await keyApi.export(id, type);
      success(`已导出 ${name}`);
    } catch (e) {
      failure(e);
    }
  }

  return { list, goodsOptions, importer, pending, fileInput, openImport, readFile, runImport, removeSelected, removeOne, exportKeys };
}
