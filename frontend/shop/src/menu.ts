import type { MenuItem } from './api/content';

export interface MenuLink {
  title: string;
  to?: string;
  href?: string;
}

// System menus carry the number of a built-in page; only the pages this shop
// has are linked.
const systemPages: Record<string, string> = { '0': '/', '112': '/order', '6': '/news' };

export function menuLink(item: MenuItem): MenuLink | null {
  const data = String(item.data ?? '').trim();
  switch (Number(item.type)) {
    case 1:
      return systemPages[data] ? { title: item.title, to: systemPages[data] } : null;
    case 2:
      return data ? { title: item.title, to: `/page/${data}` } : null;
    case 3:
      if (data.startsWith('/#/')) return { title: item.title, to: data.slice(2) };
      return data ? { title: item.title, href: data } : null;
    case 4:
      return /^https?:\/\//i.test(data) ? { title: item.title, href: data } : null;
    case 5:
      return data ? { title: item.title, href: `tencent://message/?uin=${encodeURIComponent(data)}` } : null;
    case 6:
      return data ? { title: item.title, href: `https://qm.qq.com/cgi-bin/qm/qr?k=${encodeURIComponent(data)}` } : null;
    default:
      return null;
  }
}

export function flatMenu(list: MenuItem[]): MenuLink[] {
  const out: MenuLink[] = [];
  for (const item of list) {
    const link = menuLink(item);
    if (link) out.push(link);
    for (const child of item.children ?? []) {
      const sub = menuLink(child);
      if (sub) out.push(sub);
    }
  }
  return out;
}
