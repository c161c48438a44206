import { describe, expect, it } from 'vitest';
import { trayNotice } from './tray-notice';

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
