// Starts the real program on a temporary data folder and a free port, and
// talks to its JSON API the way the pages do.
import { spawn, type ChildProcess } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

export const ADMIN_USER = 'owner519';
export const ADMIN_PASSWORD = process.env.ORVANE_ADMIN_PASSWORD || 'owner519';

export interface ApiReply<T = any> {
  code: number;
  message: string;
  data: T;
}

export function freePort(): Promise<number> {
  return new Promise((done, fail) => {
    const server = createServer();
    server.once('error', fail);
    server.listen(0, '127.0.0.1', () => {
      const address = server.address();
      const port = typeof address === 'object' && address ? address.port : 0;
      server.close(() => done(port));
    });
  });
}

export class Shop {
  readonly url: string;
  private output = '';
  private adminTokenCache = '';

  private constructor(
    private readonly child: ChildProcess,
    readonly port: number,
    readonly dataDir: string,
  ) {
    this.url = `http://127.0.0.1:${port}`;
    child.stdout?.on('data', (chunk) => (this.output += chunk.toString()));
    child.stderr?.on('data', (chunk) => (this.output += chunk.toString()));
  }

  static async start(): Promise<Shop> {
    const binary = resolve(process.env.ORVANE_BIN || fileURLToPath(new URL('../../../build/orvane', import.meta.url)));
    const dataDir = mkdtempSync(join(tmpdir(), 'orvane-e2e-'));
    const port = await freePort();
    const child = spawn(binary, ['--headless', '--port', String(port), '--data', dataDir], {
      stdio: ['pipe', 'pipe', 'pipe'],
    });
    const shop = new Shop(child, port, dataDir);
    const deadline = Date.now() + 60_000;
    while (Date.now() < deadline) {
      if (child.exitCode !== null) break;
      try {
        const reply = await fetch(shop.url + '/');
        if (reply.status === 200) return shop;
      } catch {
        // not listening yet
      }
      await new Promise((r) => setTimeout(r, 200));
    }
    await shop.stop();
    throw new Error(`the shop did not start (${binary}):\n${shop.output}`);
  }

  logs(): string {
    return this.output;
  }

  async stop(): Promise<void> {
    if (this.child.exitCode === null) {
      const exited = new Promise((r) => this.child.once('exit', r));
      this.child.stdin?.write('quit\n');
      const timer = setTimeout(() => this.child.kill('SIGKILL'), 10_000);
      await exited;
      clearTimeout(timer);
    }
    rmSync(this.dataDir, { recursive: true, force: true });
  }

  /** POSTs params as JSON to an API route; the token goes in the "token" header. */
  async api<T = any>(path: string, params: Record<string, unknown> = {}, token = ''): Promise<ApiReply<T>> {
    const headers: Record<string, string> = { 'content-type': 'application/json' };
    if (token) headers.token = token;
    const reply = await fetch(this.url + path, { method: 'POST', headers, body: JSON.stringify(params) });
    const text = await reply.text();
    try {
      return JSON.parse(text) as ApiReply<T>;
    } catch {
      throw new Error(`${path} answered ${reply.status} with no JSON: ${text.slice(0, 200)}`);
    }
  }

  async login(user: string, password: string, admin = false): Promise<string> {
    const reply = await this.api<{ token: string }>('/api/user/login', {
      user,
      password,
      ...(admin ? { type: 'admin' } : {}),
    });
    if (reply.code !== 0) throw new Error(`login of ${user} failed: ${reply.message}`);
    return reply.data.token;
  }

  async adminToken(): Promise<string> {
    if (!this.adminTokenCache) this.adminTokenCache = await this.login(ADMIN_USER, ADMIN_PASSWORD, true);
    return this.adminTokenCache;
  }

  /** Calls an administrator route and fails loudly when it does not answer code 0. */
  async admin<T = any>(path: string, params: Record<string, unknown> = {}): Promise<T> {
    let reply = await this.api<T>(path, params, await this.adminToken());
    if (reply.code === 2001 || reply.code === 2003) {
      // A log-in through the page replaced the owner's earlier token.
      this.adminTokenCache = '';
      reply = await this.api<T>(path, params, await this.adminToken());
    }
    if (reply.code !== 0) throw new Error(`${path} failed: ${reply.code} ${reply.message}`);
    return reply.data;
  }
}
