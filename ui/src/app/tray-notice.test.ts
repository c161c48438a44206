import { describe, expect, it } from 'vitest';
import { askLatest, trayNotice } from './tray-notice';

describe('trayNotice', () => {
  const why = 'there is no D-Bus session bus';
  it.each([
    [{ trayEnabled: true, runInBackground: true }, null, null],
    [{ trayEnabled: true, runInBackground: true }, why, `The tray icon cannot be shown: ${why}. Closing the window ends Velmora.`],
    [{ trayEnabled: false, runInBackground: true }, why, expect.stringContaining(why)],
    [{ trayEnabled: false, runInBackground: false }, why, null],
  ])('%o with %s', (settings, missing, expected) => {
    expect(trayNotice(settings, missing)).toEqual(expected);
  });
});

describe('askLatest', () => {
  // Answers that the test settles by hand, in any order.
  function pending() {
    const calls: { resolve(v: string | null): void; reject(e: unknown): void }[] = [];
    const ask = () => new Promise<string | null>((resolve, reject) => calls.push({ resolve, reject }));
    return { calls, ask };
  }
  const settle = () => new Promise((r) => setTimeout(r, 0));

  it('keeps the latest asking when an older answer comes last', async () => {
    const { calls, ask } = pending();
    const used: (string | null)[] = [];
    const again = askLatest(ask, (a) => used.push(a));
    again(); // the panel is gone
    again(); // it came back: asked anew
    calls[1]!.resolve(null);
    calls[0]!.resolve('no StatusNotifierWatcher');
    await settle();
    expect(used).toEqual([null]);
  });

  it('uses every answer asked in turn, and survives a failed one', async () => {
    const { calls, ask } = pending();
    const used: (string | null)[] = [];
    const again = askLatest(ask, (a) => used.push(a));
    again();
    calls[0]!.reject('unreachable');
    await settle();
    again();
    calls[1]!.resolve('gone');
    await settle();
    again();
    calls[2]!.resolve(null);
    await settle();
    expect(used).toEqual(['gone', null]);
  });
});
