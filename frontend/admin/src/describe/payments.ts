import type { Column, Field } from '@/util/describe';

export interface GatewayGroup {
  title: string;
  note?: string;
  fields: Field[];
  /** The channels of this gateway a test can start: pay type and the switch it needs. */
  tests: { type: number; open: string; name: string }[];
}

/** PayConf, grouped per gateway. Secrets are write-only: shown masked, sent only when typed anew. */
export const GATEWAYS: GatewayGroup[] = [
  {
    title: '虎皮椒',
    tests: [{ type: 2, open: 'hpj_open', name: '虎皮椒' }],
    fields: [
      { prop: 'hpj_open', label: '启用', kind: 'switch' },
      { prop: 'hpj_name', label: '显示名称', placeholder: '微信支付' },
      { prop: 'hpj_appid', label: 'APPID' },
      { prop: 'hpj_key', label: 'APPSECRET', kind: 'secret' },
      { prop: 'hpj_url', label: '接口地址', placeholder: '留空使用默认地址' },
      { prop: 'hpj_images', label: '图标', kind: 'image' },
    ],
  },
  {
    title: '支付宝当面付',
    tests: [{ type: 3, open: 'zfb_open', name: '支付宝当面付' }],
    fields: [
      { prop: 'zfb_open', label: '启用', kind: 'switch' },
      { prop: 'zfb_name', label: '显示名称', placeholder: '支付宝' },
      { prop: 'zfb_appid', label: 'APPID' },
      { prop: 'zfb_private_key', label: '应用私钥', kind: 'secret' },
      { prop: 'zfb_public_key', label: '支付宝公钥', kind: 'textarea', help: '用于验证支付宝的到账通知，必须填写' },
      { prop: 'zfb_url', label: '接口地址', placeholder: '留空使用默认地址' },
      { prop: 'zfb_images', label: '图标', kind: 'image' },
    ],
  },
  {
    title: '飞云码支付',
    tests: [
      { type: 4, open: 'feiyun_wx_open', name: '飞云微信' },
      { type: 5, open: 'feiyun_zfb_open', name: '飞云支付宝' },
      { type: 6, open: 'feiyun_qq_open', name: '飞云QQ' },
    ],
    fields: [
      { prop: 'feiyun_wx_open', label: '微信', kind: 'switch' },
      { prop: 'feiyun_wx_name', label: '微信显示名' },
      { prop: 'feiyun_zfb_open', label: '支付宝', kind: 'switch' },
      { prop: 'feiyun_zfb_name', label: '支付宝显示名' },
      { prop: 'feiyun_qq_open', label: 'QQ钱包', kind: 'switch' },
      { prop: 'feiyun_qq_name', label: 'QQ显示名' },
      { prop: 'feiyun_id', label: '商户ID' },
      { prop: 'feiyun_key', label: '商户密钥', kind: 'secret' },
      { prop: 'feiyun_url', label: '接口地址', placeholder: '留空使用默认地址' },
      { prop: 'feiyun_wx_images', label: '微信图标', kind: 'image' },
      { prop: 'feiyun_zfb_images', label: '支付宝图标', kind: 'image' },
      { prop: 'feiyun_qq_images', label: 'QQ图标', kind: 'image' },
    ],
  },
];

export const epayColumns: Column[] = [
  { prop: 'id', label: 'ID', width: 70 },
  { prop: 'images', label: '图标', kind: 'image', width: 70 },
  { prop: 'name', label: '名称', minWidth: 120 },
  { prop: 'url', label: '接口地址', minWidth: 200 },
  { prop: 'pid', label: '商户ID', width: 110 },
  { prop: 'type', label: '支付类型', width: 100 },
  { prop: 'open', label: '启用', kind: 'bool', width: 80 },
];

export const epayFields: Field[] = [
  { prop: 'name', label: '显示名称', required: true },
  { prop: 'url', label: '接口地址', required: true, placeholder: 'https://pay.example.com' },
  { prop: 'pid', label: '商户ID', required: true },
  { prop: 'keys', label: '商户密钥', kind: 'secret' },
  {
    prop: 'type',
    label: '支付类型',
    kind: 'select',
    options: [
      { value: 'alipay', label: '支付宝 alipay' },
      { value: 'wxpay', label: '微信 wxpay' },
      { value: 'qqpay', label: 'QQ钱包 qqpay' },
    ],
  },
  { prop: 'images', label: '图标', kind: 'image' },
  { prop: 'open', label: '启用', kind: 'switch' },
];

export const codePayColumns: Column[] = [
  { prop: 'id', label: 'ID', width: 70 },
  { prop: 'images', label: '图标', kind: 'image', width: 70 },
  { prop: 'name', label: '名称', minWidth: 120 },
  { prop: 'packages', label: '应用包名', minWidth: 200 },
  { prop: 'code', label: '收款码', kind: 'image', width: 80 },
  { prop: 'open', label: '启用', kind: 'bool', width: 80 },
];

export const codePayFields: Field[] = [
  { prop: 'name', label: '显示名称', required: true },
  { prop: 'packages', label: '应用包名', required: true, placeholder: 'com.eg.android.AlipayGphone' },
  { prop: 'images', label: '图标', kind: 'image' },
  { prop: 'code', label: '收款二维码', kind: 'image' },
  { prop: 'data1', label: '金额规则1', placeholder: '(\\d+\\.\\d+)元', help: '手机端从到账通知中取金额的正则，第一组为金额（元）' },
  { prop: 'data2', label: '金额规则2' },
  { prop: 'data3', label: '金额规则3' },
  { prop: 'data4', label: '金额规则4' },
  { prop: 'data5', label: '金额规则5' },
  { prop: 'open', label: '启用', kind: 'switch' },
];
