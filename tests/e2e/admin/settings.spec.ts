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
  // Money settings are shown in 元 and saved in cents; choices say what they mean.
  await page.getByRole('tab', { name: '分站、残卡与提现' }).click();
  await expect(page.locator(':is(input[data-test=field-tixian_min], [data-test=field-tixian_min] input)')).toHaveValue('100.00');
  await page.locator('[data-test=field-oem_type]').click();
  await expect(page.getByRole('option', { name: /^单域名/ })).toBeVisible();
  await page.keyboard.press('Escape');

  // Mail: the encryption choice brings its usual port.
  await page.getByRole('tab', { name: '邮件' }).click();
  await page.locator('[data-test=field-mail_secure]').click();
  await page.getByRole('option', { name: /SSL\/TLS/ }).click();
  await expect(page.locator(':is(input[data-test=field-mail_port], [data-test=field-mail_port] input)')).toHaveValue('465');
  await expect(page.locator('[data-test=mail-test-send]')).toBeVisible();
  await shot('settings-mail');

  await page.locator('[data-test=settings-save]').click();
  await expect(page.getByText('设置成功')).toBeVisible();

  const settings = await asOwner<Record<string, unknown>>(page, shop, '/api/info/get');
  expect(settings.title).toBe('星河数码小店');
  // Settings the page did not touch keep their kind.
  expect(settings.force_login_access).toBe(false);
  expect(settings.tixian_min).toBe(10000);
  expect(settings.mail_secure).toBe('ssl');
  expect(settings.mail_port).toBe(465);

  await page.goto(shop.url + '/');
  await expect(page).toHaveTitle(/星河数码小店/);
  await shot('shop-with-new-title');
});
