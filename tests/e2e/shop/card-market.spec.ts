import { test, expect } from '../support/fixtures';
import { makeBuyer } from '../support/admin';
import { uniqueTag } from '../support/journeys';
import { signIn } from '../support/signin';

test.use({ testIdAttribute: 'data-test' });

test('a seller lists a key and a buyer buys it with the balance', async ({ page, shop, shot }) => {
  const seller = await makeBuyer(shop, 0);
  const buyer = await makeBuyer(shop, 10000);
  const key = `RESIDUAL-${uniqueTag()}`;

  await signIn(page, shop.url, seller.token, seller.name, '/#/about/market');
  await page.getByRole('tab', { name: '我要出售' }).click();
  await page.getByTestId('sell-keys').locator('textarea').fill(key);
  await page.getByTestId('sell-remarks').locator('textarea').fill('视频会员月卡，剩余二十天');
  await page.getByTestId('sell-price').locator('input').fill('5');
  await shot('seller-lists');
  await page.getByTestId('sell-submit').click();
  await expect(page.getByTestId('my-cards')).toContainText('¥5.00');
  await expect(page.getByTestId('my-cards')).toContainText('出售中');

  await signIn(page, shop.url, buyer.token, buyer.name, '/#/about/market');
  const cards = page.getByTestId('market-cards');
  await expect(cards).toContainText('视频会员月卡');
  // The key text is not shown before it is paid for.
  await expect(cards).not.toContainText(key);
  await shot('market');
  await cards.locator('[data-test^=buy-]').first().click();
  await page.getByRole('radio', { name: /余额/ }).click();
  await page.getByTestId('buy-confirm').click();
  await expect(page.getByTestId('order-state')).toHaveText('冻结中');
  await expect(page.getByTestId('key')).toHaveText(key);
  await shot('bought');

  await signIn(page, shop.url, seller.token, seller.name, '/#/about/market');
  await page.getByRole('tab', { name: '我的残卡' }).click();
  await expect(page.getByTestId('sold-cards')).toContainText('已售出');
  await expect(page.getByTestId('sold-cards')).toContainText('预计结算');
});
