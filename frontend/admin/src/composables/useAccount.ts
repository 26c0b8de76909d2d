import { reactive } from 'vue';
import { request } from '@/api/http';

interface AccountInfo {
  id: number;
  name: string;
  mail: string;
  qq: string;
  phone: string;
  default_password?: boolean;
}

// The signed-in administrator, shared by the top bar, the banner and the
// account page; read once per page load.
const account = reactive({
  loaded: false,
  name: '',
  mail: '',
  qq: '',
  phone: '',
  defaultPassword: false,
  passwordDialog: false,
});
let pending: Promise<void> | null = null;

async function load(): Promise<void> {
  try {
    const info = await request<AccountInfo>('/api/user/info');
    account.name = info.name;
    account.mail = info.mail || '';
    account.qq = info.qq || '';
    account.phone = info.phone || '';
    account.defaultPassword = info.default_password === true;
  } catch {
    // the menu shows without a name; a lost session is handled by the request wrapper
  } finally {
    account.loaded = true;
  }
}

export function useAccount() {
  if (!pending) pending = load();
  return account;
}
