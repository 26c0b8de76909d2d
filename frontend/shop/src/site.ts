// The site map the server fills into the page template ("/"): title, logo,
// contact numbers, the announcement and the banners.
export interface Banner {
  id?: number;
  image: string;
  url: string;
  title?: string;
}

export interface SiteMap {
  title: string;
  logo: string;
  domain: string;
  qq: string;
  qq_group: string;
  qq_group_link: string;
  copyright: string;
  news: string;
  banner: Banner[];
}

// An unfilled placeholder (the page opened outside the server) reads as empty.
function filled(text: string | null | undefined): string {
  const value = (text ?? '').trim();
  return /^\{\{\w+\}\}$/.test(value) ? '' : value;
}

function readBanners(): Banner[] {
  const text = filled(document.getElementById('site-banner')?.textContent);
  if (!text) return [];
  try {
    const list = JSON.parse(text);
    return Array.isArray(list) ? list.filter((b) => b && typeof b.image === 'string' && b.image) : [];
  } catch {
    return [];
  }
}

export function readSiteMap(): SiteMap {
  const holder = document.getElementById('site-map') as HTMLTemplateElement | null;
  const value = (key: string, html = false): string => {
    const node = holder?.content.querySelector(`[data-key="${key}"]`);
    return filled(html ? node?.innerHTML : node?.textContent);
  };
  return {
    title: value('title') || '发卡商城',
    logo: value('logo'),
    domain: value('domain'),
    qq: value('qq'),
    qq_group: value('qq_group'),
    qq_group_link: value('qq_group_link'),
    copyright: value('copyright'),
    news: value('news', true),
    banner: readBanners(),
  };
}

export const site: SiteMap = readSiteMap();

/** "<page> - <shop>", or the shop's title alone. */
export function setPageTitle(page: string): void {
  document.title = page ? `${page} - ${site.title}` : site.title;
}
