import { test, expect } from '../support/fixtures';
import { uniqueTag } from '../support/journeys';

test.use({ testIdAttribute: 'data-test' });

test('a visitor reads a news item and a custom page', async ({ page, shop, shot }) => {
  const tag = uniqueTag();
  const news = await shop.admin<{ id: number }>('/api/news/add', {
    title: `上新公告${tag}`,
    contents: `<p>本周上新 <b>${tag}</b> 系列。</p><script>window.__hacked=1</script>`,
  });
  const custom = await shop.admin<{ id: number }>('/api/page/add', {
    title: `购买须知${tag}`,
    data: `<h2>售后规则</h2><p>卡密发出后 24 小时内可申请售后。${tag}</p>`,
  });

  await page.goto(shop.url + '/#/news');
  await page.getByRole('link', { name: new RegExp(`上新公告${tag}`) }).click();
  await expect(page).toHaveURL(new RegExp(`#/news/${news.id}$`));
  await expect(page.getByRole('heading', { name: `上新公告${tag}` })).toBeVisible();
  await expect(page.getByText(`本周上新 ${tag} 系列。`)).toBeVisible();
  expect(await page.evaluate(() => (window as unknown as { __hacked?: number }).__hacked)).toBeUndefined();
  await shot('news');

  await page.goto(`${shop.url}/#/page/${custom.id}`);
  await expect(page.getByRole('heading', { name: `购买须知${tag}` })).toBeVisible();
  await expect(page.getByRole('heading', { name: '售后规则' })).toBeVisible();
  await shot('page');

  await page.goto(`${shop.url}/#/page/999999`);
  await expect(page.getByTestId('error')).toContainText('页面不存在或已删除');
});
