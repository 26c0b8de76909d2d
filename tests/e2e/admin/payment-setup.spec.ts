import { test, expect } from '../support/fixtures';
import { loginAsOwner, openPage } from '../support/admin';
import { FakeEpay } from '../support/journeys';

const field = (test: string) => `:is(input[data-test=${test}], textarea[data-test=${test}], [data-test=${test}] input, [data-test=${test}] textarea)`;

test('a gateway is not switched on while its secret is empty; the form names the field', async ({ page, shop, shot }) => {
  await loginAsOwner(page, shop);
  await openPage(page, shop, '/gateways', '支付接口');
  const card = page.locator('[data-test="gateway-虎皮椒"]');
  await card.locator('[data-test=field-hpj_open]').click();
  await card.locator(field('field-hpj_appid')).fill('201906120001');
  await page.locator('[data-test=gateways-save]').click();
  await expect(card.locator('[data-test=item-hpj_key]')).toContainText('请先填写APPSECRET');
  await shot('gateway-refused');
  const conf = await shop.admin<Record<string, unknown>>('/api/pay3/get');
  expect(conf.hpj_open).not.toBe(true);
});

test('the 开始收款 checklist leads to a working Epay channel', async ({ page, shop, shot }) => {
  const gateway = await FakeEpay.start();
  try {
    await loginAsOwner(page, shop);
    const checklist = page.locator('[data-test=payment-checklist]');
    await expect(checklist).toBeVisible();
    await expect(checklist.locator('[data-test=setup-balance]')).toContainText('立即可用');
    await expect(checklist.locator('[data-test=setup-code-pay]')).toContainText('绑定手机');
    await shot('checklist');

    await checklist.locator('[data-test=setup-epay]').getByRole('button').click();
    await expect(page.getByRole('heading', { name: '易支付通道', exact: true })).toBeVisible();

    // Switched on without its merchant key: refused, the key field says so, nothing is added.
    await page.locator('[data-test=epay-add]').click();
    const dialog = page.getByRole('dialog', { name: '添加易支付通道' });
    await dialog.locator(field('field-name')).fill('测试易支付');
    await dialog.locator(field('field-url')).fill(gateway.url);
    await dialog.locator(field('field-pid')).fill(gateway.pid);
    await dialog.locator('[data-test=dialog-save]').click();
    await expect(dialog.locator('[data-test=item-keys]')).toContainText('请先填写商户密钥');
    await shot('epay-refused');
    await expect(page.locator('[data-test=epay-list] tr', { hasText: '测试易支付' })).toHaveCount(0);

    await dialog.locator(field('field-keys')).fill(gateway.key);
    await dialog.locator('[data-test=dialog-save]').click();
    await expect(dialog).toBeHidden();
    const row = page.locator('[data-test=epay-list] tr', { hasText: '测试易支付' });
    await expect(row).toContainText('是');

    // 测试 starts a ¥0.01 order through the channel and shows the way to the gateway's page.
    await row.locator('[data-test=epay-test]').click();
    const result = page.locator('[data-test=channel-test-result]');
    await expect(result).toContainText('通道可用');
    await shot('epay-test');
    const popup = page.waitForEvent('popup');
    await page.locator('[data-test=channel-test-open]').click();
    const cashier = await popup;
    await expect(cashier.getByRole('heading', { name: '测试收银台' })).toBeVisible();
    await expect(cashier.getByText('¥0.01')).toBeVisible();
    await cashier.close();

    // With a working channel the checklist is gone.
    await page.goto(`${shop.url}/admin/index.html#/dashboard`);
    await expect(page.getByRole('heading', { name: '仪表盘' })).toBeVisible();
    await expect(page.locator('[data-test=figures]')).toBeVisible();
    await expect(checklist).toHaveCount(0);
  } finally {
    await gateway.stop();
  }
});
