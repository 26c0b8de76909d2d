-- Seed rows. The build replaces the administrator's password by a hash.
BEGIN;

INSERT INTO user (id, superior_id, name, password, money, money_frozen, money_exp, qq, wechat, phone, openid, mail, grade,
                  code_wx, code_ali, tixian_wx, tixian_ali, keys, avatar)
VALUES (1, 0, 'owner519', 'owner519', 0, 0, 0, '', '', '', '', '', 1, '', '', '', '', NULL, NULL);

INSERT INTO grade (id, name, money, price, discount, rebate1, rebate2) VALUES
    (1, '普通用户', 0, 0, 100, 10, 5),
    (2, '黄金用户', 1000, 0, 95, 15, 10),
    (3, '铂金用户', 10000, 2000, 90, 20, 15),
    (4, '钻石用户', 50000, 5000, 85, 20, 15);

INSERT INTO sort (id, name, icon, color, s_order, time) VALUES
    (1, '默认分类', 'fa-shopping-bag', '#409eff', 0, 1735689600),
    (2, '会员激活码', 'fa-diamond', '#e6a23c', 1, 1735689600),
    (3, '充值代办', 'fa-credit-card', '#05b603', 2, 1735689600);

INSERT INTO menu (id, p_id, _order, type, title, data, hide) VALUES
    (1, 0, 1, 1, '首页', '0', 0),
    (2, 0, 10, 1, '订单查询', '112', 0),
    (3, 0, 20, 1, '残卡交易', '4', 0),
    (4, 0, 30, 1, '福利网盘', '5', 0),
    (5, 0, 40, 1, '公告', '6', 0);

-- Demo catalogue: two goods of each delivery type the back end offers.
INSERT INTO goods (id, sort, name, price, price_agency, price_cost, stock, sales, describe, image, type, hide,
                   api_url, api_type, api_data, api_parameter, g_order, news, sold_out, min, max, time, keys) VALUES
    (1, 2, '视频会员月卡激活码', 1990, 0, 1500, 5, 0,
     '<p>激活码自动发货，在会员中心“兑换”处输入即可开通 31 天会员。</p>', '', 1,
     '<p>兑换遇到问题请保留订单号联系客服。</p>', '', '', '', '', 0, '', 0, 1, 10, 1735689600, NULL),
    (2, 2, '音乐会员季卡激活码', 4500, 4, 3800, 4, 0,
     '<p>激活码自动发货，有效期 92 天，不可叠加使用。</p>', '', 1,
     '<p>请在到账后 30 天内兑换。</p>', '', '', '', '', 1, '', 0, 1, 5, 1735689600, NULL),
    (3, 1, '新手教程合集（网盘）', 100, 2, 0, 0, 0,
     '<p>购买后立即显示网盘链接与提取码。</p>', '', 2,
     '', '', '', '', '', 2, '', 0, 1, 1, 1735689600, '链接：https://pan.example.com/s/orvane-demo 提取码：a1b2'),
    (4, 1, '店铺会员群入群链接', 500, 3, 0, 0, 0,
     '<p>付款后显示入群链接，群内不定期发放优惠券。</p>', '', 2,
     '', '', '', '', '', 3, '', 0, 1, 1, 1735689600, '入群链接：https://group.example.com/join/orvane'),
    (5, 3, '游戏点券自动充值（API）', 1000, 0, 950, 0, 0,
     '<p>填写游戏账号，由接口自动充值 100 点券。</p>', '', 3,
     '', 'https://api.example.com/recharge?account=<游戏账号>&amount=100', 'get', '', '游戏账号', 4,
     '<p>接口对接中，暂停销售。</p>', 1, 1, 20, 1735689600, NULL),
    (6, 3, '话费快充 50 元（API）', 4980, 0, 4900, 0, 0,
     '<p>填写手机号，由接口自动到账。</p>', '', 3,
     '', 'https://api.example.com/phone', 'post-json', '{"phone":"<手机号>","amount":50}', '手机号', 5,
     '<p>接口对接中，暂停销售。</p>', 1, 1, 5, 1735689600, NULL),
    (7, 3, '代充游戏月卡（人工）', 3000, 0, 2800, 0, 0,
     '<p>人工代充，一般 30 分钟内完成，请正确填写区服与角色名。</p>', '', 5,
     '', '', '', '', '游戏区服,角色名,联系QQ', 6, '', 0, 1, 3, 1735689600, NULL),
    (8, 3, '实体周边手办（人工发货）', 12800, 0, 9000, 0, 0,
     '<p>现货，付款后 48 小时内发出，请填写收货信息。</p>', '', 5,
     '', '', '', '', '收货人,手机号,收货地址', 7, '', 0, 1, 2, 1735689600, NULL);

INSERT INTO keys (goods_id, keys, time) VALUES
    (1, 'VIDM-7Q2K-9XHD-41PA', 1735689600),
    (1, 'VIDM-3LW8-KE5R-0ZTN', 1735689600),
    (1, 'VIDM-M6YC-2B7J-8QUF', 1735689600),
    (1, 'VIDM-D4PS-HN91-X5GW', 1735689600),
    (1, 'VIDM-T8VA-5RC3-JLE2', 1735689600),
    (2, 'MUSQ-61BF-Z8KD-3NVR', 1735689600),
    (2, 'MUSQ-P2XH-7WAE-94CM', 1735689600),
    (2, 'MUSQ-Q5JT-0GUL-6YSB', 1735689600),
    (2, 'MUSQ-8CNE-R3FV-K1DZ', 1735689600);

INSERT INTO news (title, contents, time) VALUES
    ('欢迎光临本店', '<p>本店所有卡密均为自动发货，付款后在订单页即可查看。遇到问题请通过右侧 QQ 联系客服。</p>', 1735689600),
    ('购买须知', '<p>虚拟商品一经发货不支持无理由退款；卡密无效请在 24 小时内提交订单号申请售后。</p>', 1735689600);

INSERT INTO banner (b_order, image, url, title) VALUES
    (1, '', 'qq:10000', '联系客服'),
    (2, '', 'group:100000', '加入会员群');

-- Code-pay apps; the owner adds the collection QR codes and opens them.
INSERT INTO pay_app (id, open, code, name, packages, data1, data2, data3, data4, data5, images) VALUES
    (1, 0, '', '支付宝', 'com.eg.android.AlipayGphone', '(\d+\.\d+)元', '成功收款(.*?)元', '向你付款(.*?)元', '', '', ''),
    (2, 0, '', '微信', 'com.tencent.mm', '微信支付收款(.*?)元', '', '', '', '', ''),
    (3, 0, '', 'QQ钱包', 'com.tencent.mobileqq', '支付(.*?)元', '', '', '', '', ''),
    (4, 0, '', '云闪付', 'com.unionpay', '收款(\d+\.\d+)元', '', '', '', '', '');

COMMIT;
