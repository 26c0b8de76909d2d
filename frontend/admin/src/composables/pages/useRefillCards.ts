import { reactive } from 'vue';
import { refillCardApi, type RefillCard } from '@/api/users';
import { useList } from '@/composables/useList';
import { act, confirmDanger, failure, success } from '@/util/notify';

export function useRefillCards() {
  const list = useList<RefillCard, { word: string; money: number; used: number }>({
    fetch: (params) => refillCardApi.list(params),
    filters: { word: '', money: 0, used: 0 },
    limit: 50,
  });

  const creator = reactive({
    visible: false,
    saving: false,
    model: { word: '', money: 1000, nub: 10 } as Record<string, unknown>,
    created: [] as string[],
  });
  function openCreate() {
    creator.model = { word: '', money: 1000, nub: 10 };
    creator.visible = true;
  }
  async function create() {
    creator.saving = true;
    try {
      const { data, message } = await refillCardApi.create(String(creator.model.word ?? ''), Number(creator.model.money), Number(creator.model.nub));
      // Refusals come back as code 0 without a list.
      if (!data?.list) return failure(new Error(message));
      creator.created = data.list;
      creator.visible = false;
      success(message);
      void list.load();
    } catch (e) {
      failure(e);
    } finally {
      creator.saving = false;
    }
  }
  async function copyCreated() {
    try {
      await navigator.clipboard.writeText(creator.created.join('\n'));
      success('已复制');
    } catch {
      failure(new Error('浏览器不允许复制，请手动选择文本'));
    }
  }

  async function exportCards() {
    try {
      const name = await refillCardApi.export({ word: list.filters.word, money: Number(list.filters.money) || 0, used: Number(list.filters.used) || 0 });
      success(`已导出 ${name}`);
    } catch (e) {
      failure(e);
    }
  }

  async function clearUsed() {
    if (!(await confirmDanger('删除全部已使用的充值卡？未使用的卡不受影响。', '清除已使用', '确认清除'))) return;
    if (await act(() => refillCardApi.clearUsed())) void list.load();
  }

  async function removeSelected() {
    const chosen = list.selection;
    if (!(await confirmDanger(`删除所选的 ${chosen.length} 张充值卡？`))) return;
    if (await act(() => refillCardApi.removeMany(chosen.map((row) => row.id)))) void list.load();
  }

  async function remove(row: RefillCard) {
    if (!(await confirmDanger(`删除充值卡 ${row.keys}？`))) return;
    if (await act(() => refillCardApi.remove(row.id))) void list.load();
  }

  return { list, creator, openCreate, create, copyCreated, exportCards, clearUsed, removeSelected, remove };
}
