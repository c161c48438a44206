import { describe, expect, it, vi } from 'vitest';
import { createFrame } from '../kit/frame-state';
import type { Profile } from '../types';
import { createEditorActions } from './editor-actions';
import { initialForm } from './form';

function setup(answers: Record<string, (args: any) => unknown>) {
  const calls: { command: string; args: any }[] = [];
  const invoke = vi.fn(async (command: string, args?: any) => {
    calls.push({ command, args });
    const answer = answers[command];
    if (!answer) throw new Error(`unexpected ${command}`);
    return answer(args);
  });
  const log = vi.fn();
  const frame = createFrame({ invoke: invoke as never, applyTheme: () => {}, log, isMac: false });
  const activate = vi.fn(async () => {});
  const actions = createEditorActions({ frame, profiles: { activate }, invoke: invoke as never, log, newId: () => 'new-id' });
  const toasts = () => frame.state.toasts.map((t) => `${t.type}: ${t.message}`);
  return { frame, actions, calls, activate, log, toasts };
}

const work: Profile = { id: 'w', name: 'Work', email: 'w@example.com' };
const home: Profile = { id: 'h', name: 'Home', email: 'h@example.com', directories: ['~/home'] };

describe('saving the editor', () => {
  it('appends a new profile with a fresh id, closes and says so', async () => {
    const { frame, actions, calls, activate, toasts } = setup({ save_profiles: () => null });
    frame.values.latestProfiles = [work];
    actions.open(null);
    const outcome = await actions.save({ ...initialForm(null), name: 'New', email: 'n@example.com' }, null);
    expect(outcome).toEqual({ saved: true });
    expect(calls[0]!.args.profiles.map((p: Profile) => p.id)).toEqual(['w', 'new-id']);
    expect(frame.state.editorOpen).toBe(false);
    expect(toasts()).toEqual(['success: Profile "New" added']);
    expect(activate).not.toHaveBeenCalled();
  });

  it('applies an edit of the active profile at once, with force; other edits only save', async () => {
    const { frame, actions, activate, toasts } = setup({ save_profiles: () => null });
    frame.values.latestProfiles = [work, home];
    frame.update({ activeProfile: { name: 'Home', email: 'h@example.com', matchedProfileId: 'h' } });

    await actions.save({ ...initialForm(work), editor: 'vim' }, work);
    expect(activate).not.toHaveBeenCalled();

    actions.open(home);
    await actions.save({ ...initialForm(home), name: 'Home 2' }, home);
    expect(activate).toHaveBeenCalledWith(
      expect.objectContaining({ id: 'h', name: 'Home 2', directories: ['~/home'] }), true);
    expect(toasts()).toEqual(['success: Profile "Work" updated', 'success: Profile "Home 2" updated']);
    expect(frame.state.editingProfile).toBeNull();
  });

  it('a refused save stores nothing, keeps the editor open and hands back the reason', async () => {
    const { frame, actions, toasts } = setup({
      save_profiles: () => Promise.reject('Folder ~/home is assigned to both "Home" and "New"'),
    });
    frame.values.latestProfiles = [home];
    actions.open(null);
    const outcome = await actions.save({ ...initialForm(null), name: 'New', email: 'n@x', directories: ['~/home'] }, null);
    expect(outcome).toEqual({ saved: false, error: 'Folder ~/home is assigned to both "Home" and "New"' });
    expect(frame.state.editorOpen).toBe(true);
    expect(frame.values.latestProfiles).toEqual([home]);
    expect(toasts()).toEqual(['error: Error saving profiles']);
  });
});

describe('pickers and the SSH test', () => {
  it('answer the chosen path, or null when cancelled or failed (then logged)', async () => {
    const { actions, log } = setup({
      select_ssh_key_file: () => '/home/a/.ssh/id_ed25519',
      select_directory: () => null,
    });
    expect(await actions.pickSshKeyFile()).toBe('/home/a/.ssh/id_ed25519');
    expect(await actions.pickFolder()).toBeNull();
    expect(log).not.toHaveBeenCalled();
    const failing = setup({ select_directory: () => Promise.reject('no portal') });
    expect(await failing.actions.pickFolder()).toBeNull();
    expect(failing.log).toHaveBeenCalledWith('Error selecting folder:', 'no portal');
  });

  it('sends key and host as typed; a failed call becomes a failed result', async () => {
    const { actions, calls } = setup({ test_ssh_connection: () => ({ success: true, message: 'Hi ada!' }) });
    expect(await actions.testSsh(' ~/.ssh/k ', 'github.com ')).toEqual({ success: true, message: 'Hi ada!' });
    expect(calls[0]!.args).toEqual({ sshKey: ' ~/.ssh/k ', host: 'github.com ' });
    const failing = setup({ test_ssh_connection: () => Promise.reject('SSH key file does not exist') });
    expect(await failing.actions.testSsh('/nope', 'github.com')).toEqual({
      success: false, message: 'SSH key file does not exist',
    });
  });

  it('the agent\'s keys, or none with the reason when it cannot be asked', async () => {
    const key = { type: 'ssh-ed25519', comment: 'a', publicKey: 'ssh-ed25519 AAAA a', signingKey: 'key::ssh-ed25519 AAAA', pubFile: null };
    const { actions } = setup({ list_agent_keys: () => ({ available: true, error: null, keys: [key] }) });
    expect(await actions.listAgentKeys()).toEqual({ available: true, error: null, keys: [key] });
    const failing = setup({ list_agent_keys: () => Promise.reject('unknown command list_agent_keys') });
    expect(await failing.actions.listAgentKeys()).toEqual({
      available: false, error: 'unknown command list_agent_keys', keys: [],
    });
    expect(failing.log).toHaveBeenCalledWith('Error listing the SSH agent keys:', 'unknown command list_agent_keys');
  });
});
