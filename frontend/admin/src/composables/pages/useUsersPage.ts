import { reactive } from 'vue';
import { useRouter } from 'vue-router';
import { userApi, type User } from '@/api/users';
import { useGrades } from '@/composables/useGrades';
import { useForm } from '@/composables/useForm';
import { useList } from '@/composables/useList';
import { toCents } from '@/util/format';
import { act, confirmDanger, failure, success } from '@/util/notify';

export function useUsersPage() {
  const router = useRouter();
  const grades = useGrades();
  void grades.load().catch(failure);
  const list = useList<User & { grade_name?: string }, { word: string; grade: number | ''; order: string; desc: number }>({
    fetch: async (params) => {
      const page = await userApi.list(params);
      await grades.load().catch(() => undefined);
      page.list = (page.list ?? []).map((user) => ({ ...user, grade_name: grades.nameOf(user.grade) }));
      return page;
    },
    filters: { word: '', grade: '', order: 'id', desc: 1 },
  });

  const form = useForm(
    () => ({ id: 0, name: '', password: '', grade: 1, qq: '', mail: '', phone: '', superior_id: 0 }) as Record<string, unknown>,
    (model) => {
      const values: Record<string, unknown> = { ...model };
      // An edit keeps the stored password unless a new one is typed.
      if (!values.password) delete values.password;
      for (const key of ['money', 'money_frozen', 'money_exp', 'grade_name', 'keys', 'openid']) delete values[key];
      return userApi.save(values);
    },
    () => void list.load(),
  );

  const balance = reactive({ visible: false, busy: false, user: null as User | null, change: 0, note: '' });
  function openBalance(user: User) {
    balance.user = user;
    balance.change = 0;
    balance.visible = true;
  }
  async function saveBalance() {
    const user = balance.user;
    if (!user) return;
    const delta = toCents(balance.change);
    if (!delta) return failure(new Error('请输入变动金额'));
    balance.busy = true;
    try {
      // The route sets the balance, not a change: start from the stored one.
      const fresh = (await userApi.list({ word: user.name, limit: 200 })).list.find((row) => row.id === user.id);
      const next = Number(fresh?.money ?? user.money) + delta;
      if (next < 0) throw new Error('余额不能小于0');
      const done = await userApi.save({ id: user.id, money: next });
      success(`${done.message} 余额 ¥${(next / 100).toFixed(2)}`);
      balance.visible = false;
      void list.load();
    } catch (e) {
      failure(e);
    } finally {
      balance.busy = false;
    }
  }

  async function remove(user: User) {
    if (!(await confirmDanger(`删除用户“${user.name}”？其订单和账单记录会保留。`))) return;
    if (await act(() => userApi.remove(user.id))) void list.load();
  }

  function invitees(user: User) {
    void router.push({ path: '/invitees', query: { superior: String(user.id) } });
  }

  return { list, grades, form, balance, openBalance, saveBalance, remove, invitees };
}
