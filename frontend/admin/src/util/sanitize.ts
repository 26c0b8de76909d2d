import DOMPurify from 'dompurify';

/** HTML from the API shown in a page: scripts, handlers and frames removed. */
export function safeHtml(html: unknown): string {
  return DOMPurify.sanitize(String(html ?? ''), { USE_PROFILES: { html: true } });
}
