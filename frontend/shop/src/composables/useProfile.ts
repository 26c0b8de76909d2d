import { ref } from 'vue';
import { accountApi, type Profile } from '../api/account';
import { ApiError } from '../api/http';

// One copy of the buyer's profile for the whole user centre.
const profile = ref<Profile | null>(null);
const loading = ref(false);
const error = ref('');

async function reload() {
  loading.value = !profile.value;
  error.value = '';
  try {
    profile.value = await accountApi.profile();
  } catch (e) {
    error.value = e instanceof ApiError ? e.message : '资料加载失败';
  } finally {
    loading.value = false;
  }
}

export function useProfile() {
  return { profile, loading, error, reload };
}

export function forgetProfile() {
  profile.value = null;
}
