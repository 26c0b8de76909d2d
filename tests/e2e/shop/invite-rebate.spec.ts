import { test, expect, type Page } from '../support/fixtures';
import { addBuyer, addKeyGoods, uniqueTag } from '../support/journeys';

test.use({ testIdAttribute: 'data-test' });

// Opens a page as the given buyer, as a browser of their own would: no
// earlier session stays in memory or in the server's login cookie.
async function signIn(page: Page, base: string, token: string, user: string, path: string) {
  await page.context().clearCookies();
  await page.goto(base + '/#/');
  await page.evaluate(([t, u]) => {
    localStorage.setItem('token', t);
    localStorage.setItem('user', u);
  }, [token, user]);
  await page.goto('about:blank');
  await page.goto(base + path);
}

test('a buyer registered through an invite link earns the inviter a rebate on the first purchase', async ({ page, shop, shot }) => {
  const tag = uniqueTag();
  const goodsName = `邀请卡密${tag}`;
  await addKeyGoods(shop, { name: goodsName, price: 3000, keys: [`INV-${tag}`] });
  const cards = await shop.admin<{ list: string[] }>('/api/refill-card/create', { word: 'INV', money: 3000, nub: 1 });
  const inviter = `inviter${tag}`;
  const inviterToken = await addBuyer(shop, inviter);

  // The inviter copies the link from the user centre.
  await signIn(page, shop.url, inviterToken, inviter, '/#/about/invite');
  const link = (await page.getByTestId('invite-link').textContent())!.trim();
  expect(link).toMatch(/\/#\/reg\?sid=[0-9A-F]+$/);
  await shot('invite-link');

  // A friend registers through it (in a fresh session) and buys.
  await page.evaluate(() => localStorage.clear());
  await page.context().clearCookies();
  await page.goto('about:blank');
  await page.goto(link);
  await expect(page.getByText('你正在通过好友的邀请链接注册')).toBeVisible();
  const friend = `friend${tag}`;
  await page.getByLabel('账号').fill(friend);
  await page.getByLabel('密码', { exact: true }).fill('secret123');
  await page.getByLabel('确认密码').fill('secret123');
  await page.getByLabel('QQ号').fill('654321');
  await shot('register-invited');
  await page.getByRole('button', { name: '注册' }).last().click();
  await expect(page).toHaveURL(/#\/about$/);

  await page.goto(shop.url + '/#/about/topup');
  await page.getByTestId('card-code').locator('input').fill(cards.list[0]);
  await page.getByRole('button', { name: '立即兑换' }).click();
  await expect(page.getByTestId('balance')).toHaveText('¥30.00');
  await page.goto(shop.url + '/');
  await page.getByTestId('goods-tile').filter({ hasText: goodsName }).click();
  await page.getByRole('radio', { name: /余额/ }).click();
  await page.getByRole('button', { name: '立即购买' }).click();
  await expect(page.getByTestId('order-state')).toHaveText('已完成');

  // Back as the inviter: the friend is listed and 10% of 30.00 arrived.
  await signIn(page, shop.url, inviterToken, inviter, '/#/about/invite');
  await expect(page.getByText(friend)).toBeVisible();
  await expect(page.getByTestId('rebates')).toContainText('一级返利');
  await expect(page.getByTestId('rebates')).toContainText('+3.00');
  await shot('rebate');
  await page.goto(shop.url + '/#/about');
  await expect(page.getByTestId('balance').first()).toHaveText('¥3.00');
});
