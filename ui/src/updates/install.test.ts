import { describe, expect, test } from 'vitest';
import { decideOffer, type UpdaterHandle } from './check';
import { installUpdate, NO_PACKAGE, percent, progressTexts, type DownloadEvent, type InstallDeps } from './install';
import { isOlder } from './version';

describe('percent', () => {
  test.each([
    [0, 8, 0],
    [1, 8, 13], // 12.5 rounds up
    [1, 200, 1], // 0.5 rounds up
    [1, 3, 33],
    [2, 3, 67],
    [199, 200, 100], // 99.5 rounds up
    [8, 8, 100],
    [9, 8, 100], // a server that sends more than it said
  ])('%i of %i is %i%%', (received, total, p) => {
    expect(percent(received, total)).toBe(p);
  });
});

const started = (contentLength?: number): DownloadEvent => ({
  event: 'Started',
  data: contentLength === undefined ? {} : { contentLength },
});
const progress = (chunkLength: number): DownloadEvent => ({ event: 'Progress', data: { chunkLength } });
const finished: DownloadEvent = { event: 'Finished', data: {} };

describe('progress texts', () => {
  test('a known length counts up in whole percent', () => {
    const next = progressTexts();
    expect([started(200), progress(1), progress(99), progress(100), finished].map(next)).toEqual([
      'Downloading… 0%',
      'Downloading… 1%',
      'Downloading… 50%',
      'Downloading… 100%',
      'Installing and restarting…',
    ]);
  });
  test('no stated length shows no percentage throughout', () => {
    const next = progressTexts();
    expect([started(), progress(5), progress(5), finished].map(next)).toEqual([
      'Downloading…',
      'Downloading…',
      'Downloading…',
      'Installing and restarting…',
    ]);
  });
});

describe('installUpdate', () => {
  const handle: UpdaterHandle = { rid: 3, version: '1.2.0', currentVersion: '1.1.1', date: null, body: '', rawJson: {} };
  const offer = (h: UpdaterHandle | null) => decideOffer('1.1.1', { version: '1.2.0' }, h, 'linux', isOlder)!;
  const deps = (events: DownloadEvent[], fail?: string) => {
    const calls: string[] = [];
    const d: InstallDeps = {
      async downloadAndInstall(rid, onEvent) {
        calls.push(`install ${rid}`);
        for (const e of events) onEvent(e);
        if (fail) throw fail;
      },
      restart: async () => void calls.push('restart'),
      openUrl: async () => void calls.push('open'),
    };
    return { d, calls };
  };

  test('reports each text, then restarts', async () => {
    const shown: string[] = [];
    const { d, calls } = deps([started(4), progress(2), progress(2), finished]);
    await installUpdate(offer(handle), d, (t) => shown.push(t));
    expect(shown).toEqual([
      'Starting download…',
      'Downloading… 0%',
      'Downloading… 50%',
      'Downloading… 100%',
      'Installing and restarting…',
      'Installing and restarting…',
    ]);
    expect(calls).toEqual(['install 3', 'restart']);
  });

  test('a failure ends it with its text and no restart', async () => {
    const { d, calls } = deps([started(4)], 'Update package refused: signature mismatch');
    await expect(installUpdate(offer(handle), d, () => {})).rejects.toBe('Update package refused: signature mismatch');
    expect(calls).toEqual(['install 3']);
  });

  test('without a handle', async () => {
    const shown: string[] = [];
    await expect(installUpdate(offer(null), deps([]).d, (t) => shown.push(t))).rejects.toBe(NO_PACKAGE);
    expect(shown).toEqual(['Starting download…']);
  });
});
