import { describe, expect, test, vi } from 'vitest';
import {
  CheckFailure,
  checkForUpdate,
  decideOffer,
  downloadUrlFor,
  NO_SOURCE_MESSAGE,
  platformFromUserAgent,
  type UpdaterHandle,
} from './check';
import { actionLabel, canDismiss, dialogTexts, startsByItself } from './dialog';
import { isOlder } from './version';

const handle = (version = '1.2.0', body = 'From the manifest'): UpdaterHandle => ({
  rid: 7,
  version,
  currentVersion: '1.1.1',
  date: null,
  body,
  rawJson: {},
});

const decide = (channel: unknown, h: UpdaterHandle | null, current = '1.1.1') =>
  decideOffer(current, channel, h, 'linux', isOlder);

describe('the offer and its consequences', () => {
  test('without a handle an offer is never forced, even under mode "forced"', () => {
    const offer = decide({ version: '1.2.0', update: { mode: 'forced' } }, null);
    expect(offer).toMatchObject({ forced: false, mode: 'forced', recommended: false, updater: null });
  });

  test('a forced mode makes no offer for a version that is up to date and not below the minimum', () => {
    expect(decide({ version: '1.1.1', update: { mode: 'forced', minVersion: '1.0.0' } }, handle('1.1.1'))).toBeNull();
  });

  test('below the minimum with a handle: a required offer even when the version is not newer', () => {
    const offer = decide({ version: 'v1.1.1', update: { mode: 'optional', minVersion: '1.2' } }, handle('1.1.1'));
    expect(offer).toMatchObject({ forced: true, mode: 'forced', latestVersion: '1.1.1' });
  });

  test('below the minimum without a handle and nothing newer: no offer', () => {
    expect(decide({ version: '1.1.1', update: { minVersion: '1.2' } }, null)).toBeNull();
  });

  test('a newer version is offered; recommended only when not forced', () => {
    expect(decide({ version: 'v1.3.0', update: { mode: 'recommended' } }, handle())).toMatchObject({
      latestVersion: '1.3.0',
      forced: false,
      recommended: true,
      mode: 'recommended',
    });
    expect(decide({ version: '1.3.0', update: { mode: 'recommended', minVersion: '2' } }, handle())).toMatchObject({
      forced: true,
      recommended: false,
    });
  });

  test('latest and notes fall back from the channel to the handle to the running version', () => {
    expect(decide(null, handle('v1.4.0'))).toMatchObject({ latestVersion: '1.4.0', notes: 'From the manifest', mode: 'optional' });
    expect(decide({ version: '', notes: '' }, handle('1.4.0', ''))).toMatchObject({ latestVersion: '1.4.0', notes: '' });
    expect(decide({ notes: 'Channel notes' }, null)).toBeNull();
    expect(decide({ version: '1.5', notes: 'Channel notes' }, handle())).toMatchObject({ notes: 'Channel notes' });
  });
});

describe('download link', () => {
  const channel = {
    downloads: { 'darwin-aarch64': { url: 'https://d/mac' }, 'linux-x86_64': { url: '' } },
    latest: { linux: 'https://l/linux', windows: 'https://l/win' },
  };
  test.each([
    ['macos', 'https://d/mac'],
    ['windows', 'https://l/win'],
    ['linux', 'https://l/linux'],
  ] as const)('%s: %s', (platform, url) => {
    expect(downloadUrlFor(channel, platform)).toBe(url);
  });
  test('none without a channel or a link', () => {
    expect(downloadUrlFor(null, 'linux')).toBeNull();
    expect(downloadUrlFor({ latest: { macos: 'https://x' } }, 'linux')).toBeNull();
  });

  test.each([
    ['Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15', 'macos'],
    ['Mozilla/5.0 (Windows NT 10.0; Win64; x64)', 'windows'],
    ['Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15 (KHTML, like Gecko)', 'linux'],
    // "Darwin" holds "win": the order of the tests decides.
    ['MAC darwin', 'macos'],
    ['Darwin', 'windows'],
  ])('platform of %j is %s', (ua, platform) => {
    expect(platformFromUserAgent(ua)).toBe(platform);
  });
});

describe('checkForUpdate', () => {
  const deps = (over: Partial<Parameters<typeof checkForUpdate>[0]> = {}) => ({
    buildInfo: async () => ({ version: 'v1.1.1', channelUrl: 'https://u/velmora/channel.json' }),
    fetchChannel: vi.fn(async () => ({ version: '1.2.0' }) as unknown),
    updaterCheck: async () => null as UpdaterHandle | null,
    log: () => {},
    platform: 'linux' as const,
    ...over,
  });

  test('asks for the channel at the shell\'s address and strips the running version', async () => {
    const d = deps();
    expect(await checkForUpdate(d, isOlder)).toMatchObject({ currentVersion: '1.1.1', latestVersion: '1.2.0' });
    expect(d.fetchChannel).toHaveBeenCalledWith('https://u/velmora/channel.json');
  });

  test.each([
    ['the channel error first', 'Update check failed (500)', 'Updater down', 'Update check failed (500)'],
    ['then the updater error', null, 'Updater down', 'Updater down'],
    ['a null channel and no handle', null, null, NO_SOURCE_MESSAGE],
  ])('neither source: %s', async (_, channelError, updaterError, message) => {
    const d = deps({
      fetchChannel: vi.fn(async () => {
        if (channelError) throw channelError;
        return null;
      }),
      updaterCheck: async () => {
        if (updaterError) throw updaterError;
        return null;
      },
    });
    const failure = await checkForUpdate(d, isOlder).catch((e: unknown) => e);
    expect(failure).toBeInstanceOf(CheckFailure);
    expect(failure).toMatchObject({ message, own: true });
  });

  test('one source failing alone is no failure', async () => {
    const d = deps({
      fetchChannel: vi.fn(async () => {
        throw 'offline';
      }),
      updaterCheck: async () => handle('1.3.0'),
    });
    expect(await checkForUpdate(d, isOlder)).toMatchObject({ latestVersion: '1.3.0', updater: { rid: 7 } });
  });

  test('an unreadable app version is a failure of its own', async () => {
    const failure = await checkForUpdate(deps({ buildInfo: async () => Promise.reject('no') }), isOlder).catch((e) => e);
    expect(failure).toMatchObject({ own: false });
  });
});

describe('dialog texts', () => {
  const offer = (o: object) => ({ ...decide({ version: '1.2.0' }, null)!, ...o });
  test.each([
    [{ forced: true, updater: handle() }, 'Required', 'Required update', 'update', null, false, true],
    [{ recommended: true, updater: handle() }, 'Recommended', 'Update recommended', 'update', null, true, true],
    [{ downloadUrl: 'https://d' }, 'Available', 'Update available', 'download',
      'In-app install is not ready for this platform yet. Use Download update to get the installer.', true, false],
    [{}, 'Available', 'Update available', 'unavailable', 'In-app installer is not available for this build.', true, false],
  ])('%j', (o, eyebrow, title, action, note, dismissable, auto) => {
    const texts = dialogTexts(offer(o));
    expect(texts).toMatchObject({ eyebrow, title, action, note });
    expect(canDismiss(offer(o), false)).toBe(dismissable);
    expect(canDismiss(offer(o), true)).toBe(false);
    expect(startsByItself(offer(o))).toBe(auto);
  });
  test('after a failed install the download link takes the place of the in-app install', () => {
    expect(dialogTexts(offer({ updater: handle(), downloadUrl: 'https://d' }), true)).toMatchObject({
      action: 'download',
      note: null,
    });
    expect(dialogTexts(offer({ updater: handle() }), true)).toMatchObject({ action: 'update', note: null });
  });
  test('labels while busy', () => {
    expect([actionLabel('update', true), actionLabel('download', true), actionLabel('unavailable', false)]).toEqual([
      'Updating…',
      'Opening…',
      'Update unavailable',
    ]);
  });
});
