import { describe, expect, it, vi } from 'vitest';
import { createFrame } from '../kit/frame-state';
import type { Profile } from '../types';
import { ACTIVATION_WARNING_MS, createProfileActions } from './profile-actions';

// A core that answers each command from a queue of handlers; unanswered calls stay pending.
function setup() {
  const pending: { command: string; args: any; resolve(v: unknown): void; reject(e: unknown): void }[] = [];
  const invoke = vi.fn((command: string, args?: any) => new Promise<any>((resolve, reject) =>
    pending.push({ command, args, resolve, reject })));
  const log = vi.fn();
  const frame = createFrame({ invoke: invoke as never, applyTheme: () => {}, log, isMac: false });
  const actions = createProfileActions({ frame, invoke: invoke as never, log });
  const take = (command: string) => {
    const at = pending.findIndex((c) => c.command === command);
    if (at < 0) throw new Error(`no pending ${command}`);
    return pending.splice(at, 1)[0]!;
  };
  const toasts = () => frame.state.toasts.map((t) => `${t.type}: ${t.message}`);
  return { frame, actions, invoke, log, take, pending, toasts };
}

const settle = () => new Promise((r) => setTimeout(r, 0));
const work: Profile = { id: 'w', name: 'Work', email: 'w@example.com', editor: 'vim' };
const home: Profile = { id: 'h', name: 'Home', email: 'h@example.com' };

describe('activation', () => {
  it('previews, applies, stores at once, then adopts the re-read', async () => {
    const { frame, actions, take, toasts } = setup();
    frame.update({ activeProfile: { name: 'Home', email: 'h@example.com', matchedProfileId: 'h' } });
    actions.requestActivation(home);
    expect(toasts()).toEqual(['info: Profile "Home" is already active']);
    expect(frame.state.pendingActivation).toBeNull();

    actions.requestActivation(work);
    expect(frame.state.pendingActivation).toBe(work);
    const done = actions.confirmActivation();
    expect(frame.state.pendingActivation).toBeNull();
    expect(frame.state.activating).toBe(true);

    // A second activation while the first runs only gets a notice.
    await actions.activate(home, true);
    const call = take('update_profile');
    expect(call.args.profile).toMatchObject({ name: 'Work', editor: 'vim', sshKey: '' });
    call.resolve({ success: true });
    await done;
    expect(frame.state.activeProfile).toMatchObject({ name: 'Work', matchedProfileId: 'w' });
    expect(frame.state.activating).toBe(false);
    expect(frame.values.activationGuard).toBe(false);
    expect(toasts().slice(1)).toEqual(['info: Please wait, profile activation in progress', 'success: Profile "Work" activated']);

    take('get_active_profile').resolve({ name: 'Work', email: 'w@example.com', editor: 'vim', matchedProfileId: 'w', pullRebase: false });
    await settle();
    expect(frame.state.activeProfile?.pullRebase).toBe(false);
  });

  it.each([
    ['a refusal', (c: any) => c.resolve({ success: false, error: 'SSH key file does not exist' }),
      'error: Could not activate profile: SSH key file does not exist', 1],
    ['a refusal without text', (c: any) => c.resolve({ success: false }), 'error: Could not activate profile: Unknown error', 1],
    ['a failed call', (c: any) => c.reject('core gone'), 'error: Error during profile activation', 0],
  ])('%s keeps the record and always clears the guard', async (_, answer, toast, rereads) => {
    const { frame, actions, take, toasts, log, pending } = setup();
    const before = { name: 'Home', email: 'h@example.com', matchedProfileId: 'h' };
    frame.update({ activeProfile: before });
    const done = actions.activate(work);
    answer(take('update_profile'));
    await done;
    expect(frame.state.activeProfile).toBe(before);
    expect(toasts()).toEqual([toast]);
    expect(frame.state.activating).toBe(false);
    expect(frame.values.activationGuard).toBe(false);
    // A refusal is read back (keys may have gone in that git does not use); a lost call not.
    expect(pending.map((c: any) => c.command)).toEqual(Array(rereads).fill('get_active_profile'));
    if (toast.includes('Error during')) expect(log).toHaveBeenCalledWith('Activation error:', 'core gone');
  });

  it('forced, applies the active profile again; a failed or stand-by re-read changes nothing', async () => {
    const { frame, actions, take } = setup();
    frame.update({ activeProfile: { name: 'Work', email: 'w@example.com', matchedProfileId: 'w' } });
    const done = actions.activate({ ...work, editor: 'nano' }, true);
    take('update_profile').resolve({ success: true });
    await done;
    expect(frame.state.activeProfile?.editor).toBe('nano');
    take('get_active_profile').resolve({ name: '', email: '', processingInProgress: true });
    await settle();
    expect(frame.state.activeProfile?.name).toBe('Work');
  });

  it('says a success with a warning as the success and then the warning, which stays longer', async () => {
    const { frame, actions, take, toasts } = setup();
    const done = actions.activate(work);
    const warning = 'Profile "Work" is active, but gh could not switch github.com to w-work: not logged in';
    take('update_profile').resolve({ success: true, warning });
    await done;
    expect(toasts()).toEqual(['success: Profile "Work" activated', `warning: ${warning}`]);
    expect(frame.state.toasts[1]!.duration).toBe(ACTIVATION_WARNING_MS);
    expect(frame.state.activeProfile).toMatchObject({ name: 'Work', matchedProfileId: 'w' });
  });
});

describe('delete', () => {
  it('refuses the active profile, asks, and saves the list without it', async () => {
    const { frame, actions, take, toasts } = setup();
    frame.values.latestProfiles = [work, home];
    frame.update({ activeProfile: { name: 'Home', email: 'h@example.com', matchedProfileId: 'h' } });
    await actions.deleteProfile('h');
    await actions.deleteProfile('missing');
    expect(toasts()).toEqual(['error: Cannot delete the active profile']);
    expect(frame.state.confirmation).toBeNull();

    const no = actions.deleteProfile('w');
    expect(frame.state.confirmation).toEqual({
      title: 'Delete profile?', message: '"Work" (w@example.com) will be removed. This cannot be undone.',
      confirmLabel: 'Delete', danger: true,
    });
    frame.answerConfirmation(false);
    await no;

    const yes = actions.deleteProfile('w');
    frame.answerConfirmation(true);
    await settle();
    const save = take('save_profiles');
    expect(save.args.profiles).toEqual([home]);
    save.resolve(null);
    await yes;
    expect(toasts().at(-1)).toBe('success: Profile "Work" deleted');
    expect(frame.values.latestProfiles).toEqual([home]);
  });

  it('says nothing more when the save fails', async () => {
    const { frame, actions, take, toasts } = setup();
    frame.values.latestProfiles = [work, home];
    const done = actions.deleteProfile('w');
    frame.answerConfirmation(true);
    await settle();
    take('save_profiles').reject('disk full');
    await done;
    expect(toasts()).toEqual(['error: Error saving profiles']);
  });
});
