import { test, expect } from './support/fixtures';

test('the shop answers its front page and the admin login page', async ({ page, shop, shot }) => {
  await page.goto(shop.url + '/');
  await expect(page).toHaveTitle(/.+/);
  await shot('home');
  const reply = await shop.api('/api/user/login', { user: 'owner519', password: 'wrong-password', type: 'admin' });
  expect(reply.code).not.toBe(0);
});
