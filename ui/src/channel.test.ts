import { describe, expect, it, vi } from 'vitest';
import { createChannel, type ChannelHost } from './channel';

function desktopHost(answer: (message: any) => string) {
  const posted: any[] = [];
  const win: any = {
    location: { search: '' },
    webkit: {
      messageHandlers: {
        velmora: {
          postMessage: (text: string) => {
            const m = JSON.parse(text);
            posted.push(m);
            return Promise.resolve(answer(m));
          },
        },
      },
    },
  };
  return { host: { window: win, fetch: vi.fn() } as unknown as ChannelHost, win, posted };
}

describe('the channel in the desktop window', () => {
  it('sends commands and shell operations and reads both kinds of answer', async () => {
    const { host, posted } = desktopHost((m) =>
      m.command === 'save_profiles' ? '{"error":"Profile name is required"}' : JSON.stringify({ ok: m.op ?? m.command }),
    );
    const ch = createChannel(host);
    expect(ch.transport).toBe('desktop');
    await expect(ch.invoke('get_profiles')).resolves.toBe('get_profiles');
    await expect(ch.invoke('save_profiles', { profiles: [] })).rejects.toBe('Profile name is required');
    await ch.setBackgroundColor([14, 17, 23]);
    await ch.setWindowAppearance('system');
    await expect(ch.appVersion()).resolves.toBe('app.version');
    expect(posted).toEqual([
      { kind: 'invoke', command: 'get_profiles', args: {} },
      { kind: 'invoke', command: 'save_profiles', args: { profiles: [] } },
      { kind: 'shell', op: 'window.set_background_color', args: { rgb: [14, 17, 23] } },
      { kind: 'shell', op: 'window.set_appearance', args: { appearance: 'system' } },
      { kind: 'shell', op: 'app.version', args: {} },
    ]);
  });

  it('takes each answer written into the page once, and removes the block', async () => {
    const { host, win, posted } = desktopHost((m) => JSON.stringify({ ok: `asked ${m.command}` }));
    const block = {
      textContent: JSON.stringify({ get_profiles: { ok: [{ id: 'a' }] }, get_settings: { error: 'unreadable' } }),
      remove: vi.fn(),
    };
    win.document = { getElementById: (id: string) => (id === 'velmora-first' ? block : null) };
    const ch = createChannel(host);
    expect(block.remove).toHaveBeenCalled();
    expect(ch.firstAnswer('get_profiles')).toEqual({ ok: [{ id: 'a' }] });
    expect(ch.firstAnswer('get_settings')).toEqual({ error: 'unreadable' });
    // Taken once: later questions go to the core.
    expect(ch.firstAnswer('get_profiles')).toBeUndefined();
    expect(ch.firstAnswer('get_active_profile')).toBeUndefined();
    await expect(ch.invoke('get_profiles')).resolves.toBe('asked get_profiles');
    expect(posted).toHaveLength(1);

    // An unreadable block is as good as none.
    block.textContent = '{"get_profiles":';
    expect(createChannel(host).firstAnswer('get_profiles')).toBeUndefined();
  });

  it('rejects with a text when the answer is not one', async () => {
    const { host } = desktopHost(() => 'not json');
    await expect(createChannel(host).invoke('get_settings')).rejects.toBe('Malformed answer from the core');
  });

  it('hands events to their listeners until they stop listening', () => {
    const { host, win } = desktopHost(() => '{"ok":null}');
    const ch = createChannel(host);
    const toast = vi.fn();
    const other = vi.fn();
    const stop = ch.listen('tray-toast', toast);
    ch.listen('profile-activated', other);
    win.__VELMORA__.dispatch({ event: 'tray-toast', payload: 'Switched to Work' });
    stop();
    win.__VELMORA__.dispatch({ event: 'tray-toast', payload: 'again' });
    expect(toast.mock.calls).toEqual([['Switched to Work']]);
    expect(other).not.toHaveBeenCalled();
  });

  it('keeps events that come before anyone listens for them for the first listener', async () => {
    const { host, win } = desktopHost(() => '{"ok":null}');
    const ch = createChannel(host);
    win.__VELMORA__.dispatch({ event: 'quick-switch', payload: null });
    win.__VELMORA__.dispatch({ event: 'tray-toast', payload: 'one' });
    win.__VELMORA__.dispatch({ event: 'tray-toast', payload: 'two' });
    const toast = vi.fn();
    const second = vi.fn();
    ch.listen('tray-toast', toast);
    ch.listen('tray-toast', second);
    await Promise.resolve();
    expect(toast.mock.calls).toEqual([['one'], ['two']]);
    expect(second).not.toHaveBeenCalled();
    // Once the page has listened, an event nobody listens for any more is not kept.
    const quick = vi.fn();
    ch.listen('quick-switch', quick)();
    win.__VELMORA__.dispatch({ event: 'quick-switch', payload: 'late' });
    await Promise.resolve();
    expect(quick).not.toHaveBeenCalled();
  });
});

describe('the channel through the development server', () => {
  it('posts to /ipc with the token from the address and listens on /events', async () => {
    const fetch = vi.fn(async (_url: string, _init: RequestInit) => new Response('{"ok":[1]}'));
    const sources: any[] = [];
    class FakeEventSource {
      onmessage: ((e: { data: string }) => void) | null = null;
      constructor(public url: string) {
        sources.push(this);
      }
    }
    const ch = createChannel({
      window: { location: { search: '?token=abc123' } } as unknown as Window,
      fetch: fetch as unknown as typeof globalThis.fetch,
      EventSource: FakeEventSource as unknown as typeof EventSource,
    });
    expect(ch.transport).toBe('dev-server');
    await expect(ch.invoke('get_profiles')).resolves.toEqual([1]);
    const [url, init] = fetch.mock.calls[0]!;
    expect(url).toBe('/ipc');
    expect(init.method).toBe('POST');
    expect((init.headers as Record<string, string>)['X-Velmora-Token']).toBe('abc123');
    expect(JSON.parse(init.body as string)).toEqual({ kind: 'invoke', command: 'get_profiles', args: {} });

    const handler = vi.fn();
    ch.listen('tray-toast', handler);
    ch.listen('quick-switch', handler);
    expect(sources).toHaveLength(1);
    expect(sources[0].url).toBe('/events?token=abc123');
    sources[0].onmessage({ data: '{"event":"tray-toast","payload":"hi"}' });
    sources[0].onmessage({ data: 'garbage' });
    expect(handler.mock.calls).toEqual([['hi']]);
  });

  it('turns refusals and unreachable servers into texts', async () => {
    const win = { location: { search: '' } } as unknown as Window;
    const refused = createChannel({ window: win, fetch: (async () => new Response('', { status: 403 })) as never });
    await expect(refused.invoke('get_settings')).rejects.toBe('The core refused the request (HTTP 403)');
    const gone = createChannel({
      window: win,
      fetch: (async () => {
        throw new TypeError('Failed to fetch');
      }) as never,
    });
    await expect(gone.invoke('get_settings')).rejects.toBe('Could not reach the Velmora core: Failed to fetch');
  });
});
