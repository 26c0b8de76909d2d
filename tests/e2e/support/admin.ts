// Helpers of the owner's journeys: log in through the page, and set up
// buyers, goods and paid orders through the API the way the shop would.
import { expect, type Page } from '@playwright/test';
import { ADMIN_PASSWORD, ADMIN_USER, type Shop } from './shop';

export async function loginAsOwner(page: Page, shop: Shop): Promise<void> {
  await page.goto(shop.url + '/admin/page/user/login.html');
  await page.locator(':is(input[data-test=login-user], [data-test=login-user] input)').fill(ADMIN_USER);
  await page.locator(':is(input[data-test=login-password], [data-test=login-password] input)').fill(ADMIN_PASSWORD);
  await page.locator('[data-test=login-submit]').click();
  await expect(page).toHaveURL(/\/admin\/index\.html/);
  await expect(page.getByRole('heading', { name: '仪表盘' })).toBeVisible();
}

/** Opens a back-end page by its hash route and waits for its heading. */
export async function openPage(page: Page, shop: Shop, route: string, heading: string): Promise<void> {
  await page.goto(`${shop.url}/admin/index.html#${route}`);
  await expect(page.getByRole('heading', { name: heading, exact: true })).toBeVisible();
}

export interface Buyer {
  id: number;
  name: string;
  token: string;
}

let buyers = 0;

/** Registers a buyer and gives them a balance (cents) through the owner's user edit. */
export async function makeBuyer(shop: Shop, money: number): Promise<Buyer> {
  buyers += 1;
  const name = `buyer${Date.now() % 100000}${buyers}`;
  const reg = await shop.api('/api/user/register', { user: name, password: 'secret1', qq: '10001' });
  if (reg.code !== 0) throw new Error(`register failed: ${reg.message}`);
  const found = await shop.admin<{ list: { id: number; name: string }[] }>('/api/user/select', { word: name });
  const id = found.list.find((user) => user.name === name)?.id ?? 0;
  await shop.admin('/api/user/add', { id, money });
  return { id, name, token: await shop.login(name, 'secret1') };
}

export async function makeGoods(shop: Shop, goods: Record<string, unknown>): Promise<number> {
  const saved = await shop.admin<{ id: number }>('/api/goods/add', { sort: 1, price: 1000, min: 1, max: 10, ...goods });
  return saved.id;
}

/** Orders and pays from the balance; the order number. */
export async function buy(shop: Shop, buyer: Buyer, goods_id: number, nub: number, extra: Record<string, unknown> = {}): Promise<string> {
  const created = await shop.api<{ order_id: string }>('/api/goods/buy', { goods_id, nub, ...extra }, buyer.token);
  if (created.code !== 0) throw new Error(`order failed: ${created.message}`);
  const paid = await shop.api('/api/order/pay', { order_id: created.data.order_id, type: 1 }, buyer.token);
  if (paid.code !== 0) throw new Error(`payment failed: ${paid.message}`);
  return created.data.order_id;
}

/** A small PNG picture for uploads. */
export const PNG = Buffer.from(
  'iVBORw0KGgoAAAANSUhEUgAAABAAAAAQCAIAAACQkWg2AAAAFklEQVR4nGNQTX5NEmIY1TCqYfhqAAB2SXMQ7mVTQgAAAABJRU5ErkJggg==',
  'base64',
);

/**
 * Calls an administrator route with the page's own session: logging in
 * through the page ends the owner's earlier session.
 */
export async function asOwner<T = any>(page: Page, shop: Shop, path: string, params: Record<string, unknown> = {}): Promise<T> {
  const token = await page.evaluate(() => localStorage.getItem('orvane_admin_token') || '');
  const reply = await shop.api<T>(path, params, token);
  if (reply.code !== 0) throw new Error(`${path} failed: ${reply.code} ${reply.message}`);
  return reply.data;
}
