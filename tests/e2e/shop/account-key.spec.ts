import { test, expect } from '../support/fixtures';
import { addBuyer, uniqueTag } from '../support/journeys';

test.use({ testIdAttribute: 'data-test' });

async function logInAs(page: import('@playwright/test').Page, url: string, token: string, user: string) {
  await page.goto(url + '/');
  await page.evaluate(([t, u]) => {
    localStorage.setItem('token', t);
    localStorage.setItem('user', u);
  }, [token, user]);
  await page.reload(); // the shop reads the session at start
}

test('a buyer creates an API key in the user centre, reveals and resets it', async ({ page, shop, shot }) => {
  const user = `keyer${uniqueTag()}`;
  const token = await addBuyer(shop, user);
  await logInAs(page, shop.url, token, user);
  await page.goto(shop.url + '/#/about/security');
  await expect(page).toHaveTitle(/用户中心/);

  // A new account has no key: the page offers to make one instead of a masked key that does not exist.
  await expect(page.getByTestId('api-key-none')).toContainText('还没有 API 密钥');
  await expect(page.getByTestId('api-key')).toHaveCount(0);
  await shot('no-key');
  await page.getByTestId('api-key-create').click();
  const shown = page.getByTestId('api-key');
  await expect(shown).not.toHaveText('');
  const first = (await shown.textContent())!.trim();
  expect(first).not.toContain('•');
  expect((await shop.api<{ key: string }>('/api/open/key', {}, token)).data.key).toBe(first);
  await shot('key-created');

  // Opened again: masked until tapped.
  await page.reload();
  await expect(shown).toContainText('•');
  await page.getByTestId('api-key-reveal').click();
  await expect(shown).toHaveText(first);

  await page.getByTestId('api-key-reset').click();
  await page.getByRole('button', { name: '确认' }).click();
  await expect(shown).not.toHaveText(first);
  const second = (await shown.textContent())!.trim();
  expect((await shop.api<{ key: string }>('/api/open/key', {}, token)).data.key).toBe(second);

  // QQ login is off in a new shop: no QQ links.
  await expect(page.getByText('QQ 绑定')).toHaveCount(0);
  await page.goto(shop.url + '/#/login');
  await expect(page.getByRole('button', { name: '登录' }).last()).toBeVisible();
  await expect(page.getByTestId('qq-login')).toHaveCount(0);
});

test('an ended session says so and offers to log in again; an unknown order number says what to check', async ({ page, shop, shot }) => {
  const user = `ended${uniqueTag()}`;
  const token = await addBuyer(shop, user);
  await logInAs(page, shop.url, token, user);
  await shop.api('/api/user/unlogin', {}, token);

  await page.goto(shop.url + '/#/about');
  const dialog = page.getByRole('dialog');
  await expect(dialog).toContainText('登录已失效');
  await expect(page.getByText('查询失败，请先登录再查询')).toHaveCount(0);
  await shot('session-ended');
  await dialog.getByRole('button', { name: '重新登录' }).click();
  await expect(page).toHaveURL(/#\/login\?back=/);

  await page.goto(shop.url + '/#/order');
  await expect(page).toHaveTitle(/^订单查询 - /);
  await page.getByTestId('lookup-input').locator('input').fill('12345');
  await page.getByRole('button', { name: '查询' }).click();
  await expect(page.getByText(/不像订单号。订单号为 24 位/)).toBeVisible();

  await page.goto(shop.url + '/#/goodsorder?order_id=1700000000000ABCDEFGHIJK');
  await expect(page.getByTestId('error')).toContainText('没有找到订单 1700000000000ABCDEFGHIJK');
  await expect(page.getByRole('button', { name: '重试' })).toHaveCount(0);
  await expect(page.getByTestId('state-action')).toHaveText('返回订单查询');
  await shot('unknown-order');
});
