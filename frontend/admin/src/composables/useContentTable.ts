import { useForm } from '@/composables/useForm';
import { useList } from '@/composables/useList';
import { act, confirmDanger } from '@/util/notify';
import type { PagedList } from '@/api/http';

interface TableApi<Row> {
  list: () => Promise<PagedList<Row> | { list?: Row[] }>;
  save: (row: Partial<Row>) => Promise<{ message: string }>;
  remove: (id: number) => Promise<{ message: string }>;
  removeMany: (ids: number[]) => Promise<{ message: string }>;
}

/** Banners, news and pages: list, add or edit in a dialog, delete one or several. */
export function useContentTable<Row extends { id: number; title?: string }>(
  api: TableApi<Row>,
  blank: () => Record<string, unknown>,
  detail?: (id: number) => Promise<Row>,
) {
  const list = useList<Row>({ fetch: () => api.list(), url: false });
  const form = useForm(blank, (model) => api.save(model as Partial<Row>), () => void list.load());

  async function edit(row: Row) {
    // Lists leave the body out; the detail route has it.
    form.open((detail ? await detail(row.id) : row) as Record<string, unknown>);
  }
  async function remove(row: Row) {
    if (!(await confirmDanger(`删除“${row.title || row.id}”？`))) return;
    if (await act(() => api.remove(row.id))) void list.load();
  }
  async function removeSelected() {
    const chosen = list.selection;
    if (!(await confirmDanger(`删除所选的 ${chosen.length} 项？`))) return;
    if (await act(() => api.removeMany(chosen.map((row) => row.id)))) void list.load();
  }
  return { list, form, edit, remove, removeSelected };
}
