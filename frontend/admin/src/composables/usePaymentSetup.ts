import { computed, reactive } from 'vue';
import { codePayApi, epayApi, payConfApi } from '@/api/payments';
import { truthy } from '@/util/format';

export interface SetupStep {
  key: string;
  title: string;
  text: string;
  path: string;
  link: string;
  done: boolean;
}

const GATEWAY_SWITCHES = ['hpj_open', 'zfb_open', 'feiyun_wx_open', 'feiyun_zfb_open', 'feiyun_qq_open'];

/**
 * Which ways of taking money work on this shop, for the dashboard's
 * "开始收款" checklist. Balance and refill cards need nothing; every outside
 * channel needs the owner's merchant account or phone.
 */
export function usePaymentSetup() {
  const state = reactive({ loaded: false, gateway: false, epay: false, codePay: false, phone: false });

  async function load() {
    const [conf, epay, codePay, phone] = await Promise.allSettled([
      payConfApi.get(),
      epayApi.list(),
      codePayApi.list(),
      codePayApi.phoneOnline(),
    ]);
    state.gateway = conf.status === 'fulfilled' && GATEWAY_SWITCHES.some((key) => truthy(conf.value[key]));
    state.epay = epay.status === 'fulfilled' && (epay.value.list ?? []).some((row) => truthy(row.open));
    state.codePay = codePay.status === 'fulfilled' && (codePay.value.list ?? []).some((row) => truthy(row.open));
    state.phone = phone.status === 'fulfilled' && phone.value.heart === true;
    state.loaded = true;
  }

  const working = computed(() => state.gateway || state.epay || (state.codePay && state.phone));
  const steps = computed<SetupStep[]>(() => [
    {
      key: 'balance',
      title: '余额支付与充值卡',
      text: '无需设置，立即可用：登录的买家用余额付款，也可用充值卡充值。',
      path: '/refill-cards',
      link: '生成充值卡',
      done: true,
    },
    {
      key: 'gateway',
      title: '在线支付接口',
      text: '虎皮椒、支付宝当面付或飞云需先开通商户账号，填写 APPID 与密钥后启用。',
      path: '/gateways',
      link: '设置支付接口',
      done: state.gateway,
    },
    {
      key: 'epay',
      title: '易支付',
      text: '填写易支付站点给你的接口地址、商户ID和商户密钥，保存后启用并点“测试”。',
      path: '/epay',
      link: '添加易支付通道',
      done: state.epay,
    },
    {
      key: 'code-pay',
      title: '码支付',
      text: '需要一部绑定的手机监听到账通知：先绑定手机，再添加收款码通道。',
      path: state.phone ? '/code-pay' : '/phone',
      link: state.phone ? '添加码支付通道' : '绑定手机',
      done: state.codePay && state.phone,
    },
  ]);

  void load();
  return { state, working, steps, load };
}
