import { ref } from 'vue';
import { raw } from '../api/http';

// Whether the owner has QQ login on: its links show only then. Asked once per visit.
const on = ref(false);
let asked: Promise<void> | null = null;

export function useQqLogin() {
  asked ??= raw<{ data: unknown }>('/api/info/oneget', { key: 'qq_login' }).then((reply) => {
    const value = reply.code === 0 ? reply.data?.data : false;
    on.value = value === true || value === 'true' || value === '真' || value === 1 || value === '1';
  });
  return on;
}
