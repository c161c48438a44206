// The about dialog's table.

export const FALLBACK_VERSION = '1.1.1';

// The label of a site's link: its host name, without "www.".
export function siteLabel(url: string): string {
  try {
    return new URL(url).hostname.replace(/^www\./, '') || url;
  } catch {
    return url;
  }
}
