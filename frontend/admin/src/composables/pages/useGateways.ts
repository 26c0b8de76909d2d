import { reactive, ref } from 'vue';
import { payConfApi, type PayConf } from '@/api/payments';
import { GATEWAYS } from '@/describe/payments';
import { ApiError } from '@/api/http';
import { errorText, failure, success } from '@/util/notify';

const SECRETS = GATEWAYS.flatMap((group) => group.fields.filter((f) => f.kind === 'secret').map((f) => f.prop));

export function useGateways() {
  const values = reactive<PayConf>({});
  const stored = ref<PayConf>({});
  const typed = reactive<Record<string, string>>({});
  const loading = ref(true);
  const saving = ref(false);
  const error = ref('');
  const errors = reactive<Record<string, string>>({});

  async function load() {
    loading.value = true;
    error.value = '';
    try {
      const conf = await payConfApi.get();
      stored.value = conf;
      for (const key of Object.keys(values)) delete values[key];
      for (const [key, value] of Object.entries(conf)) if (!SECRETS.includes(key)) values[key] = value;
      for (const key of SECRETS) typed[key] = '';
    } catch (e) {
      error.value = errorText(e);
    } finally {
      loading.value = false;
    }
  }

  async function save() {
    saving.value = true;
    for (const key of Object.keys(errors)) delete errors[key];
    try {
      const out: PayConf = {};
      for (const group of GATEWAYS)
        for (const field of group.fields) {
          if (field.kind === 'secret') {
            if (typed[field.prop]) out[field.prop] = typed[field.prop];
          } else if (field.kind === 'switch') {
            out[field.prop] = values[field.prop] === true || values[field.prop] === '真';
          } else if (values[field.prop] !== undefined) {
            out[field.prop] = values[field.prop];
          }
        }
      const done = await payConfApi.set(out);
      success(done.message || '保存成功');
      await load();
    } catch (e) {
      if (e instanceof ApiError && e.field) errors[e.field] = e.message;
      failure(e);
    } finally {
      saving.value = false;
    }
  }

  void load();
  return { values, stored, typed, loading, saving, error, errors, load, save };
}
