import type { Column, Field, Option } from '@/util/describe';

export const userColumns: Column[] = [
  { prop: 'id', label: 'ID', width: 70 },
  { prop: 'name', label: '账号', minWidth: 130 },
  { prop: 'grade_name', label: '等级', width: 100 },
  { prop: 'money', label: '余额', kind: 'money', width: 110 },
  { prop: 'money_frozen', label: '冻结', kind: 'money', width: 100 },
  { prop: 'money_exp', label: '累计消费', kind: 'money', width: 110 },
  { prop: 'qq', label: 'QQ', width: 120 },
  { prop: 'mail', label: '邮箱', minWidth: 160 },
  { prop: 'superior_id', label: '邀请人', width: 80 },
];

export function userFields(grades: () => Option[], adding: () => boolean): Field[] {
  return [
    { prop: 'name', label: '账号', required: true, help: '至少 6 位' },
    { prop: 'password', label: '密码', kind: 'password', required: false, placeholder: '留空则不修改', help: '新建用户时必填，至少 6 位', when: () => true },
    { prop: 'grade', label: '等级', kind: 'select', options: grades },
    { prop: 'qq', label: 'QQ' },
    { prop: 'mail', label: '邮箱' },
    { prop: 'phone', label: '手机' },
    { prop: 'superior_id', label: '邀请人ID', kind: 'number', when: () => adding() },
  ];
}

export const gradeColumns: Column[] = [
  { prop: 'id', label: 'ID', width: 70 },
  { prop: 'name', label: '等级名', minWidth: 120 },
  { prop: 'money', label: '升级消费', kind: 'money', width: 120 },
  { prop: 'price', label: '购买价格', kind: 'money', width: 120 },
  { prop: 'discount', label: '折扣（%）', width: 100 },
  { prop: 'rebate1', label: '一级返利（%）', width: 120 },
  { prop: 'rebate2', label: '二级返利（%）', width: 120 },
];

export const gradeFields: Field[] = [
  { prop: 'name', label: '等级名', required: true },
  { prop: 'money', label: '升级消费（元）', kind: 'money', help: '累计消费达到该金额自动升级' },
  { prop: 'price', label: '购买价格（元）', kind: 'money', help: '直接购买该等级的价格，0 表示不可购买' },
  { prop: 'discount', label: '折扣（%）', kind: 'number', help: '100 为原价，90 为九折' },
  { prop: 'rebate1', label: '一级返利（%）', kind: 'number' },
  { prop: 'rebate2', label: '二级返利（%）', kind: 'number' },
];

export const cardColumns: Column[] = [
  { prop: 'id', label: 'ID', width: 70 },
  { prop: 'keys', label: '卡号', kind: 'mono', minWidth: 280 },
  { prop: 'money', label: '面值', kind: 'money', width: 100 },
  { prop: 'time_new', label: '生成时间', kind: 'time', width: 165 },
  { prop: 'time_out', label: '使用时间', kind: 'time', width: 165 },
  { prop: 'user_id', label: '使用者', width: 90, format: (row) => (row.user_id ? `#${row.user_id}` : '未使用') },
];

export const cardFields: Field[] = [
  { prop: 'word', label: '卡号前缀', placeholder: '可留空', help: '卡号 = 前缀 + 32 位随机字母' },
  { prop: 'money', label: '面值（元）', kind: 'money', min: 0.01, required: true },
  { prop: 'nub', label: '数量', kind: 'number', min: 1, required: true, help: '一次 1–1000 张' },
];

export const CARD_USE: Option[] = [
  { value: 0, label: '全部' },
  { value: 1, label: '未使用' },
  { value: 2, label: '已使用' },
];
