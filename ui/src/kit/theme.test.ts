import { readFileSync } from 'node:fs';
import { describe, expect, it, vi } from 'vitest';
import { applyTheme, followSystem, resolveTheme, type ThemeHost } from './theme';

describe('resolveTheme', () => {
  const cases: [unknown, boolean, string][] = [
    ['light', true, 'light'],
    ['dark', false, 'dark'],
    ['system', true, 'dark'],
    ['system', false, 'light'],
    [null, true, 'dark'],
    ['Dark', false, 'light'], // only the exact words count
  ];
  it.each(cases)('%j with the system dark=%s is %s', (setting, dark, expected) => {
    expect(resolveTheme(setting, dark)).toBe(expected);
  });
});

function fakeHost(prefersDark: boolean) {
  const attrs: Record<string, string> = {};
  const stored: Record<string, string> = {};
  const host = {
    root: { setAttribute: (n: string, v: string) => void (attrs[n] = v), style: { colorScheme: '' } },
    storage: () => ({ setItem: (k: string, v: string) => void (stored[k] = v) }),
    prefersDark: () => prefersDark,
    setWindowAppearance: vi.fn(() => Promise.resolve()),
    setBackgroundColor: vi.fn(() => Promise.resolve()),
  } satisfies ThemeHost;
  return { host, attrs, stored };
}

describe('applyTheme', () => {
  it('marks the root with the resolved theme but stores and passes on the setting', () => {
    const { host, attrs, stored } = fakeHost(true);
    expect(applyTheme('system', host)).toBe('dark');
    expect(attrs['data-theme']).toBe('dark');
    expect(host.root.style.colorScheme).toBe('dark');
    expect(stored['vlm-theme']).toBe('system');
    expect(host.setWindowAppearance).toHaveBeenCalledWith('system');
    expect(host.setBackgroundColor).toHaveBeenCalledWith([14, 17, 23]);

    applyTheme('light', host);
    expect(attrs['data-theme']).toBe('light');
    expect(host.setBackgroundColor).toHaveBeenLastCalledWith([238, 241, 244]);
  });

  it('still marks the page when storage and the window refuse', async () => {
    const { host, attrs } = fakeHost(false);
    host.storage = () => {
      throw new Error('storage disabled');
    };
    host.setWindowAppearance.mockImplementation(() => Promise.reject('window gone'));
    host.setBackgroundColor.mockImplementation(() => {
      throw new Error('not loaded');
    });
    expect(applyTheme('dark', host)).toBe('dark');
    expect(attrs['data-theme']).toBe('dark');
    await Promise.resolve(); // an unhandled rejection would fail the run
  });
});

describe('followSystem', () => {
  function fakeMedia() {
    const listeners = new Set<() => void>();
    return {
      addEventListener: (_: 'change', l: () => void) => void listeners.add(l),
      removeEventListener: (_: 'change', l: () => void) => void listeners.delete(l),
      fire: () => listeners.forEach((l) => l()),
      listeners,
    };
  }

  it('applies "system" again at each change until stopped, and watches nothing otherwise', () => {
    const media = fakeMedia();
    const apply = vi.fn();
    const stop = followSystem('system', media, apply);
    media.fire();
    media.fire();
    expect(apply.mock.calls).toEqual([['system'], ['system']]);
    stop();
    media.fire();
    expect(apply).toHaveBeenCalledTimes(2);

    followSystem('dark', media, apply);
    expect(media.listeners.size).toBe(0);
  });
});

describe('the start script', () => {
  const script = readFileSync(new URL('../../public/theme-start.js', import.meta.url), 'utf8');

  function runStart(stored: string | null | Error, prefersDark: boolean | Error) {
    const attrs: Record<string, string> = {};
    const root = { setAttribute: (n: string, v: string) => void (attrs[n] = v), style: { colorScheme: '' } };
    const window = {
      localStorage: {
        getItem: () => {
          if (stored instanceof Error) throw stored;
          return stored;
        },
      },
      matchMedia: () => {
        if (prefersDark instanceof Error) throw prefersDark;
        return { matches: prefersDark };
      },
    };
    new Function('window', 'document', script)(window, { documentElement: root });
    return { theme: attrs['data-theme'], scheme: root.style.colorScheme };
  }

  const cases: [string | null | Error, boolean | Error, string | undefined][] = [
    ['dark', false, 'dark'],
    ['light', true, 'light'],
    ['system', true, 'dark'],
    ['system', false, 'light'],
    [null, true, 'dark'],
    ['garbage', false, 'light'],
    [new Error('denied'), true, 'dark'],
    [null, new Error('no media queries'), undefined],
  ];
  it.each(cases)('stored %s, system dark %s: %s', (stored, dark, expected) => {
    const { theme, scheme } = runStart(stored, dark);
    expect(theme).toBe(expected);
    expect(scheme).toBe(expected ?? '');
  });
});
