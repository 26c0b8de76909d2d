import { ref } from 'vue';
import { ApiError } from '../api/http';

/** Loading and error state around one fetch; the error text is the API's message. */
export function useLoad<T>(fetcher: () => Promise<T>) {
  const data = ref<T | null>(null);
  const loading = ref(false);
  const error = ref('');
  async function load() {
    loading.value = true;
    error.value = '';
    try {
      data.value = await fetcher();
    } catch (e) {
      error.value = e instanceof ApiError ? e.message : '加载失败，请稍后重试';
    } finally {
      loading.value = false;
    }
  }
  return { data, loading, error, load };
}
