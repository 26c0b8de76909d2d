import { test, expect } from '../support/fixtures';
import { loginAsOwner, makeBuyer, openPage } from '../support/admin';
import { signIn } from '../support/signin';

test.use({ testIdAttribute: 'data-test' });

test('a user asks to withdraw part of the balance and the owner approves it', async ({ page, shop, shot }) => {
  const user = await makeBuyer(shop, 50000);

  await signIn(page, shop.url, user.token, user.name, '/#/about/userwithdraw');
  await expect(page.getByTestId('balance')).toHaveText('¥500.00');
  await page.getByTestId('account-ali').locator('input').fill('payee@example.com');
  await page.getByTestId('account-save').click();
  await expect(page.getByText('收款方式已保存')).toBeVisible();

  await page.getByTestId('withdraw-amount').locator('input').fill('200');
  // The fee is shown before anything is sent.
  await expect(page.getByTestId('withdraw-payout')).toHaveText('¥190.00');
  await shot('withdraw-form');
  await page.getByTestId('withdraw-submit').click();
  const confirm = page.getByRole('dialog').filter({ hasText: '确认提现' });
  await expect(confirm).toContainText('实际到账 ¥190.00');
  await confirm.getByRole('button', { name: '确认' }).click();
  await expect(page.getByTestId('withdrawals')).toContainText('处理中');
  await expect(page.getByTestId('balance')).toHaveText('¥300.00');
  await shot('withdraw-requested');

  await loginAsOwner(page, shop);
  await openPage(page, shop, '/withdrawals', '提现审核');
  const list = page.locator('[data-test=withdrawal-list]');
  await expect(list).toContainText('¥200.00');
  await list.locator('[data-test=withdrawal-approve]').first().click();
  const prompt = page.getByRole('dialog', { name: '同意提现' });
  await expect(prompt).toContainText('请转账 ¥190.00');
  await expect(prompt).toContainText('payee@example.com');
  await prompt.locator('input').fill('ALI-TRANSFER-1');
  await shot('owner-approves');
  await prompt.getByRole('button', { name: '确认已转账' }).click();
  await expect(page.getByText('处理成功')).toBeVisible();

  await signIn(page, shop.url, user.token, user.name, '/#/about/userwithdraw');
  await expect(page.getByTestId('withdrawals')).toContainText('已同意');
  await expect(page.getByTestId('withdrawals')).toContainText('ALI-TRANSFER-1');
  await shot('withdraw-approved');
});
