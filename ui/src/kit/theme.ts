// The two colour themes: which one a setting means, marking the page with it, and
// keeping the native window in step.
import type { ThemeSetting } from '../types';

export type ResolvedTheme = 'light' | 'dark';

// Kept in local storage only so the first paint, before the core answers, has the right
// colours; the settings file stays the authority. Read by public/theme-start.js too.
export const THEME_STORAGE_KEY = 'vlm-theme';

// The canvas colours, for the native window behind the page.
export const CANVAS_RGB: Record<ResolvedTheme, readonly [number, number, number]> = {
  light: [238, 241, 244],
  dark: [14, 17, 23],
};

export const DARK_QUERY = '(prefers-color-scheme: dark)';

export function themeSetting(value: unknown): ThemeSetting {
  return value === 'light' || value === 'dark' ? value : 'system';
}

export function resolveTheme(setting: unknown, systemPrefersDark: boolean): ResolvedTheme {
  if (setting === 'light' || setting === 'dark') return setting;
  return systemPrefersDark ? 'dark' : 'light';
}

export interface ThemeHost {
  root: { setAttribute(name: string, value: string): void; style: { colorScheme: string } };
  storage(): Pick<Storage, 'setItem'> | null;
  prefersDark(): boolean;
  setWindowAppearance(setting: ThemeSetting): Promise<unknown>;
  setBackgroundColor(rgb: readonly [number, number, number]): Promise<unknown>;
}

// Window calls and storage may fail; the page colours follow the theme regardless.
function ignoring(call: () => Promise<unknown> | unknown) {
  try {
    const r = call();
    if (r instanceof Promise) r.catch(() => {});
  } catch {
    /* ignored on purpose */
  }
}

export function applyTheme(setting: ThemeSetting, host: ThemeHost): ResolvedTheme {
  const resolved = resolveTheme(setting, host.prefersDark());
  host.root.setAttribute('data-theme', resolved);
  host.root.style.colorScheme = resolved;
  ignoring(() => host.storage()?.setItem(THEME_STORAGE_KEY, setting));
  ignoring(() => host.setWindowAppearance(setting));
  ignoring(() => host.setBackgroundColor(CANVAS_RGB[resolved]));
  return resolved;
}

export interface MediaWatch {
  addEventListener(type: 'change', listener: () => void): void;
  removeEventListener(type: 'change', listener: () => void): void;
}

// While the setting is "system", every change of the system preference applies it
// again. Returns the function that ends the watch.
export function followSystem(setting: ThemeSetting, media: MediaWatch | null, apply: (s: ThemeSetting) => void) {
  if (setting !== 'system' || !media) return () => {};
  const changed = () => apply('system');
  media.addEventListener('change', changed);
  return () => media.removeEventListener('change', changed);
}
