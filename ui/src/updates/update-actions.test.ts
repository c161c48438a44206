import { describe, expect, test, vi } from 'vitest';
import { CheckFailure, decideOffer, GENERIC_FAILURE, NO_SOURCE_MESSAGE, type UpdateOffer } from './check';
import { CHECK_EVERY_MS, createUpdateActions, FIRST_CHECK_MS } from './update-actions';
import { isOlder } from './version';

const handle = { rid: 1, version: '1.2.0', currentVersion: '1.1.1', date: null, body: '', rawJson: {} };
const optional = decideOffer('1.1.1', { version: '1.2.0' }, null, 'linux', isOlder)!;
const forced = decideOffer('1.1.1', { version: '1.2.0', update: { mode: 'forced' } }, handle, 'linux', isOlder)!;

function setup(answers: (UpdateOffer | null | Error)[]) {
  vi.useFakeTimers();
  const toasts: string[] = [];
  const check = vi.fn(async () => {
    const a = answers.length > 1 ? answers.shift()! : answers[0]!;
    if (a instanceof Error) throw a;
    return a;
  });
  const actions = createUpdateActions({
    check,
    install: { downloadAndInstall: async () => {}, restart: async () => {}, openUrl: async () => {} },
    showToast: (m, type) => toasts.push(`${type}: ${m}`),
    log: () => {},
    setTimeout: (fn, ms) => setTimeout(fn, ms),
    clearTimeout: (id) => clearTimeout(id as number),
    setInterval: (fn, ms) => setInterval(fn, ms),
    clearInterval: (id) => clearInterval(id as number),
  });
  return { actions, toasts, check };
}

describe('reporting a check', () => {
  test.each([
    [null, false, ['success: You are on the latest version'], null],
    [null, true, [], null],
    [optional, false, ['info: Update 1.2.0 available'], optional],
    [optional, true, [], optional],
    [forced, false, [], forced],
    [new CheckFailure(NO_SOURCE_MESSAGE, true), false, [`warning: ${NO_SOURCE_MESSAGE}`], null],
    [new CheckFailure('app version unreadable', false), false, [`warning: ${GENERIC_FAILURE}`], null],
    [new CheckFailure(NO_SOURCE_MESSAGE, true), true, [], null],
  ])('%#: answer %j, silent %s', async (answer, silent, expected, offer) => {
    const { actions, toasts } = setup([answer]);
    await actions.check(silent);
    expect(toasts).toEqual(expected);
    expect(actions.offer).toBe(offer);
    vi.useRealTimers();
  });

  test('a forced offer cannot be dismissed, another one can', async () => {
    const a = setup([forced]).actions;
    await a.check(true);
    a.dismiss();
    expect(a.offer).toBe(forced);
    const b = setup([optional]).actions;
    await b.check(true);
    b.dismiss();
    expect(b.offer).toBeNull();
    vi.useRealTimers();
  });
});

describe('when checks run', () => {
  test('2500 ms after ready, then every six hours unless an offer is shown, and never after dispose', async () => {
    const { actions, check } = setup([null, optional, null]);
    actions.onReady();
    actions.onReady();
    await vi.advanceTimersByTimeAsync(FIRST_CHECK_MS - 1);
    expect(check).toHaveBeenCalledTimes(0);
    await vi.advanceTimersByTimeAsync(1);
    expect(check).toHaveBeenCalledTimes(1);
    await vi.advanceTimersByTimeAsync(CHECK_EVERY_MS);
    expect(check).toHaveBeenCalledTimes(2);
    expect(actions.offer).toBe(optional);
    // The offer is shown: the six-hourly check does nothing.
    await vi.advanceTimersByTimeAsync(CHECK_EVERY_MS * 2);
    expect(check).toHaveBeenCalledTimes(2);
    actions.dismiss();
    await vi.advanceTimersByTimeAsync(CHECK_EVERY_MS);
    expect(check).toHaveBeenCalledTimes(3);
    actions.dispose();
    await vi.advanceTimersByTimeAsync(CHECK_EVERY_MS * 3);
    expect(check).toHaveBeenCalledTimes(3);
    vi.useRealTimers();
  });
});
