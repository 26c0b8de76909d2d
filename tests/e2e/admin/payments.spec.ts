import { test, expect } from '../support/fixtures';
import { asOwner, loginAsOwner, makeBuyer, openPage } from '../support/admin';

test('a payment channel switched on in the back end is offered to buyers; its secret stays write-only', async ({ page, shop, shot }) => {
  const buyer = await makeBuyer(shop, 0);
  const offered = async () =>
    (await shop.api<{ list: { name: string; type: number }[] }>('/api/pay/select', { type: 1 }, buyer.token)).data.list;
  expect((await offered()).map((c) => c.type)).not.toContain(2);

  await loginAsOwner(page, shop);
  await openPage(page, shop, '/gateways', '支付接口');
  const card = page.locator('[data-test="gateway-虎皮椒"]');
  await card.locator('[data-test=field-hpj_open]').click();
  await card.locator(':is(input[data-test=field-hpj_name], [data-test=field-hpj_name] input)').fill('微信扫码');
  await card.locator(':is(input[data-test=field-hpj_appid], [data-test=field-hpj_appid] input)').fill('201906120001');
  await card.locator(':is(input[data-test=field-hpj_key], [data-test=field-hpj_key] input)').fill('hpj-secret-0123456789');
  await page.locator('[data-test=gateways-save]').click();
  await expect(page.getByText('设置成功')).toBeVisible();
  // After saving the secret field is empty again and shows only a mask.
  await expect(card.locator(':is(input[data-test=field-hpj_key], [data-test=field-hpj_key] input)')).toHaveValue('');
  await expect(card.locator(':is(input[data-test=field-hpj_key], [data-test=field-hpj_key] input)')).toHaveAttribute('placeholder', /已设置 hp••••••89/);
  await shot('gateways');

  expect(await offered()).toContainEqual(expect.objectContaining({ name: '微信扫码', type: 2 }));
  // Saving again without typing the secret keeps it.
  await page.locator('[data-test=gateways-save]').click();
  await expect(page.getByText('设置成功').first()).toBeVisible();
  const conf = await asOwner<Record<string, unknown>>(page, shop, '/api/pay3/get');
  expect(conf.hpj_key).toBe('hpj-secret-0123456789');
  expect(conf.hpj_open).toBe(true);

  // An Epay channel added and switched on is offered too.
  await openPage(page, shop, '/epay', '易支付通道');
  await page.locator('[data-test=epay-add]').click();
  const dialog = page.getByRole('dialog', { name: '添加易支付通道' });
  await dialog.locator(':is(input[data-test=field-name], [data-test=field-name] input)').fill('聚合支付');
  await dialog.locator(':is(input[data-test=field-url], [data-test=field-url] input)').fill('https://pay.example.com/');
  await dialog.locator(':is(input[data-test=field-pid], [data-test=field-pid] input)').fill('1001');
  await dialog.locator(':is(input[data-test=field-keys], [data-test=field-keys] input)').fill('epay-merchant-key');
  await dialog.locator('[data-test=field-open]').click();
  await dialog.locator('[data-test=dialog-save]').click();
  const row = page.locator('[data-test=epay-list] tr', { hasText: '聚合支付' });
  await expect(row).toContainText('否');
  expect((await offered()).map((c) => c.name)).not.toContain('聚合支付');
  await row.locator('[data-test=epay-toggle]').click();
  await expect(row).toContainText('是');
  await shot('epay');
  expect(await offered()).toContainEqual(expect.objectContaining({ name: '聚合支付', type: expect.any(Number) }));
});
