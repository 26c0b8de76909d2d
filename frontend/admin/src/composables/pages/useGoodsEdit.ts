import { computed, reactive, ref } from 'vue';
import { useRouter } from 'vue-router';
import { goodsApi } from '@/api/catalogue';
import { gradeApi } from '@/api/users';
import { blankGoods, goodsFields } from '@/describe/goods';
import { useCatalogue } from '@/composables/useCatalogue';
import type { Option } from '@/util/describe';
import { errorText, failure, success } from '@/util/notify';

// The form never sends stock or sales: the server keeps what is stored.
const EDITABLE = Object.keys(blankGoods());

export function useGoodsEdit(id: number) {
  const router = useRouter();
  const catalogue = useCatalogue();
  const grades = ref<Option[]>([{ value: 0, label: '不设置' }]);
  const model = reactive(blankGoods());
  const loading = ref(id > 0);
  const saving = ref(false);
  const error = ref('');
  const fields = goodsFields(catalogue.sortOptions, () => grades.value);
  const shown = computed(() => fields.filter((field) => !field.when || field.when(model)));

  async function load() {
    error.value = '';
    try {
      const [, free] = await Promise.all([catalogue.loadSorts(true), gradeApi.freeChoices().catch(() => null)]);
      if (free?.list?.length) grades.value = free.list.map((grade) => ({ value: grade.id, label: grade.name }));
      if (id > 0) {
        const goods = await goodsApi.info(id);
        for (const key of EDITABLE) if (key in goods) model[key] = (goods as unknown as Record<string, unknown>)[key];
        model.sold_out = goods.sold_out === true || goods.sold_out === 1;
      }
    } catch (e) {
      error.value = errorText(e);
    } finally {
      loading.value = false;
    }
  }

  async function save() {
    saving.value = true;
    try {
      const values: Record<string, unknown> = {};
      for (const key of EDITABLE) values[key] = model[key];
      values.id = id;
      const done = await goodsApi.save(values);
      success(done.message || '保存成功');
      await router.push('/goods');
    } catch (e) {
      failure(e);
    } finally {
      saving.value = false;
    }
  }

  void load();
  return { model, fields: shown, loading, saving, error, load, save };
}
