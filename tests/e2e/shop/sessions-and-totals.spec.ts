import type { Browser, BrowserContext, Page } from '@playwright/test';
import { test, expect } from '../support/fixtures';
import type { Shop } from '../support/shop';
import { addBuyer, addKeyGoods, uniqueTag } from '../support/journeys';
import { signIn } from '../support/signin';

test.use({ testIdAttribute: 'data-test' });

const PHONE = { viewport: { width: 390, height: 844 }, deviceScaleFactor: 2, isMobile: true, hasTouch: true };
const DESKTOP = { viewport: { width: 1280, height: 900 } };

async function userId(shop: Shop, user: string): Promise<number> {
  const found = await shop.admin<{ list: { id: number; user?: string; name?: string }[] }>('/api/user/select', { word: user });
  expect(found.list.length).toBe(1);
  return Number(found.list[0].id);
}

async function openContext(browser: Browser, device: typeof PHONE | typeof DESKTOP): Promise<BrowserContext> {
  const context = await browser.newContext({ ...device, locale: 'zh-CN', timezoneId: 'Asia/Shanghai' });
  context.setDefaultTimeout(15_000);
  return context;
}

/** Logs in through the shop's own login form, as a buyer on that device would. */
async function logInThroughForm(page: Page, url: string, user: string, password: string) {
  await page.goto(url + '/#/login');
  await page.getByLabel('账号').fill(user);
  await page.getByLabel('密码', { exact: true }).fill(password);
  await page.getByRole('button', { name: '登录', exact: true }).last().click();
  await expect(page).toHaveURL(/#\/about$/);
}

/** The user centre loads the profile with the page's session; a dead session shows the 登录已失效 dialog instead. */
async function expectSignedIn(page: Page, url: string, user: string, balance: string) {
  // A fresh load, so the profile comes from the server and not from memory.
  await page.goto('about:blank');
  const profile = page.waitForResponse((r) => new URL(r.url()).pathname === '/api/user/info');
  await page.goto(url + '/#/about');
  expect((await (await profile).json()).code).toBe(0);
  await expect(page.getByText(user, { exact: true })).toBeVisible();
  await expect(page.getByTestId('balance').first()).toHaveText(balance);
  await expect(page.getByText('登录已失效')).toHaveCount(0);
}

test('a phone and a desktop stay logged in to one account; logging out on one leaves the other', async ({ browser, shop }, testInfo) => {
  const user = `twodev${uniqueTag()}`;
  await addBuyer(shop, user, 'secret123');
  await shop.admin('/api/user/add', { id: await userId(shop, user), money: 1234 });

  const phone = await openContext(browser, PHONE);
  const desk = await openContext(browser, DESKTOP);
  try {
    const phonePage = await phone.newPage();
    const deskPage = await desk.newPage();
    await logInThroughForm(phonePage, shop.url, user, 'secret123');
    await logInThroughForm(deskPage, shop.url, user, 'secret123');

    const phoneToken = await phonePage.evaluate(() => localStorage.getItem('token') ?? '');
    const deskToken = await deskPage.evaluate(() => localStorage.getItem('token') ?? '');
    expect(phoneToken).not.toBe('');
    expect(deskToken).not.toBe('');
    expect(deskToken).not.toBe(phoneToken);

    // The desktop's log-in came second: the phone's session must still be good.
    await expectSignedIn(phonePage, shop.url, user, '¥12.34');
    await expectSignedIn(deskPage, shop.url, user, '¥12.34');
    await phonePage.screenshot({ path: testInfo.outputPath('phone-signed-in.png'), fullPage: true });
    await deskPage.screenshot({ path: testInfo.outputPath('desktop-signed-in.png'), fullPage: true });

    // Log out on the desktop through the user centre's own button.
    await deskPage.getByRole('button', { name: '退出登录' }).first().click();
    await deskPage.getByRole('dialog').getByRole('button', { name: '确认' }).click();
    await expect(deskPage).toHaveURL(/#\/$/);
    expect(await deskPage.evaluate(() => localStorage.getItem('token') ?? '')).toBe('');
    expect((await shop.api('/api/user/info', {}, deskToken)).code).not.toBe(0);

    // Only that session ended.
    expect((await shop.api('/api/user/info', {}, phoneToken)).code).toBe(0);
    await expectSignedIn(phonePage, shop.url, user, '¥12.34');
    await phonePage.screenshot({ path: testInfo.outputPath('phone-after-desktop-logout.png'), fullPage: true });
  } finally {
    await phone.close();
    await desk.close();
  }
});

test('a grade-discounted buyer is charged exactly the total the goods page shows', async ({ page, shop, shot }) => {
  const tag = uniqueTag();
  const goodsName = `等级折扣${tag}`;
  const price = 1187;
  const keys = Array.from({ length: 20 }, (_, i) => `GRD-${tag}-${i}`);
  const goodsId = await addKeyGoods(shop, { name: goodsName, price, keys, max: 20 });

  const user = `graded${tag}`;
  const token = await addBuyer(shop, user);
  const id = await userId(shop, user);
  const grades = await shop.api<{ list: { id: number; discount: number }[] }>('/api/grade/select');
  const gold = grades.data.list.find((g) => Number(g.discount) > 0 && Number(g.discount) < 100);
  expect(gold, 'a seed grade with a discount').toBeTruthy();
  await shop.admin('/api/user/add', { id, grade: Number(gold!.id), money: 100_000 });
  const info = await shop.api<{ grade: number; money: number }>('/api/user/info', {}, token);
  expect(Number(info.data.grade)).toBe(Number(gold!.id));

  for (const nub of [3, 14]) {
    await signIn(page, shop.url, token, user, `/#/goods/${goodsId}`);
    await expect(page.getByRole('heading', { name: goodsName })).toBeVisible();
    const stepper = page.getByRole('spinbutton');
    const quoted = page.waitForResponse(
      (r) => new URL(r.url()).pathname === '/api/order/quote' && r.request().postDataJSON()?.nub === nub,
    );
    await stepper.fill(String(nub));
    await stepper.press('Tab');
    await expect(stepper).toHaveValue(String(nub));
    await page.getByRole('radio', { name: /余额/ }).click();
    expect((await (await quoted).json()).code).toBe(0);
    const bar = page.getByTestId('total');
    await expect(bar.getByRole('button', { name: '立即购买' })).toBeEnabled();
    const shownText = (await bar.locator('.van-submit-bar__price').textContent())!.replace(/\s/g, '');
    const shown = shownText.match(/^¥(\d+)\.(\d{2})$/);
    expect(shown, `total reads "${shownText}"`).not.toBeNull();
    const shownCents = Number(shown![1]) * 100 + Number(shown![2]);
    // The discount really applies: less than the full price, and the server's own quote.
    expect(shownCents).toBeLessThan(price * nub);
    expect(shownCents).toBeGreaterThan(0);
    const quote = await shop.api<{ money: number }>('/api/order/quote', { goods_id: goodsId, nub }, token);
    expect(Number(quote.data.money)).toBe(shownCents);
    await shot(`total-${nub}`);

    const before = Number((await shop.api<{ money: number }>('/api/user/info', {}, token)).data.money);
    await bar.getByRole('button', { name: '立即购买' }).click();
    await expect(page.getByTestId('order-state')).toHaveText('已完成');
    await expect(page.getByTestId('key')).toHaveCount(nub);
    const orderId = (await page.getByTestId('order-id').textContent())!.trim();
    await shot(`paid-${nub}`);

    const order = await shop.api<{ money: number; status: number }>('/api/order/info', { order_id: orderId }, token);
    expect(order.code).toBe(0);
    expect(Number(order.data.money)).toBe(shownCents);
    const after = Number((await shop.api<{ money: number }>('/api/user/info', {}, token)).data.money);
    expect(before - after).toBe(shownCents);
  }
});
