import { ref } from 'vue';
import { accountApi, type Profile } from '../api/account';
import { ApiError, NOT_LOGGED_IN } from '../api/http';

// One copy of the buyer's profile for the whole user centre.
const profile = ref<Profile | null>(null);
const loading = ref(false);
const error = ref('');
// The session ended: the way on is logging in again, not retrying.
const loginNeeded = ref(false);

async function reload() {
  loading.value = !profile.value;
  error.value = '';
  loginNeeded.value = false;
  try {
    profile.value = await accountApi.profile();
  } catch (e) {
    loginNeeded.value = e instanceof ApiError && e.code === NOT_LOGGED_IN;
    error.value = loginNeeded.value ? '登录已失效，请重新登录' : e instanceof ApiError ? e.message : '资料加载失败';
  } finally {
    loading.value = false;
  }
}

export function useProfile() {
  return { profile, loading, error, loginNeeded, reload };
}

export function forgetProfile() {
  profile.value = null;
}
