import { reactive, ref } from 'vue';
import { ApiError } from '@/api/http';
import { failure, success } from '@/util/notify';

/**
 * A dialog form: open it empty or with a row, save through the API, show the
 * API's message, and tell the page to reload.
 */
export function useForm<Model extends Record<string, unknown>>(
  blank: () => Model,
  save: (model: Model) => Promise<{ message: string }>,
  saved?: () => void,
) {
  const visible = ref(false);
  const saving = ref(false);
  const model = reactive(blank()) as Model;
  const editing = ref(false);
  // A refusal that names a field is shown beside it.
  const errors = reactive<Record<string, string>>({});
  const clearErrors = () => {
    for (const key of Object.keys(errors)) delete errors[key];
  };

  function open(row?: object) {
    for (const key of Object.keys(model)) delete (model as Record<string, unknown>)[key];
    Object.assign(model, blank(), row ?? {});
    editing.value = !!row;
    clearErrors();
    visible.value = true;
  }

  async function submit() {
    saving.value = true;
    clearErrors();
    try {
      const done = await save(model);
      success(done.message || '保存成功');
      visible.value = false;
      saved?.();
    } catch (error) {
      if (error instanceof ApiError && error.field) errors[error.field] = error.message;
      failure(error);
    } finally {
      saving.value = false;
    }
  }

  return reactive({ visible, saving, model, editing, errors, open, submit });
}
