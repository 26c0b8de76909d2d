// Amounts are integer cents, times Unix seconds.
export function yuan(cents: number | string | null | undefined): string {
  const value = Number(cents) || 0;
  return `¥${(value / 100).toFixed(2)}`;
}

export function dateTime(seconds: number | string | null | undefined): string {
  const value = Number(seconds) || 0;
  if (!value) return '—';
  const d = new Date(value * 1000);
  const two = (n: number) => String(n).padStart(2, '0');
  return `${d.getFullYear()}-${two(d.getMonth() + 1)}-${two(d.getDate())} ${two(d.getHours())}:${two(d.getMinutes())}`;
}

export const orderStatus: Record<number, string> = {
  1: '待付款',
  2: '付款中',
  3: '已完成',
  4: '冻结中',
  5: '退款中',
  6: '已退款',
  7: '处理中',
  8: '发货中',
  9: '已关闭',
  10: '发货中',
};

export async function copyText(text: string): Promise<boolean> {
  try {
    await navigator.clipboard.writeText(text);
    return true;
  } catch {
    // Plain http pages have no clipboard API: fall back to a selection.
    const area = document.createElement('textarea');
    area.value = text;
    area.setAttribute('readonly', '');
    area.style.position = 'fixed';
    area.style.opacity = '0';
    document.body.appendChild(area);
    area.select();
    const done = document.execCommand('copy');
    area.remove();
    return done;
  }
}

export function downloadText(name: string, text: string): void {
  const url = URL.createObjectURL(new Blob([text], { type: 'text/plain;charset=utf-8' }));
  const link = document.createElement('a');
  link.href = url;
  link.download = name;
  document.body.appendChild(link);
  link.click();
  link.remove();
  setTimeout(() => URL.revokeObjectURL(url), 1000);
}

// The small version stored beside an uploaded picture ("/file/<md5>.png" ->
// "/file/<md5>-s.jpg"); other addresses have none.
export function smallPicture(url: string): string {
  const match = /^(.*\/file\/[0-9a-f]{32})\.[a-z0-9]+$/.exec(url);
  return match ? `${match[1]}-s.jpg` : url;
}

// Order numbers: 13 digits (the time) and 11 capital letters.
export const ORDER_NUMBER_HINT = '订单号为 24 位（13 位数字加 11 位大写字母），可在付款页、下单邮件或“我的订单”中找到。';
export function looksLikeOrderNumber(text: string): boolean {
  return /^\d{13}[A-Z]{11}$/.test(text.trim());
}
