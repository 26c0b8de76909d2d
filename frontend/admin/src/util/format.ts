// Amounts travel as integer cents and times as Unix seconds.
export function yuan(cents: unknown): string {
  const value = Number(cents ?? 0);
  if (!Number.isFinite(value)) return '¥0.00';
  return (value < 0 ? '-¥' : '¥') + (Math.abs(value) / 100).toFixed(2);
}

export function toCents(yuanValue: number | string): number {
  return Math.round(Number(yuanValue) * 100);
}

export function toYuan(cents: unknown): number {
  return Math.round(Number(cents ?? 0)) / 100;
}

const pad = (n: number) => String(n).padStart(2, '0');

export function dateTime(seconds: unknown): string {
  const value = Number(seconds ?? 0);
  if (!value) return '—';
  const d = new Date(value * 1000);
  return `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())} ${pad(d.getHours())}:${pad(d.getMinutes())}:${pad(d.getSeconds())}`;
}

export function day(seconds: number): string {
  const d = new Date(seconds * 1000);
  return `${pad(d.getMonth() + 1)}-${pad(d.getDate())}`;
}

export function truthy(value: unknown): boolean {
  return value === true || value === 1 || value === '1' || value === 'true' || value === '真';
}

/** Start of a local day as Unix seconds, from a yyyy-mm-dd text. */
export function dayStart(date: string): number {
  return Math.floor(new Date(`${date}T00:00:00`).getTime() / 1000);
}

export function mask(secret: unknown): string {
  const text = String(secret ?? '');
  if (!text) return '';
  if (text.length <= 6) return '••••••';
  return `${text.slice(0, 2)}••••••${text.slice(-2)}`;
}

/**
 * The keys an order or delivery record holds, one per entry: the stored JSON
 * list (texts, or objects with a "keys" text), or plain text one key a line.
 */
export function keyList(stored: unknown): string[] {
  const text = String(stored ?? '').trim();
  if (!text) return [];
  try {
    const parsed = JSON.parse(text) as unknown;
    if (Array.isArray(parsed))
      return parsed
        .map((k) => (typeof k === 'string' ? k : k && typeof (k as { keys?: unknown }).keys === 'string' ? (k as { keys: string }).keys : ''))
        .filter((k) => k !== '');
    if (typeof parsed === 'string') return parsed ? [parsed] : [];
  } catch {
    // plain text
  }
  return text.split(/\r?\n/).map((k) => k.trim()).filter((k) => k !== '');
}
