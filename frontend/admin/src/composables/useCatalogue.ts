import { ref } from 'vue';
import { goodsApi, sortApi, type Sort } from '@/api/catalogue';
import type { Option } from '@/util/describe';

const sorts = ref<Sort[]>([]);
const goodsOfType = ref<Record<number, Option[]>>({});

/** Categories and goods names for pickers, loaded once per visit and refreshed on demand. */
export function useCatalogue() {
  async function loadSorts(force = false) {
    if (sorts.value.length && !force) return sorts.value;
    sorts.value = (await sortApi.list()).list ?? [];
    return sorts.value;
  }
  async function loadGoods(type: number, force = false) {
    if (goodsOfType.value[type] && !force) return goodsOfType.value[type];
    const groups = (await goodsApi.byType(type)).list ?? [];
    const options = groups.flatMap((group) =>
      group.list.map((goods) => ({ value: goods.id, label: `${goods.name}（${group.name}）` })),
    );
    goodsOfType.value = { ...goodsOfType.value, [type]: options };
    return options;
  }
  const sortOptions = () => sorts.value.map((sort) => ({ value: sort.id, label: sort.name }));
  return { sorts, goodsOfType, loadSorts, loadGoods, sortOptions };
}
