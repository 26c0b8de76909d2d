// The buyer's login token, kept in local storage beside the admin pages'.
import { reactive } from 'vue';

const TOKEN = 'token';
const USER = 'user';
const GUEST_ORDERS = 'shop.guest_orders';
const GUEST_SECRETS = 'shop.guest_order_secrets';

export const session = reactive({
  token: localStorage.getItem(TOKEN) || '',
  user: localStorage.getItem(USER) || '',
  set(token: string, user: string) {
    this.token = token;
    this.user = user;
    localStorage.setItem(TOKEN, token);
    localStorage.setItem(USER, user);
  },
  clear() {
    this.token = '';
    this.user = '';
    localStorage.removeItem(TOKEN);
    localStorage.removeItem(USER);
  },
  get loggedIn(): boolean {
    return this.token !== '';
  },
});

// A visitor's order numbers stay in this browser so the order page can list them.
export function guestOrders(): string[] {
  try {
    const list = JSON.parse(localStorage.getItem(GUEST_ORDERS) || '[]');
    return Array.isArray(list) ? list.filter((x) => typeof x === 'string') : [];
  } catch {
    return [];
  }
}

function guestSecrets(): Record<string, string> {
  try {
    const map = JSON.parse(localStorage.getItem(GUEST_SECRETS) || '{}');
    return map && typeof map === 'object' && !Array.isArray(map) ? map : {};
  } catch {
    return {};
  }
}

// The order secret of a visitor's order (only this browser has it): deleting
// or complaining about the order sends it along.
export function guestOrderSecret(orderId: string): string | undefined {
  const secret = guestSecrets()[orderId];
  return typeof secret === 'string' && secret !== '' ? secret : undefined;
}

export function rememberGuestOrder(orderId: string, secret?: string): void {
  const list = [orderId, ...guestOrders().filter((x) => x !== orderId)].slice(0, 20);
  localStorage.setItem(GUEST_ORDERS, JSON.stringify(list));
  const secrets = guestSecrets();
  if (secret) secrets[orderId] = secret;
  const kept: Record<string, string> = {};
  for (const id of list) if (secrets[id]) kept[id] = secrets[id];
  localStorage.setItem(GUEST_SECRETS, JSON.stringify(kept));
}
