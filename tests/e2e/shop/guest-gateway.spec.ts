import { test, expect } from '../support/fixtures';
import { FakeEpay, addEpayChannel, addKeyGoods, uniqueTag } from '../support/journeys';

test.use({ testIdAttribute: 'data-test' });

test('a guest buys key goods through a gateway and sees the keys', async ({ page, shop, shot }) => {
  const gateway = await FakeEpay.start();
  try {
    const tag = uniqueTag();
    const keys = [`GUEST-${tag}-A1`, `GUEST-${tag}-B2`, `GUEST-${tag}-C3`];
    const goodsName = `游客卡密${tag}`;
    await addKeyGoods(shop, { name: goodsName, price: 1250, keys });
    await addEpayChannel(shop, gateway, '测试易支付');

    await page.goto(shop.url + '/');
    await page.getByRole('searchbox').fill(goodsName);
    await page.getByRole('button', { name: '搜索' }).click();
    const tile = page.getByTestId('goods-tile').filter({ hasText: goodsName });
    await expect(tile).toContainText('¥12.50');
    await expect(tile.getByTestId('stock')).toHaveText('库存 3');
    await shot('home-search');

    await tile.click();
    await expect(page.getByRole('heading', { name: goodsName })).toBeVisible();
    // The description is shown without its script-bearing attributes.
    await expect(page.getByText('付款后自动发货')).toBeVisible();
    expect(await page.evaluate(() => (window as unknown as { __hacked?: number }).__hacked)).toBeUndefined();

    await page.getByRole('spinbutton').fill('2');
    await page.getByRole('spinbutton').press('Tab');
    await page.getByTestId('contact').locator('input').fill('guest@example.com');
    await page.getByRole('radio', { name: /测试易支付/ }).click();
    await expect(page.getByTestId('total')).toContainText('¥25.00');
    await shot('goods-filled');

    await page.getByRole('button', { name: '立即购买' }).click();
    await expect(page.getByRole('heading', { name: '测试收银台' })).toBeVisible();
    await expect(page.getByText(/¥25(\.00)?$/)).toBeVisible();
    await shot('gateway');

    await page.getByRole('button', { name: '确认付款' }).click();
    await expect(page).toHaveURL(/#\/goodsorder\?order_id=/);
    await expect(page.getByTestId('order-state')).toHaveText('已完成');
    const shown = page.getByTestId('key');
    await expect(shown).toHaveCount(2);
    const delivered = await shown.allTextContents();
    for (const key of delivered) expect(keys).toContain(key);
    await expect(page.getByRole('button', { name: '复制全部' })).toBeVisible();
    const download = page.waitForEvent('download');
    await page.getByRole('button', { name: '下载 TXT' }).click();
    const file = await download;
    expect(file.suggestedFilename()).toMatch(/^\d{13}[A-Z]{11}\.txt$/);
    await shot('result-keys');

    // The browser remembers the guest's order for the lookup page.
    await page.goto(shop.url + '/#/order');
    await expect(page.getByTestId('order-card').filter({ hasText: goodsName })).toContainText('已完成');
    await shot('lookup');
  } finally {
    await gateway.stop();
  }
});
