import { reactive, ref, type Ref } from 'vue';
import { useRoute, useRouter, type LocationQuery } from 'vue-router';
import type { PagedList } from '@/api/http';
import { errorText } from '@/util/notify';

type FilterValue = string | number;
type Filters = Record<string, FilterValue>;

export interface ListOptions<Row, F extends Filters> {
  /** Loads one page (paged routes) or everything (lists without paging). */
  fetch: (params: F & { page: number; limit: number }) => Promise<PagedList<Row> | { list?: Row[] }>;
  filters?: F;
  limit?: number;
  /** Keep the filters and page in the address so they survive a reload. */
  url?: boolean;
  /** Load on creation (default true). */
  immediate?: boolean;
  /** Filters that are ids or codes: read back from the address as numbers, so choices show their names. */
  numbers?: (keyof F & string)[];
}

function fromQuery<F extends Filters>(defaults: F, query: LocationQuery, numbers: string[] = []): Partial<F> {
  const out: Partial<F> = {};
  for (const key of Object.keys(defaults) as (keyof F & string)[]) {
    const raw = query[key];
    if (typeof raw !== 'string') continue;
    const value = typeof defaults[key] === 'number' || numbers.includes(key) ? Number(raw) : raw;
    if (typeof value === 'number' && !Number.isFinite(value)) continue;
    out[key] = value as F[typeof key];
  }
  return out;
}

/**
 * State of a server-paged table: rows, paging, filters kept in the URL,
 * loading and error, the selected rows.
 */
export function useList<Row, F extends Filters = Filters>(options: ListOptions<Row, F>) {
  const route = useRoute();
  const router = useRouter();
  const defaults = { ...(options.filters ?? ({} as F)) };
  const useUrl = options.url !== false;
  const initial = useUrl ? fromQuery(defaults, route.query, options.numbers) : {};
  const filters = reactive({ ...defaults, ...initial }) as F;
  const rows = ref([]) as Ref<Row[]>;
  const selection = ref([]) as Ref<Row[]>;
  const page = ref(useUrl && route.query.page ? Math.max(1, Number(route.query.page) || 1) : 1);
  const limit = ref(useUrl && route.query.limit ? Number(route.query.limit) || options.limit || 20 : options.limit ?? 20);
  const total = ref(0);
  const paged = ref(false);
  const loading = ref(false);
  const loaded = ref(false);
  const error = ref('');
  let generation = 0;

  function syncUrl() {
    if (!useUrl) return;
    const query: Record<string, string> = {};
    for (const [key, value] of Object.entries(filters)) {
      if (value !== '' && value !== defaults[key]) query[key] = String(value);
    }
    if (page.value > 1) query.page = String(page.value);
    if (limit.value !== (options.limit ?? 20)) query.limit = String(limit.value);
    router.replace({ query }).catch(() => undefined);
  }

  async function load() {
    const mine = ++generation;
    loading.value = true;
    error.value = '';
    try {
      const reply = await options.fetch({ ...(filters as F), page: page.value, limit: limit.value });
      if (mine !== generation) return;
      const list = (reply?.list ?? []) as Row[];
      rows.value = list;
      if (reply && 'nub' in reply && typeof reply.nub === 'number') {
        paged.value = true;
        total.value = reply.nub;
      } else {
        paged.value = false;
        total.value = list.length;
      }
    } catch (e) {
      if (mine !== generation) return;
      rows.value = [];
      total.value = 0;
      error.value = errorText(e);
    } finally {
      if (mine === generation) {
        loading.value = false;
        loaded.value = true;
      }
    }
  }

  function search() {
    page.value = 1;
    syncUrl();
    return load();
  }

  function reset() {
    Object.assign(filters, defaults);
    return search();
  }

  function goTo(next: number) {
    page.value = next;
    syncUrl();
    return load();
  }

  function resize(next: number) {
    limit.value = next;
    page.value = 1;
    syncUrl();
    return load();
  }

  function select(chosen: Row[]) {
    selection.value = chosen;
  }

  if (options.immediate !== false) void load();

  return reactive({ rows, selection, page, limit, total, paged, loading, loaded, error, filters, load, search, reset, goTo, resize, select });
}

export type ListState<Row = Record<string, unknown>> = ReturnType<typeof useList<Row>>;
