import { computed, reactive, ref } from 'vue';
import { settingsApi, type Settings } from '@/api/content';
import { NOT_SETTINGS, SETTINGS_GROUPS } from '@/describe/settings';
import { act, confirmDanger, errorText } from '@/util/notify';
import { optionsOf, type Field } from '@/util/describe';
import { useGrades } from '@/composables/useGrades';

const KNOWN = SETTINGS_GROUPS.flatMap((group) => group.fields);
const SECRETS = KNOWN.filter((field) => field.kind === 'secret').map((field) => field.prop);

function typedValue(field: Field | undefined, value: unknown): unknown {
  const kind = field?.kind;
  // A choice among numbers is a number, whatever the store kept ("1" or 1).
  if (kind === 'select' && typeof optionsOf(field!)[0]?.value === 'number' && value !== '' && value !== null && value !== undefined && Number.isFinite(Number(value)))
    return Number(value);
  if (kind === 'switch') return value === true || value === '真' || value === 1;
  if (kind === 'number' || kind === 'money') return value === '' || value === null || value === undefined ? '' : Number(value);
  return value === null || value === undefined ? '' : typeof value === 'string' ? value : String(value);
}

export function useSettings() {
  const stored = ref<Settings>({});
  const values = reactive<Record<string, unknown>>({});
  const typed = reactive<Record<string, string>>({});
  const loading = ref(true);
  const saving = ref(false);
  const error = ref('');

  /** Keys in the store that no group names: shown as plain text. */
  const others = computed(() =>
    Object.keys(stored.value)
      .filter((key) => !NOT_SETTINGS.includes(key) && !KNOWN.some((field) => field.prop === key))
      .sort(),
  );

  async function load() {
    loading.value = true;
    error.value = '';
    try {
      const settings = await settingsApi.get();
      stored.value = settings;
      for (const key of Object.keys(values)) delete values[key];
      for (const field of KNOWN) if (field.kind !== 'secret') values[field.prop] = typedValue(field, settings[field.prop]);
      for (const key of others.value)
        values[key] = typedValue(typeof settings[key] === 'boolean' ? { prop: key, label: key, kind: 'switch' } : undefined, settings[key]);
      for (const key of SECRETS) typed[key] = '';
    } catch (e) {
      error.value = errorText(e);
    } finally {
      loading.value = false;
    }
  }

  async function save() {
    saving.value = true;
    const out: Settings = {};
    for (const field of KNOWN) {
      if (field.kind === 'secret') {
        if (typed[field.prop]) out[field.prop] = typed[field.prop];
        continue;
      }
      const value = values[field.prop];
      // A setting the store never had stays unset until the owner fills it.
      if (!(field.prop in stored.value) && (value === '' || value === false)) continue;
      out[field.prop] = field.kind === 'number' && value === '' ? '' : value;
    }
    for (const key of others.value) out[key] = values[key];
    const done = await act(() => settingsApi.set(out));
    saving.value = false;
    if (done) await load();
  }

  /** One new or changed setting, saved on its own. */
  async function addKey(key: string, value: string) {
    if (!key.trim()) return;
    if (await act(() => settingsApi.setOne(key.trim(), value))) await load();
  }

  async function removeKey(key: string) {
    if (!(await confirmDanger(`删除设置项“${key}”？`))) return;
    if (await act(() => settingsApi.remove(key))) await load();
  }

  // Grade choices first, so stored grade ids show as their names.
  void useGrades()
    .load()
    .catch(() => undefined)
    .finally(() => void load());
  return { stored, values, typed, loading, saving, error, others, load, save, addKey, removeKey };
}
