import { computed, reactive, ref } from 'vue';
import { ANNOUNCEMENTS, announcementApi, type Announcement } from '@/api/content';
import { orderApi, type Order } from '@/api/orders';
import { dashboardApi, type DailyRow, type DayFigures, type VersionEntry } from '@/api/system';
import type { TrendPoint } from '@/components/TrendChart.vue';
import { day } from '@/util/format';
import { errorText } from '@/util/notify';

interface Section<T> {
  data: T;
  loading: boolean;
  error: string;
}

function section<T>(initial: T): Section<T> {
  return reactive({ data: initial, loading: true, error: '' }) as Section<T>;
}

async function fill<T>(target: Section<T>, load: () => Promise<T>) {
  target.loading = true;
  target.error = '';
  try {
    target.data = await load();
  } catch (e) {
    target.error = errorText(e);
  } finally {
    target.loading = false;
  }
}

/**
 * A daily row is written by the day job just after midnight and holds the
 * figures of the day before, so the chart labels it with that day. The chart
 * always spans 30 days: the 29 before today (zero where no row was written,
 * a new shop has none) and today's live figures as its last point.
 */
export function trendPoints(rows: DailyRow[], today: DayFigures | null, now = new Date()): TrendPoint[] {
  const byDay = new Map<string, TrendPoint>();
  for (const row of rows) {
    const label = day(Number(row.time) - 86400);
    const point = byDay.get(label) ?? { label, orders: 0, money: 0 };
    point.orders += Number(row.goods_nub ?? 0) + Number(row.canka_nub ?? 0);
    point.money += Number(row.goods_money ?? 0) + Number(row.canka_money ?? 0);
    byDay.set(label, point);
  }
  const points: TrendPoint[] = [];
  const midnight = new Date(now.getFullYear(), now.getMonth(), now.getDate());
  for (let back = 29; back >= 1; back -= 1) {
    const date = new Date(midnight);
    date.setDate(midnight.getDate() - back);
    const label = day(Math.floor(date.getTime() / 1000) + 3600);
    points.push(byDay.get(label) ?? { label, orders: 0, money: 0 });
  }
  const label = `${day(Math.floor(now.getTime() / 1000))} 今日`;
  points.push({ label, orders: Number(today?.order_nub ?? 0), money: Number(today?.order_money ?? 0) });
  return points;
}

export function useDashboard() {
  const today = section<DayFigures | null>(null);
  const daily = section<DailyRow[]>([]);
  const latest = section<Order[]>([]);
  const versions = section<VersionEntry[]>([]);
  const notice = ref<Announcement>('gonggao');
  const notices = reactive<Record<string, Section<string>>>(Object.fromEntries(ANNOUNCEMENTS.map((a) => [a.key, section('')])));

  const points = computed(() => trendPoints(daily.data, today.data));

  function loadNotice(key: Announcement) {
    notice.value = key;
    const target = notices[key];
    if (!target.data && !target.error) void fill(target, async () => (await announcementApi.get(key)).data ?? '');
  }

  function load() {
    void fill(today, dashboardApi.today);
    void fill(daily, async () => (await dashboardApi.daily()).list ?? []);
    void fill(latest, async () => (await orderApi.list({ page: 1, limit: 8 })).list ?? []);
    void fill(versions, async () => (await dashboardApi.versionLog()).list ?? []);
    loadNotice(notice.value);
  }

  load();
  return { today, daily, latest, versions, points, notice, notices, loadNotice, load };
}
