import type { Page } from '@playwright/test';

/**
 * Opens a shop page as the given user, as a browser of their own would: no
 * earlier session stays in memory or in the server's login cookie.
 */
export async function signIn(page: Page, base: string, token: string, user: string, path: string): Promise<void> {
  await page.context().clearCookies();
  await page.goto(base + '/#/');
  await page.evaluate(([t, u]) => {
    localStorage.setItem('token', t);
    localStorage.setItem('user', u);
  }, [token, user]);
  await page.goto('about:blank');
  await page.goto(base + path);
}
