import { keyList } from '@/util/format';
import type { Column, Field, Option } from '@/util/describe';

export const GOODS_TYPES: Option[] = [
  { value: 1, label: '虚拟卡密(邀请码/激活码等)' },
  { value: 2, label: '固定内容(网盘链接/活动网址等)' },
  { value: 3, label: 'API接口(支持POST/GET提交)' },
  { value: 5, label: '手动发货(实物商品/手动充值等)' },
];

export const GOODS_TYPE_TAGS = {
  1: { label: '卡密', tone: 'primary' as const },
  2: { label: '固定内容', tone: 'success' as const },
  3: { label: 'API', tone: 'warning' as const },
  4: { label: '串货', tone: 'info' as const },
  5: { label: '手动发货', tone: 'danger' as const },
};

export const goodsColumns: Column[] = [
  { prop: 'id', label: 'ID', width: 70 },
  { prop: 'image', label: '图片', kind: 'image', width: 70 },
  { prop: 'name', label: '商品名', minWidth: 200 },
  { prop: 'type', label: '类型', kind: 'tag', tags: GOODS_TYPE_TAGS, width: 100 },
  { prop: 'price', label: '价格', kind: 'money', width: 100 },
  { prop: 'stock', label: '库存', width: 80, format: (row) => (Number(row.stock) >= 999 && Number(row.type) > 1 ? '不限' : String(row.stock)) },
  { prop: 'sales', label: '销量', width: 80 },
  { prop: 'free_grade', label: '免费等级', width: 100 },
  { prop: 'g_order', label: '排序', width: 70 },
  { prop: 'sold_out', label: '状态', width: 90, format: (row) => (row.sold_out === true || row.sold_out === 1 ? '已下架' : '销售中') },
];

export const GOODS_SORTS = [
  { value: 'id', label: '按ID' },
  { value: 'price', label: '按价格' },
  { value: 'sales', label: '按销量' },
  { value: 'stock', label: '按库存' },
  { value: 'g_order', label: '按排序值' },
];

export const sortColumns: Column[] = [
  { prop: 'id', label: 'ID', width: 70 },
  { prop: 'name', label: '分类名', minWidth: 160 },
  { prop: 'icon', label: '图标', width: 160 },
  { prop: 'color', label: '颜色', width: 120, slot: true },
  { prop: 's_order', label: '排序', width: 90 },
];

export const sortFields: Field[] = [
  { prop: 'name', label: '分类名', required: true },
  { prop: 'icon', label: '图标', kind: 'icon', required: true, help: '从列表中选择，或输入图标的类名' },
  { prop: 'color', label: '颜色', kind: 'color', required: true },
  { prop: 's_order', label: '排序', kind: 'number', help: '从小到大排列，0 在最前' },
];

export const keyColumns: Column[] = [
  { prop: 'id', label: 'ID', width: 80 },
  { prop: 'keys', label: '卡密', kind: 'mono', minWidth: 260 },
  { prop: 'goods_name', label: '所属商品', minWidth: 160 },
  { prop: 'time', label: '导入时间', kind: 'time', width: 170 },
];

export const deliveryColumns: Column[] = [
  { prop: 'id', label: 'ID', width: 70 },
  { prop: 'order_id', label: '订单号', kind: 'mono', minWidth: 200 },
  { prop: 'goods_name', label: '商品', minWidth: 140 },
  { prop: 'keys', label: '发出的卡密', minWidth: 220, format: (row) => {
      const keys = keyList(row.keys);
      return keys.length ? `${keys.length} 张：${keys.join('，')}` : '无';
    } },
  { prop: 'user_name', label: '买家', width: 110 },
  { prop: 'user_info', label: '联系方式', width: 140 },
  { prop: 'time', label: '时间', kind: 'time', width: 170 },
];

const isType =
  (...types: number[]) =>
  (model: Record<string, unknown>) =>
    types.includes(Number(model.type));

/** The goods form, in the order the page shows it; sort and free grade get their options from the page. */
export function goodsFields(sorts: () => Option[], grades: () => Option[]): Field[] {
  return [
    { prop: 'name', label: '商品名', required: true },
    { prop: 'sort', label: '分类', kind: 'select', options: sorts, required: true },
    { prop: 'type', label: '发货方式', kind: 'select', options: GOODS_TYPES, required: true },
    { prop: 'price', label: '售价（元）', kind: 'money', min: 0.01, required: true },
    { prop: 'price_cost', label: '成本价（元）', kind: 'money', help: '只用于记账，不影响售价' },
    { prop: 'price_agency', label: '免费领取等级', kind: 'select', options: grades, help: '该等级及以上的用户可免费领取' },
    { prop: 'image', label: '商品图片', kind: 'image', thumb: true },
    { prop: 'min', label: '最少购买', kind: 'number', help: '0 表示不限' },
    { prop: 'max', label: '最多购买', kind: 'number', help: '0 表示不限' },
    { prop: 'g_order', label: '排序', kind: 'number', help: '从小到大排列' },
    { prop: 'keys', label: '固定发货内容', kind: 'textarea', when: isType(2), required: true, help: '每位买家都收到这段内容' },
    { prop: 'api_url', label: '接口地址', when: isType(3), required: true, placeholder: 'https://' },
    {
      prop: 'api_type',
      label: '提交方式',
      kind: 'select',
      when: isType(3),
      options: [
        { value: 'get', label: 'GET' },
        { value: 'post', label: 'POST 表单' },
        { value: 'post-json', label: 'POST JSON' },
      ],
    },
    { prop: 'api_data', label: '提交内容', kind: 'textarea', when: isType(3) },
    { prop: 'api_parameter', label: '买家填写项', when: isType(3, 5), placeholder: '账号,密码', help: '下单时买家要填的项目，用英文逗号分隔' },
    { prop: 'news', label: '商品通知', kind: 'textarea', help: '打开商品页时显示，留空不显示' },
    { prop: 'describe', label: '商品描述', kind: 'rich' },
    { prop: 'hide', label: '售后内容', kind: 'rich', help: '买家付款后才能看到，例如使用说明' },
    { prop: 'sold_out', label: '下架', kind: 'switch' },
  ];
}

export function blankGoods(): Record<string, unknown> {
  return {
    id: 0,
    name: '',
    sort: 1,
    type: 1,
    price: 100,
    price_cost: 0,
    price_agency: 0,
    image: '',
    min: 1,
    max: 500,
    g_order: 0,
    keys: '',
    api_url: '',
    api_type: 'get',
    api_data: '',
    api_parameter: '',
    news: '',
    describe: '',
    hide: '',
    sold_out: false,
  };
}
