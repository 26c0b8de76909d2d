import { codePayApi, epayApi, type CodePayChannel, type EpayChannel } from '@/api/payments';
import { useForm } from '@/composables/useForm';
import { useList } from '@/composables/useList';
import { mask, truthy } from '@/util/format';
import { act, confirmDanger } from '@/util/notify';

export function useEpayChannels() {
  const list = useList<EpayChannel>({ fetch: () => epayApi.list(), url: false });
  const form = useForm(
    () => ({ id: 0, name: '', url: '', pid: '', keys: '', type: 'alipay', images: '', open: true }) as Record<string, unknown>,
    (model) => {
      const values = { ...model };
      // The stored merchant secret stays unless a new one is typed.
      if (!values.keys) delete values.keys;
      values.open = truthy(values.open);
      return epayApi.save(values);
    },
    () => void list.load(),
  );
  const edit = (row: EpayChannel) => form.open({ ...row, keys: '', stored_keys: mask(row.keys) } as Record<string, unknown>);
  async function toggle(row: EpayChannel) {
    if (await act(() => epayApi.open(row.id, !truthy(row.open)))) void list.load();
  }
  async function remove(row: EpayChannel) {
    if (!(await confirmDanger(`删除易支付通道“${row.name}”？`))) return;
    if (await act(() => epayApi.remove(row.id))) void list.load();
  }
  return { list, form, edit, toggle, remove };
}

export function useCodePayChannels() {
  const list = useList<CodePayChannel>({ fetch: () => codePayApi.list(), url: false });
  const form = useForm(
    () =>
      ({ id: 0, name: '', packages: '', images: '', code: '', data1: '', data2: '', data3: '', data4: '', data5: '', open: true }) as Record<
        string,
        unknown
      >,
    (model) => codePayApi.save({ ...model, open: truthy(model.open) }),
    () => void list.load(),
  );
  async function toggle(row: CodePayChannel) {
    if (await act(() => codePayApi.open(row.id, !truthy(row.open)))) void list.load();
  }
  async function remove(row: CodePayChannel) {
    if (!(await confirmDanger(`删除码支付通道“${row.name}”？`))) return;
    if (await act(() => codePayApi.remove(row.id))) void list.load();
  }
  const qr = useForm(
    () => ({ id: 0, code: '' }) as Record<string, unknown>,
    (model) => codePayApi.setCode(Number(model.id), String(model.code ?? '')),
    () => void list.load(),
  );
  const record = useForm(
    () => ({ type: '', money: 100, call_back_url: '', call_back_info: '' }) as Record<string, unknown>,
    (model) =>
      codePayApi.newPayRecord(String(model.type), Number(model.money), String(model.call_back_url ?? ''), String(model.call_back_info ?? '')),
  );
  return { list, form, toggle, remove, qr, record };
}
