import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { Profile } from '../types';
import { createFrame } from './frame-state';
import { createSaveChain } from './save-chain';

// A core whose answers the test hands out one call at a time.
function fakeCore() {
  const calls: { command: string; args: unknown; resolve(v: unknown): void; reject(e: unknown): void }[] = [];
  const invoke = vi.fn(
    (command: string, args?: unknown) =>
      new Promise<any>((resolve, reject) => calls.push({ command, args, resolve, reject })),
  );
  const pending = (command: string) => {
    const at = calls.findIndex((c) => c.command === command);
    if (at < 0) throw new Error(`no pending ${command}; pending: ${calls.map((c) => c.command)}`);
    return calls.splice(at, 1)[0]!;
  };
  return { invoke, calls, pending };
}

function setup() {
  const core = fakeCore();
  const applyTheme = vi.fn();
  const log = vi.fn();
  const frame = createFrame({ invoke: core.invoke as never, applyTheme, log, isMac: false });
  const toasts = () => frame.state.toasts.map((t) => `${t.type}: ${t.message}`);
  return { core, frame, applyTheme, log, toasts };
}

const settle = () => new Promise((r) => setTimeout(r, 0));
const profile = (id: string, name = id): Profile => ({ id, name, email: `${id}@example.com` });

describe('first load', () => {
  beforeEach(() => vi.useFakeTimers({ toFake: ['Date'] }));
  afterEach(() => vi.useRealTimers());

  it('asks for all three at once, takes the settings and theme before the list, then is ready', async () => {
    const { core, frame, applyTheme } = setup();
    const done = frame.firstLoad();
    await settle();
    expect(core.calls.map((c) => c.command).sort()).toEqual(['get_active_profile', 'get_profiles', 'get_settings']);

    // The list answers first, but waits for the settings.
    core.pending('get_profiles').resolve([profile('a')]);
    await settle();
    expect(frame.state.profiles).toEqual([]);
    expect(applyTheme).not.toHaveBeenCalled();
    core.pending('get_settings').resolve({ ...frame.state.settings, theme: 'dark', trayEnabled: false });
    await settle();
    expect(applyTheme).toHaveBeenCalledWith('dark');
    expect(frame.state.settings.trayEnabled).toBe(false);
    expect(frame.state.profiles).toEqual([profile('a')]);
    expect(frame.state).toMatchObject({ syncing: true, ready: false }); // the active profile is still out

    core.pending('get_active_profile').resolve({ name: 'A', email: 'a@example.com', matchedProfileId: 'a' });
    await done;
    expect(frame.state).toMatchObject({ ready: true, syncing: false, profiles: [profile('a')] });
    expect(frame.state.activeProfile?.matchedProfileId).toBe('a');
    expect(frame.values.latestProfiles).toEqual([profile('a')]);
  });

  it('takes what came with the page, lifts the veil with the list and is ready after the active profile', async () => {
    const core = fakeCore();
    const applyTheme = vi.fn();
    const first: Record<string, unknown> = { get_settings: { ok: { theme: 'dark' } }, get_profiles: { ok: [profile('a')] } };
    const firstAnswer = vi.fn((command: string) => first[command]);
    const frame = createFrame({ invoke: core.invoke as never, firstAnswer: firstAnswer as never, applyTheme, log: vi.fn(), isMac: false });
    const done = frame.firstLoad();
    // Taken before firstLoad returns: a view made now draws the list in its first frame.
    expect(applyTheme).toHaveBeenCalledWith('dark');
    expect(frame.state).toMatchObject({ profiles: [profile('a')], listed: true, ready: false, syncing: true });
    expect(core.calls.map((c) => c.command)).toEqual(['get_active_profile']);

    core.pending('get_active_profile').resolve({ name: 'A', email: 'a@example.com', matchedProfileId: 'a' });
    await done;
    expect(frame.state).toMatchObject({ listed: true, ready: true, syncing: false });
  });

  it('takes an error written into the page as it would take the answer', async () => {
    const core = fakeCore();
    const log = vi.fn();
    const first: Record<string, unknown> = { get_settings: { error: 'unreadable' }, get_profiles: { error: 'denied' } };
    const frame = createFrame({ invoke: core.invoke as never, firstAnswer: ((c: string) => first[c]) as never, applyTheme: vi.fn(), log, isMac: false });
    void frame.firstLoad();
    expect(frame.state).toMatchObject({ profiles: [], listed: true });
    expect(frame.state.toasts.map((t) => t.message)).toEqual(['Error loading profiles']);
    expect(log).toHaveBeenCalledWith('Failed to load settings:', 'unreadable');
  });

  it('becomes ready with defaults, an empty list and two error toasts when everything fails', async () => {
    const { core, frame, applyTheme, log, toasts } = setup();
    const done = frame.firstLoad();
    await settle();
    core.pending('get_settings').reject('settings unreadable');
    await settle();
    expect(applyTheme).toHaveBeenCalledWith('system');
    expect(frame.state.settings.globalShortcut).toBe('Ctrl+Alt+Shift+G');
    core.pending('get_profiles').reject('Failed to read profiles: denied');
    core.pending('get_active_profile').reject('worker died');
    await done;
    expect(frame.state.ready).toBe(true);
    expect(frame.state.profiles).toEqual([]);
    expect(toasts()).toEqual(['error: Error loading profiles', 'error: Could not retrieve active profile']);
    expect(log).toHaveBeenCalledWith('Failed to load profiles:', 'Failed to read profiles: denied');
    expect(log).toHaveBeenCalledWith('Failed to load active profile:', 'worker died');
  });

  it('counts an absent list as empty', async () => {
    const { core, frame } = setup();
    const load = frame.loadProfiles();
    core.pending('get_profiles').resolve(null);
    await load;
    expect(frame.state.profiles).toEqual([]);
  });
});

describe('loading the active profile', () => {
  const before = { name: 'Old', email: 'old@example.com', matchedProfileId: null };
  const cases = [
    { answer: { name: 'N', email: 'n@x', matchedProfileId: 'n' }, kept: false, toast: [] as string[] },
    { answer: { name: '', email: '', processingInProgress: true }, kept: true, toast: [] },
    { answer: { name: '', email: '', error: true, message: 'git missing' }, kept: true,
      toast: ['error: Could not retrieve active profile'] },
  ];
  it.each(cases)('answer %j', async ({ answer, kept, toast }) => {
    const { core, frame, toasts } = setup();
    frame.update({ activeProfile: before });
    const load = frame.loadActiveProfile();
    expect(frame.state.syncing).toBe(true);
    core.pending('get_active_profile').resolve(answer);
    await load;
    expect(frame.state.activeProfile).toEqual(kept ? before : answer);
    expect(frame.state.syncing).toBe(false);
    expect(toasts()).toEqual(toast);
  });

  it('is skipped while an activation runs, so neither the record nor syncing change', async () => {
    const { core, frame, toasts } = setup();
    frame.values.activationGuard = true;
    frame.onProfileActivated();
    await settle();
    // The list reload still happens.
    expect(core.calls.map((c) => c.command)).toEqual(['get_profiles']);
    expect(frame.state.syncing).toBe(false);

    await frame.refresh();
    expect(toasts()).toEqual(['info: Please wait, an operation is in progress']);
    expect(core.calls.map((c) => c.command)).toEqual(['get_profiles']);
  });

  it('refresh reloads only the active profile', async () => {
    const { core, frame } = setup();
    void frame.refresh();
    expect(core.calls.map((c) => c.command)).toEqual(['get_active_profile']);
  });
});

describe('saving the profile list', () => {
  it('sends saves one at a time in request order, going on after a failure', async () => {
    const { core, frame, toasts, log } = setup();
    const one = [profile('a')];
    const two = [profile('a'), profile('b')];
    const first = frame.saveProfiles(one);
    const second = frame.saveProfiles(two);
    await settle();
    expect(core.calls).toHaveLength(1); // the second waits for the first to finish
    expect(core.calls[0]!.args).toEqual({ profiles: one });

    core.pending('save_profiles').reject('Profile name is required');
    await expect(first).rejects.toBe('Profile name is required');
    await settle();
    expect(frame.state.profiles).toEqual([]); // a failed save changes nothing shown
    expect(toasts()).toEqual(['error: Error saving profiles']);
    expect(log).toHaveBeenCalledWith('Failed to save profiles:', 'Profile name is required');

    expect(core.calls[0]!.args).toEqual({ profiles: two });
    core.pending('save_profiles').resolve(null);
    await second;
    expect(frame.state.profiles).toEqual(two);
    expect(frame.values.latestProfiles).toEqual(two);
  });

  it('chains any tasks in order whatever their outcome', async () => {
    const chain = createSaveChain();
    const order: string[] = [];
    const task = (name: string, fail = false) => async () => {
      order.push(`start ${name}`);
      await settle();
      order.push(`end ${name}`);
      if (fail) throw name;
      return name;
    };
    const results = await Promise.allSettled([chain(task('a', true)), chain(task('b')), chain(task('c', true))]);
    expect(order).toEqual(['start a', 'end a', 'start b', 'end b', 'start c', 'end c']);
    expect(results.map((r) => r.status)).toEqual(['rejected', 'fulfilled', 'rejected']);
  });
});

describe('confirmation', () => {
  it('answers the asker once and clears the request', async () => {
    const { frame } = setup();
    const answer = frame.confirm({ title: 'Delete profile?', message: 'm', confirmLabel: 'Delete', danger: true });
    expect(frame.state.confirmation).toMatchObject({ title: 'Delete profile?', danger: true });
    frame.answerConfirmation(true);
    frame.answerConfirmation(false);
    await expect(answer).resolves.toBe(true);
    expect(frame.state.confirmation).toBeNull();
  });

  it('defaults to the plain style, and a newer question answers the older with no', async () => {
    const { frame } = setup();
    const older = frame.confirm({ title: 'A', message: '', confirmLabel: 'OK' });
    expect(frame.state.confirmation?.danger).toBe(false);
    const newer = frame.confirm({ title: 'B', message: '', confirmLabel: 'OK' });
    await expect(older).resolves.toBe(false);
    expect(frame.state.confirmation?.title).toBe('B');
    frame.answerConfirmation(true);
    await expect(newer).resolves.toBe(true);
  });
});
