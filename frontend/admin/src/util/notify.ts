import { ElMessage, ElMessageBox } from 'element-plus';
import { ApiError } from '@/api/http';

export function errorText(error: unknown): string {
  if (error instanceof ApiError) return error.message;
  if (error instanceof Error) return error.message;
  return String(error);
}

export function success(message: string): void {
  ElMessage({ type: 'success', message, grouping: true });
}

export function failure(error: unknown): void {
  ElMessage({ type: 'error', message: errorText(error), grouping: true, duration: 5000 });
}

/**
 * Asks once before a destructive action; the text names what goes and how
 * many. Resolves false when the owner cancels.
 */
export async function confirmDanger(message: string, title = '请确认', confirmText = '确定删除'): Promise<boolean> {
  try {
    await ElMessageBox.confirm(message, title, {
      type: 'warning',
      confirmButtonText: confirmText,
      cancelButtonText: '取消',
      confirmButtonClass: 'el-button--danger',
    });
    return true;
  } catch {
    return false;
  }
}

/** Runs an API action and shows its message either way. */
export async function act<T extends { message: string }>(run: () => Promise<T>): Promise<T | null> {
  try {
    const done = await run();
    success(done.message || '操作成功');
    return done;
  } catch (error) {
    failure(error);
    return null;
  }
}
