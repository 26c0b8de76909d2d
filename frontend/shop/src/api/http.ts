// The one request wrapper: sends the token, unwraps {code, message, data},
// shows the message on failure and sends the buyer to login on 2003.
import { showConfirmDialog, showToast } from 'vant';
import { router } from '../router';
import { session } from '../session';

export interface Reply<T> {
  code: number;
  message: string;
  data: T;
}

export class ApiError extends Error {
  constructor(
    readonly code: number,
    message: string,
    readonly data: unknown = null,
  ) {
    super(message);
  }
}

export const NOT_LOGGED_IN = 2003;

export interface CallOptions {
  /** Leave the message to the caller instead of a toast. */
  quiet?: boolean;
  /** A 2003 reply does not leave the page (probes, optional data). */
  stay?: boolean;
}

let askingAgain = false;

// A buyer who was logged in and whose session ended (logged out elsewhere,
// password changed, timed out) is told so once and offered to log in again.
function sessionEnded(back: string): void {
  if (askingAgain) return;
  askingAgain = true;
  showConfirmDialog({
    title: '登录已失效',
    message: '你的登录已结束（可能在其他设备退出、修改了密码或长时间未操作）。重新登录后可继续当前操作。',
    confirmButtonText: '重新登录',
    cancelButtonText: '稍后',
  })
    .then(() => router.push({ name: 'login', query: { back } }))
    .catch(() => undefined)
    .finally(() => (askingAgain = false));
}

export async function raw<T>(path: string, params: object = {}): Promise<Reply<T>> {
  const headers: Record<string, string> = { 'content-type': 'application/json' };
  if (session.token) headers.token = session.token;
  let answer: Response;
  try {
    answer = await fetch(path, { method: 'POST', headers, body: JSON.stringify(params) });
  } catch {
    return { code: -1, message: '网络连接失败，请检查网络后重试', data: null as T };
  }
  try {
    return (await answer.json()) as Reply<T>;
  } catch {
    return { code: -1, message: `服务器返回异常（${answer.status}）`, data: null as T };
  }
}

export async function call<T>(path: string, params: object = {}, options: CallOptions = {}): Promise<T> {
  const reply = await raw<T>(path, params);
  if (reply.code === 0) return reply.data;
  if (reply.code === NOT_LOGGED_IN && !options.stay) {
    const ended = session.loggedIn;
    session.clear();
    const here = router.currentRoute.value;
    if (ended) sessionEnded(here.fullPath);
    else if (here.name !== 'login') {
      showToast(reply.message || '请先登录');
      void router.push({ name: 'login', query: { back: here.fullPath } });
    }
  } else if (!options.quiet) {
    showToast({ message: reply.message || '操作失败', wordBreak: 'break-word' });
  }
  throw new ApiError(reply.code, reply.message || '操作失败', reply.data);
}

/** Runs a call whose failure the wrapper has already shown. */
export async function attempt<T>(work: () => Promise<T>): Promise<T | undefined> {
  try {
    return await work();
  } catch (e) {
    if (e instanceof ApiError) return undefined;
    throw e;
  }
}
