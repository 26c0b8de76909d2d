import { useGrades } from '@/composables/useGrades';
import type { Field } from '@/util/describe';

/** The grades, for the settings that name one (the settings page loads them). */
const gradeOptions = () => useGrades().options();

export interface SettingsGroup {
  title: string;
  note?: string;
  fields: Field[];
  /** Kept in the store for a feature the shop does not have yet: shown, not editable. */
  unbuilt?: boolean;
}

// Each setting's kind decides what it is sent back as: switches as JSON
// booleans, numbers as numbers, everything else as text.
export const SETTINGS_GROUPS: SettingsGroup[] = [
  {
    title: '基本信息',
    fields: [
      { prop: 'title', label: '网站标题', required: true },
      { prop: 'keywords', label: '关键词', kind: 'textarea' },
      { prop: 'descript', label: '网站描述', kind: 'textarea' },
      { prop: 'logo', label: 'Logo', kind: 'image' },
      { prop: 'domain', label: '网站地址', placeholder: 'https://shop.example.com', help: '邮件中的链接用这个地址' },
      { prop: 'copyright', label: '版权信息' },
      { prop: 'qq', label: '客服QQ' },
      { prop: 'qq_group', label: 'QQ群' },
      { prop: 'qq_group_link', label: 'QQ群链接' },
      { prop: 'news', label: '首页公告', kind: 'rich' },
      { prop: 'info', label: '提示信息', kind: 'textarea' },
      { prop: 'image', label: '背景图片', kind: 'image' },
      { prop: 'js', label: '自定义 JS', kind: 'textarea', help: '直接输入 JS 代码，不要带 script 标签' },
    ],
  },
  {
    title: '访问与下单',
    fields: [
      { prop: 'force_login_access', label: '强制登录', kind: 'switch', help: '开启后游客必须登录才能访问和下单' },
      { prop: 'interception_access', label: '拦截访问', kind: 'switch' },
      { prop: 'shield_main_site', label: '屏蔽主站', kind: 'switch' },
      { prop: 'visitor_max', label: '访问频率上限', kind: 'number', help: '每个访客的请求上限，5 及以下不限制' },
      { prop: 'visitor_unpaid_max', label: '游客未付订单上限', kind: 'number' },
      { prop: 'order_nub_max', label: '单笔最大数量', kind: 'number' },
      { prop: 'docking_retry_delays', label: '对接重试间隔', help: '秒，逗号分隔' },
    ],
  },
  {
    title: '登录与账号',
    note: 'QQ 登录默认关闭：登录结果经第三方中转服务传回，中转服务无法为结果签名，店铺只能凭一次性校验码信任它。确认信任该中转服务后再开启。',
    fields: [
      { prop: 'qq_login', label: 'QQ 登录', kind: 'switch' },
      { prop: 'login_fail_address_max', label: '同一地址失败上限', kind: 'number' },
      { prop: 'login_fail_account_max', label: '同一账号失败上限', kind: 'number' },
      { prop: 'login_fail_minutes', label: '锁定分钟', kind: 'number' },
      { prop: 'password_hash_threads', label: '密码计算线程', kind: 'number' },
      { prop: 'password_hash_queue', label: '密码计算队列', kind: 'number' },
    ],
  },
  {
    title: '邮件',
    fields: [
      { prop: 'mail_smtp', label: 'SMTP 服务器', placeholder: 'smtp.qq.com' },
      {
        prop: 'mail_secure',
        label: '加密方式',
        kind: 'select',
        placeholder: '按端口判断（465 为 SSL，其余 STARTTLS）',
        options: [
          { value: 'ssl', label: 'SSL/TLS（常用端口 465）' },
          { value: 'starttls', label: 'STARTTLS（常用端口 587）' },
          { value: 'none', label: '不加密（端口 25，仅限本机邮件服务器）' },
        ],
      },
      { prop: 'mail_port', label: '端口', kind: 'number', help: '更换加密方式时自动填入常用端口；邮箱服务商另有要求时再改' },
      { prop: 'mail_id', label: '发件账号' },
      { prop: 'mail_password', label: '发件密码', kind: 'secret' },
      { prop: 'mail_template', label: '邮件模板', kind: 'textarea' },
      {
        prop: 'delivery_mail',
        label: '发货邮件',
        kind: 'select',
        options: [
          { value: '1', label: '付款后邮件通知买家' },
          { value: '0', label: '不发送' },
        ],
      },
    ],
  },
  {
    title: '码支付',
    fields: [
      {
        prop: 'kelpay_open',
        label: '码支付',
        kind: 'select',
        options: [
          { value: 'on', label: '开启' },
          { value: 'off', label: '关闭' },
        ],
      },
      { prop: 'kelpay_max', label: '金额浮动范围（元）', kind: 'money', help: '多笔同金额订单同时付款时，用于区分订单的金额浮动上限' },
      { prop: 'kelpay_key', label: '通信密钥', kind: 'secret', help: '在“手机绑定”中重置更安全' },
    ],
  },
  {
    title: '分站、残卡与提现',
    fields: [
      { prop: 'oem_grade', label: '开分站等级', kind: 'select', options: gradeOptions, help: '达到该等级的用户可以开分站' },
      {
        prop: 'oem_type',
        label: '分站模式',
        kind: 'select',
        placeholder: '多域名模式',
        options: [
          { value: 0, label: '多域名：每个分站一个子域名（需泛域名解析到本站）' },
          { value: 1, label: '单域名：同一域名，访客经分站的注册链接进入' },
          { value: 2, label: 'IP：通过 IP 地址访问本站，同单域名' },
        ],
      },
      { prop: 'canka_grade', label: '卖残卡等级', kind: 'select', options: gradeOptions },
      { prop: 'canka_max', label: '每人残卡数量上限', kind: 'number', help: '0 表示不允许出售残卡' },
      { prop: 'canka_poundage', label: '残卡手续费（%）', kind: 'number' },
      { prop: 'tixian_open', label: '开放提现', kind: 'switch' },
      { prop: 'tixian_min', label: '最低提现（元）', kind: 'money' },
      { prop: 'tixian_max', label: '最高提现（元）', kind: 'money' },
      { prop: 'tixian_poundage', label: '提现手续费（%）', kind: 'number' },
      { prop: 'tixian_news', label: '提现说明', kind: 'textarea' },
    ],
  },
  {
    title: '未上线',
    unbuilt: true,
    note: '以下功能尚未上线，设置项先保留在这里，修改不会生效。',
    fields: [
      { prop: 'banner_disable', label: '关闭幻灯片', kind: 'switch' },
      { prop: 'wx_AppID', label: '公众号 AppID', kind: 'secret' },
      { prop: 'wx_AppSecret', label: '公众号 AppSecret', kind: 'secret' },
      { prop: 'wx_Token', label: '公众号 Token', kind: 'secret' },
      { prop: 'client_ip', label: '公众号客户端IP' },
      { prop: 'client_url', label: '公众号客户端地址' },
    ],
  },
];

/** Keys the store carries that are not settings (oemm_type: an old misspelling of oem_type). */
export const NOT_SETTINGS = ['code', 'message', 'oemm_type'];
