import { test, expect } from '../support/fixtures';
import { asOwner, loginAsOwner, openPage } from '../support/admin';

test('a site setting edited in the back end shows in the shop', async ({ page, shop, shot }) => {
  await loginAsOwner(page, shop);
  await openPage(page, shop, '/settings', '网站设置');
  const title = page.locator(':is(input[data-test=field-title], [data-test=field-title] input)');
  await expect(title).not.toHaveValue('');
  await title.fill('星河数码小店');
  await page.getByRole('tab', { name: '登录与账号' }).click();
  await expect(page.getByText('QQ 登录默认关闭')).toBeVisible();
  await shot('settings');
  await page.locator('[data-test=settings-save]').click();
  await expect(page.getByText('设置成功')).toBeVisible();

  const settings = await asOwner<Record<string, unknown>>(page, shop, '/api/info/get');
  expect(settings.title).toBe('星河数码小店');
  // Settings the page did not touch keep their kind.
  expect(settings.force_login_access).toBe(false);
  expect(settings.tixian_min).toBe(10000);

  await page.goto(shop.url + '/');
  await expect(page).toHaveTitle(/星河数码小店/);
  await shot('shop-with-new-title');
});
