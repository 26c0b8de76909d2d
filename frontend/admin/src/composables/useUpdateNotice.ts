import { reactive } from 'vue';
import { call } from '@/api/http';

interface UpdateCheck {
  version: string;
  version_new: string;
  update: boolean;
}

/** The top bar's notice of a newer release; silent when the check is unavailable. */
export function useUpdateNotice() {
  const state = reactive({
    available: false,
    current: '',
    latest: '',
    async check() {
      try {
        const reply = await call<UpdateCheck>('/api/admin/update/check');
        if (reply.code !== 0 || !reply.data) return;
        state.current = reply.data.version;
        state.latest = reply.data.version_new;
        state.available = reply.data.update === true;
      } catch {
        // no notice without an answer
      }
    },
  });
  return state;
}
