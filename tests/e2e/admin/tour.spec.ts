import { test, expect } from '../support/fixtures';
import { loginAsOwner } from '../support/admin';

// Every page of the back end opens and settles (loaded, empty or error
// state), with a screenshot each.
const PAGES: [string, string][] = [
  ['/dashboard', '仪表盘'],
  ['/goods', '商品管理'],
  ['/goods/edit', '添加商品'],
  ['/categories', '商品分类'],
  ['/keys', '卡密库存'],
  ['/deliveries', '出卡记录'],
  ['/orders', '订单列表'],
  ['/manual', '手动发货'],
  ['/complaints', '售后处理'],
  ['/unmatched', '未匹配付款'],
  ['/users', '用户管理'],
  ['/grades', '用户等级'],
  ['/invitees', '邀请关系'],
  ['/sub-sites', '分站管理'],
  ['/withdrawals', '提现审核'],
  ['/market-cards', '残卡市场'],
  ['/refill-cards', '充值卡'],
  ['/gateways', '支付接口'],
  ['/epay', '易支付通道'],
  ['/code-pay', '码支付通道'],
  ['/phone', '手机绑定'],
  ['/banners', '幻灯片'],
  ['/news', '新闻公告'],
  ['/pages', '自定义页面'],
  ['/menus', '导航菜单'],
  ['/settings', '网站设置'],
  ['/robot-words', '机器人关键词'],
  ['/robot-accounts', '微信机器人'],
  ['/files', '文件管理'],
  ['/maintenance', '数据清理'],
];

test('every back-end page opens', async ({ page, shop, shot }) => {
  await loginAsOwner(page, shop);
  for (const [route, heading] of PAGES) {
    await page.goto(`${shop.url}/admin/index.html#${route}`);
    await expect(page.getByRole('heading', { name: heading, exact: true })).toBeVisible();
    await expect(page.locator('.el-loading-mask:visible')).toHaveCount(0);
    await shot(route.slice(1).replace(/\//g, '-'));
  }
});
