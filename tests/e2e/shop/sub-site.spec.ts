import { test, expect } from '../support/fixtures';
import { makeBuyer } from '../support/admin';
import { sql, uniqueTag } from '../support/journeys';
import { signIn } from '../support/signin';

test.use({ testIdAttribute: 'data-test' });

test('a user opens a sub-site and a visitor registers through it', async ({ page, shop, shot }) => {
  const owner = await makeBuyer(shop, 0);
  const label = `site${uniqueTag()}`;

  await signIn(page, shop.url, owner.token, owner.name, '/#/about/site');
  await page.getByTestId('site-title').locator('input').fill('我的小店');
  await page.getByTestId('site-domain').locator('input').fill(label.toUpperCase());
  await page.getByTestId('site-qq').locator('input').fill('778899');
  await page.getByTestId('site-logo').locator('input').fill('/file/logo.png');
  await page.getByTestId('site-save').click();
  await expect(page.getByText('分站已开通')).toBeVisible();
  // Reached by address, the shop hands out the registration link.
  await expect(page.getByTestId('site-url')).toContainText('/#/reg?sid=');
  await shot('sub-site-opened');

  // A visitor on the sub-site's own host (any *.localhost name is this machine).
  const visitor = `visitor${uniqueTag()}`;
  await page.evaluate(() => localStorage.clear());
  await page.context().clearCookies();
  await page.goto('about:blank');
  await page.goto(`http://${label}.localhost:${shop.port}/#/reg`);
  await page.getByLabel('账号').fill(visitor);
  await page.getByLabel('密码', { exact: true }).fill('secret123');
  await page.getByLabel('确认密码').fill('secret123');
  await page.getByLabel('QQ号').fill('654321');
  await shot('visitor-registers');
  await page.getByRole('button', { name: '注册' }).last().click();
  await expect(page).toHaveURL(/#\/about$/);
  expect(sql(shop, `SELECT superior_id FROM user WHERE name='${visitor}'`)).toBe(String(owner.id));

  await signIn(page, shop.url, owner.token, owner.name, '/#/about/site');
  await expect(page.getByTestId('site-invitees')).toContainText(visitor);
  await shot('sub-site-invitee');
});
