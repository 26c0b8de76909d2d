// The one way the back end talks to the API: JSON in, {code, message, data}
// out, the token in the "token" header, and a 2001 or 2003 reply sends the
// owner to the login page and back.
export interface ApiReply<T> {
  code: number;
  message: string;
  data: T;
}

export interface PagedList<T> {
  list: T[];
  page: number;
  limit: number;
  max: number;
  nub: number;
}

export type Params = Record<string, unknown>;

export const NOT_ADMIN = 2001;
export const NOT_LOGGED_IN = 2003;
const TOKEN_KEY = 'orvane_admin_token';
export const LOGIN_PAGE = '/admin/page/user/login.html';

export class ApiError extends Error {
  constructor(
    readonly code: number,
    message: string,
    readonly data?: unknown,
  ) {
    super(message);
  }

  /** The form field a refusal names ({"field": "keys"}), if any. */
  get field(): string {
    const data = this.data as { field?: unknown } | undefined;
    return typeof data?.field === 'string' ? data.field : '';
  }
}

export const session = {
  token: (): string => localStorage.getItem(TOKEN_KEY) || '',
  save: (token: string) => localStorage.setItem(TOKEN_KEY, token),
  clear: () => localStorage.removeItem(TOKEN_KEY),
};

let leaving = false;

/** To the login page, and back here after it; `why` is shown there. */
export function goToLogin(why: 'ended' | 'admin' | '' = ''): void {
  if (leaving) return;
  leaving = true;
  const back = location.pathname + location.hash;
  location.assign(`${LOGIN_PAGE}?back=${encodeURIComponent(back)}${why ? `&why=${why}` : ''}`);
}

// Administrator routes answer 2001 both to a buyer's session and to one that
// has ended; the login probe tells which, so the login page can say why.
async function leaveIfSignedOut(code: number): Promise<void> {
  if (code !== NOT_LOGGED_IN && code !== NOT_ADMIN) return;
  let why: 'ended' | 'admin' = 'ended';
  if (code === NOT_ADMIN) {
    const probe = await fetch('/api/user/checklogin1', { method: 'POST', headers: headers(true), body: '{}' })
      .then((r) => r.json() as Promise<ApiReply<{ ok?: boolean }>>)
      .catch(() => null);
    if (probe?.data?.ok) why = 'admin';
  }
  session.clear();
  goToLogin(why);
}

function headers(json: boolean): Record<string, string> {
  const out: Record<string, string> = {};
  if (json) out['content-type'] = 'application/json';
  const token = session.token();
  if (token) out.token = token;
  return out;
}

async function send(path: string, init: RequestInit): Promise<Response> {
  try {
    return await fetch(path, { credentials: 'same-origin', ...init });
  } catch {
    throw new ApiError(-1, '网络异常，无法连接服务器');
  }
}

async function reply<T>(response: Response): Promise<ApiReply<T>> {
  const text = await response.text();
  let body: ApiReply<T>;
  try {
    body = JSON.parse(text) as ApiReply<T>;
  } catch {
    throw new ApiError(response.status, `服务器返回了无法识别的内容（HTTP ${response.status}）`);
  }
  await leaveIfSignedOut(body.code);
  return body;
}

/** The whole reply, whatever its code (for pages that show the message). */
export async function call<T>(path: string, params: Params = {}): Promise<ApiReply<T>> {
  const response = await send(path, { method: 'POST', headers: headers(true), body: JSON.stringify(params) });
  return reply<T>(response);
}

/** The data of a successful reply; any other code throws with the API's message. */
export async function request<T>(path: string, params: Params = {}): Promise<T> {
  const body = await call<T>(path, params);
  if (body.code !== 0) throw new ApiError(body.code, body.message || `操作失败（${body.code}）`, body.data);
  return body.data;
}

/** Like request, but keeps the API's message for the caller to show. */
export async function perform<T>(path: string, params: Params = {}): Promise<{ data: T; message: string }> {
  const body = await call<T>(path, params);
  if (body.code !== 0) throw new ApiError(body.code, body.message || `操作失败（${body.code}）`, body.data);
  return { data: body.data, message: body.message };
}

function fileNameOf(response: Response, fallback: string): string {
  const disposition = response.headers.get('content-disposition') || '';
  const star = /filename\*=(?:UTF-8'')?([^;]+)/i.exec(disposition);
  if (star) return decodeURIComponent(star[1].trim().replace(/"/g, ''));
  const plain = /filename="?([^";]+)"?/i.exec(disposition);
  return plain ? plain[1] : fallback;
}

/** Fetches a file route with the token and hands the browser the file. */
export async function download(path: string, params: Params, fallbackName: string): Promise<string> {
  const response = await send(path, { method: 'POST', headers: headers(true), body: JSON.stringify(params) });
  const blob = await response.blob();
  const disposition = response.headers.get('content-disposition') || '';
  if (!disposition && (response.headers.get('content-type') || '').includes('json')) {
    const body = JSON.parse(await blob.text()) as ApiReply<unknown>;
    await leaveIfSignedOut(body.code);
    if (body.code !== 0) throw new ApiError(body.code, body.message);
  }
  if (!response.ok) throw new ApiError(response.status, `下载失败（HTTP ${response.status}）`);
  const name = fileNameOf(response, fallbackName);
  const url = URL.createObjectURL(blob);
  const link = document.createElement('a');
  link.href = url;
  link.download = name;
  document.body.appendChild(link);
  link.click();
  link.remove();
  setTimeout(() => URL.revokeObjectURL(url), 10_000);
  return name;
}

/** Multipart upload of files; the reply lists one object per file. */
export async function upload<T>(path: string, files: File[]): Promise<T> {
  const form = new FormData();
  for (const file of files) form.append('file', file, file.name);
  const response = await send(path, { method: 'POST', headers: headers(false), body: form });
  const body = await reply<T>(response);
  if (body.code !== 0) throw new ApiError(body.code, body.message);
  return body.data;
}
