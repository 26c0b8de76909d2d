import { test, expect } from '../support/fixtures';
import { ADMIN_PASSWORD, ADMIN_USER } from '../support/shop';
import { loginAsOwner } from '../support/admin';

const field = (test: string) => `:is(input[data-test=${test}], [data-test=${test}] input)`;

test('an ended session goes to the login page and back to the same page', async ({ page, shop, shot }) => {
  await loginAsOwner(page, shop);
  await page.goto(`${shop.url}/admin/index.html#/orders`);
  await expect(page.getByRole('heading', { name: '订单列表', exact: true })).toBeVisible();
  // The session ends elsewhere (another device logged out of it).
  const token = await page.evaluate(() => localStorage.getItem('orvane_admin_token') || '');
  await shop.api('/api/user/unlogin', {}, token);

  await page.goto(`${shop.url}/admin/index.html#/keys`);
  await expect(page).toHaveURL(/login\.html\?back=.*why=ended/);
  await expect(page.locator('[data-test=login-reason]')).toContainText('登录已失效');
  await shot('session-ended');
  await page.locator(field('login-user')).fill(ADMIN_USER);
  await page.locator(field('login-password')).fill(ADMIN_PASSWORD);
  await page.locator('[data-test=login-submit]').click();
  await expect(page).toHaveURL(/index\.html#\/keys/);
  await expect(page.getByRole('heading', { name: '卡密库存', exact: true })).toBeVisible();

  // A buyer's token in the back end (2001) goes to the login page too, not to a retry button.
  await shop.api('/api/user/register', { user: 'plainbuyer1', password: 'secret1', qq: '10001' });
  const buyer = await shop.login('plainbuyer1', 'secret1');
  await page.context().clearCookies();
  await page.evaluate((t) => localStorage.setItem('orvane_admin_token', t), buyer);
  await page.goto(`${shop.url}/admin/index.html#/users`);
  await expect(page).toHaveURL(/login\.html\?back=.*why=admin/);
  await expect(page.locator('[data-test=login-reason]')).toContainText('没有管理权限');
});

test('the first login asks to change the default password; the account menu changes it', async ({ page, shop, shot }) => {
  await loginAsOwner(page, shop);
  const banner = page.locator('[data-test=default-password-banner]');
  await expect(banner).toBeVisible();
  await shot('default-password-banner');

  // The banner is on every page, not only the dashboard.
  await page.goto(`${shop.url}/admin/index.html#/goods`);
  await expect(banner).toBeVisible();

  await page.locator('[data-test=account-menu]').click();
  await expect(page.locator('[data-test=menu-profile]')).toBeVisible();
  await page.locator('[data-test=menu-password]').click();
  const dialog = page.locator('[data-test=password-dialog]');
  await expect(dialog).toBeVisible();

  // A mismatched confirmation is caught beside the field, before sending.
  await dialog.locator(field('password-current')).fill(ADMIN_PASSWORD);
  await dialog.locator(field('password-new')).fill('NewSecret88');
  await dialog.locator(field('password-confirm')).fill('NewSecret89');
  await dialog.locator('[data-test=password-submit]').click();
  await expect(dialog.getByText('两次输入的新密码不一致')).toBeVisible();

  // A wrong current password is refused by the server, with its message.
  await dialog.locator(field('password-current')).fill('not-the-password');
  await dialog.locator(field('password-confirm')).fill('NewSecret88');
  await dialog.locator('[data-test=password-submit]').click();
  await expect(dialog.locator('[data-test=password-error]')).toContainText('账号与密码不对应');
  await shot('password-refused');

  await dialog.locator(field('password-current')).fill(ADMIN_PASSWORD);
  await dialog.locator('[data-test=password-submit]').click();
  await expect(page.getByText('修改密码成功')).toBeVisible();
  await expect(page).toHaveURL(/login\.html/);

  // The old password no longer works; the new one does, and the banner is gone.
  expect((await shop.api('/api/user/login', { user: ADMIN_USER, password: ADMIN_PASSWORD, type: 'admin' })).code).not.toBe(0);
  await page.locator(field('login-user')).fill(ADMIN_USER);
  await page.locator(field('login-password')).fill('NewSecret88');
  await page.locator('[data-test=login-submit]').click();
  await expect(page.getByRole('heading', { name: '商品管理', exact: true })).toBeVisible();
  await page.locator('[data-test=account-menu]').click();
  await page.locator('[data-test=menu-profile]').click();
  await expect(page.getByRole('heading', { name: '个人中心', exact: true })).toBeVisible();
  await expect(page.locator('[data-test=account-card]')).toContainText('已修改');
  await expect(banner).toHaveCount(0);
  await shot('account-page');
});
