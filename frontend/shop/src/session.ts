// The buyer's login token, kept in local storage beside the admin pages'.
import { reactive } from 'vue';

const TOKEN = 'token';
const USER = 'user';
const GUEST_ORDERS = 'shop.guest_orders';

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

export function rememberGuestOrder(orderId: string): void {
  const list = [orderId, ...guestOrders().filter((x) => x !== orderId)].slice(0, 20);
  localStorage.setItem(GUEST_ORDERS, JSON.stringify(list));
}
