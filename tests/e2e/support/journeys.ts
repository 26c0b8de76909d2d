// Set-up helpers for the buyer's journeys: goods with keys, buyers, payment
// channels, a fake Epay gateway and direct edits of the shop's database.
import { execFileSync } from 'node:child_process';
import { createHash } from 'node:crypto';
import { createServer, type IncomingMessage, type Server, type ServerResponse } from 'node:http';
import { join } from 'node:path';
import type { Shop } from './shop';

/** A short tag that keeps names unique across projects sharing one shop. */
export function uniqueTag(): string {
  return Date.now().toString(36).slice(-5) + Math.floor(Math.random() * 1296).toString(36);
}

export async function addKeyGoods(
  shop: Shop,
  goods: { name: string; price: number; keys: string[]; min?: number; max?: number },
): Promise<number> {
  const added = await shop.admin<{ id: number }>('/api/goods/add', {
    name: goods.name,
    price: goods.price,
    type: 1,
    sort: 1,
    min: goods.min ?? 1,
    max: goods.max ?? 10,
    describe: `<p>${goods.name}，付款后自动发货。</p><img src=x onerror="window.__hacked=1">`,
    hide: '<p>如有问题请联系客服。</p>',
  });
  await shop.admin('/api/keys/add', { goods_id: added.id, list: goods.keys });
  return added.id;
}

/** Registers a buyer through the API and returns their token. */
export async function addBuyer(shop: Shop, user: string, password = 'secret123', sid = ''): Promise<string> {
  const reply = await shop.api('/api/user/register', { user, password, qq: '123456', ...(sid ? { sid } : {}) });
  if (reply.code !== 0) throw new Error(`register ${user}: ${reply.message}`);
  return shop.login(user, password);
}

/** Runs SQL on the shop's database file (the server keeps it in WAL mode). */
export function sql(shop: Shop, statement: string): string {
  return execFileSync('sqlite3', ['-cmd', '.timeout 5000', join(shop.dataDir, '数据', 'data.db'), statement], {
    encoding: 'utf8',
  }).trim();
}

function md5(text: string): string {
  return createHash('md5').update(text, 'utf8').digest('hex');
}

/** The Epay sign: MD5 of the non-empty fields in key order, then the key. */
export function epaySign(fields: Record<string, string>, key: string): string {
  const text = Object.keys(fields)
    .filter((k) => k !== 'sign' && k !== 'sign_type' && fields[k] !== '')
    .sort()
    .map((k) => `${k}=${fields[k]}`)
    .join('&');
  return md5(text + key);
}

/**
 * A small Epay gateway on 127.0.0.1: its payment page has a "确认付款" button
 * that sends the signed notification to the shop and returns the buyer, and
 * its order query reports what was paid.
 */
export class FakeEpay {
  readonly pid = '1001';
  readonly key = 'e2eEpayMerchantKey';
  readonly submitted = new Map<string, Record<string, string>>();
  readonly paid = new Map<string, string>();
  private constructor(
    private readonly server: Server,
    readonly url: string,
  ) {}

  static async start(): Promise<FakeEpay> {
    let gateway: FakeEpay | null = null;
    const server = createServer((req, res) => void gateway!.serve(req, res));
    await new Promise<void>((done) => server.listen(0, '127.0.0.1', () => done()));
    const address = server.address();
    const port = typeof address === 'object' && address ? address.port : 0;
    gateway = new FakeEpay(server, `http://127.0.0.1:${port}`);
    return gateway;
  }

  stop(): Promise<void> {
    return new Promise((done) => this.server.close(() => done()));
  }

  private async serve(req: IncomingMessage, res: ServerResponse) {
    const url = new URL(req.url ?? '/', this.url);
    const fields = Object.fromEntries(url.searchParams.entries());
    if (url.pathname === '/submit.php') {
      if (fields.pid !== this.pid || fields.sign !== epaySign(fields, this.key) || !fields.param) {
        res.writeHead(400, { 'content-type': 'text/plain; charset=utf-8' }).end('签名错误');
        return;
      }
      this.submitted.set(fields.param, fields);
      const form = `/pay?param=${encodeURIComponent(fields.param)}`;
      res.writeHead(200, { 'content-type': 'text/html; charset=utf-8' }).end(
        `<!DOCTYPE html><meta charset="utf-8"><title>测试收银台</title><h1>测试收银台</h1>` +
          `<p>${fields.name} ¥${fields.money}</p><form method="post" action="${form}"><button>确认付款</button></form>`,
      );
      return;
    }
    if (url.pathname === '/pay' && req.method === 'POST') {
      const submitted = this.submitted.get(fields.param ?? '');
      if (!submitted) {
        res.writeHead(404).end();
        return;
      }
      const tradeNo = `T${Date.now()}`;
      this.paid.set(submitted.out_trade_no, tradeNo);
      const notice: Record<string, string> = {
        pid: this.pid,
        trade_no: tradeNo,
        out_trade_no: submitted.out_trade_no,
        type: submitted.type,
        name: submitted.name,
        money: submitted.money,
        trade_status: 'TRADE_SUCCESS',
        param: submitted.param,
        sign_type: 'MD5',
      };
      notice.sign = epaySign(notice, this.key);
      const answer = await fetch(`${submitted.notify_url}?${new URLSearchParams(notice)}`).then((r) => r.text());
      if (answer.trim() !== 'success') {
        res.writeHead(500, { 'content-type': 'text/plain; charset=utf-8' }).end(`通知失败：${answer}`);
        return;
      }
      res.writeHead(302, { location: `${submitted.return_url}?out_trade_no=${submitted.out_trade_no}` }).end();
      return;
    }
    if (url.pathname === '/api.php' && fields.act === 'order') {
      const tradeNo = this.paid.get(fields.out_trade_no ?? '');
      const body = tradeNo
        ? { code: 1, msg: '查询订单号成功！', trade_no: tradeNo, out_trade_no: fields.out_trade_no, status: 1 }
        : { code: -1, msg: '订单号不存在' };
      res.writeHead(200, { 'content-type': 'application/json' }).end(JSON.stringify(body));
      return;
    }
    res.writeHead(404).end();
  }
}

/** Adds an open Epay channel that sends buyers to the fake gateway; returns its pay type. */
export async function addEpayChannel(shop: Shop, gateway: FakeEpay, name = '易支付'): Promise<number> {
  const added = await shop.admin<{ id: number }>('/api/Epay/add', {
    name,
    url: gateway.url,
    pid: gateway.pid,
    keys: gateway.key,
    type: 'alipay',
    images: '/image/pay/balance.png',
    open: 1,
  });
  return 20000 + Number(added.id);
}

/** The owner's phone: a heartbeat, and a report of money received. */
export class Phone {
  constructor(
    private readonly shop: Shop,
    private readonly key: string,
  ) {}

  static async pair(shop: Shop): Promise<Phone> {
    const code = await shop.admin<{ key: string }>('/api/Kelpay/getcode');
    const phone = new Phone(shop, code.key);
    await phone.beat();
    return phone;
  }

  // The heartbeat counts only with the bind key.
  async beat(): Promise<void> {
    const reply = await this.shop.api('/api/Kelpay/band', { key: this.key });
    if (reply.message !== 'true') throw new Error(`heartbeat refused: ${JSON.stringify(reply)}`);
  }

  async report(packages: string, yuan: string) {
    return this.shop.api('/api/Kelpay/pay', { key: this.key, packages, money: yuan });
  }
}
