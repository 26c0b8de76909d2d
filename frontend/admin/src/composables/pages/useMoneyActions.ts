import { reactive } from 'vue';
import { ElMessageBox } from 'element-plus';
import { orderApi, type Order, type Redelivered, type UnmatchedPayment } from '@/api/orders';
import { act, failure } from '@/util/notify';

/** The owner's money tools: confirm a payment, deliver again, settle unmatched payments. */
export function useMoneyActions(reload: () => void) {
  const confirm = reactive({ visible: false, busy: false, order: null as Order | null, trade_no: '' });
  function openConfirm(row: Order) {
    confirm.order = row;
    confirm.trade_no = '';
    confirm.visible = true;
  }
  async function submitConfirm() {
    if (!confirm.order || confirm.busy) return;
    confirm.busy = true;
    try {
      const done = await act(() => orderApi.confirmPaid(confirm.order!.order_id, confirm.trade_no.trim()));
      if (done) {
        confirm.visible = false;
        reload();
      }
    } finally {
      confirm.busy = false;
    }
  }

  const resent = reactive({ visible: false, result: null as Redelivered | null });
  async function redeliver(row: Order) {
    try {
      const done = await orderApi.redeliver(row.order_id);
      resent.result = done.data;
      resent.visible = true;
    } catch (e) {
      failure(e);
    }
  }

  async function ask(message: string, title: string, pattern: RegExp, error: string): Promise<string | null> {
    try {
      const { value } = await ElMessageBox.prompt(message, title, {
        confirmButtonText: '确定',
        cancelButtonText: '取消',
        inputPattern: pattern,
        inputErrorMessage: error,
      });
      return String(value).trim();
    } catch {
      return null;
    }
  }
  async function attach(row: UnmatchedPayment) {
    const number = await ask(`将这笔 ¥${(row.money / 100).toFixed(2)} 的付款关联到订单并完成它：`, '关联订单', /^\S{6,64}$/, '请输入订单号');
    if (number === null) return;
    if (await act(() => orderApi.attachUnmatched(row.id, number))) reload();
  }
  async function credit(row: UnmatchedPayment) {
    const preset = Number(row.user_id) > 0 ? `（付款人为用户 #${row.user_id}）` : '';
    const id = await ask(`将这笔 ¥${(row.money / 100).toFixed(2)} 的付款转入用户余额${preset}，用户ID：`, '转入余额', /^[1-9]\d*$/, '请输入用户ID');
    if (id === null) return;
    if (await act(() => orderApi.creditUnmatched(row.id, Number(id)))) reload();
  }

  return { confirm, openConfirm, submitConfirm, resent, redeliver, attach, credit };
}
