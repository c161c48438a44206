// The editor's view actions: open and close it, save what it holds, and the native
// pickers, the SSH agent's keys and the SSH test it offers. Components reach the core only through these.
import { errorText } from '../channel';
import type { ConfirmRequest, Frame } from '../kit/frame-state';
import { isActive } from '../kit/active-rule';
import { newProfileId } from '../kit/ids';
import type { AgentKeys, KeyFileProblem, KeyProblems, Profile, SshTestResult } from '../types';
import { type FormState, listWithProfile, profileData } from './form';

export interface EditorActionDeps {
  frame: Frame;
  // The profile list's activation, handed in by the page: saving the active profile applies
  // it at once (forced, without a preview).
  profiles: { activate(p: Profile, force: boolean): Promise<void> };
  invoke<T>(command: string, args?: Record<string, unknown>): Promise<T>;
  log(text: string, error: unknown): void;
  newId?: () => string;
}

export type EditorActions = ReturnType<typeof createEditorActions>;

// A save that did not happen carries the core's reason, for the editor to show.
export type SaveOutcome = { saved: true } | { saved: false; error: string };

export function createEditorActions({ frame, profiles, invoke, log, newId = newProfileId }: EditorActionDeps) {
  const close = () => frame.update({ editorOpen: false, editingProfile: null });

  const pick = async (command: string, failure: string): Promise<string | null> => {
    try {
      const path = await invoke<string | null>(command);
      return typeof path === 'string' && path !== '' ? path : null;
    } catch (e) {
      log(failure, e);
      return null;
    }
  };

  return {
    // null: a new profile.
    open(profile: Profile | null) {
      frame.update({ editorOpen: true, editingProfile: profile });
    },
    // A new profile filled in from `seed`: an empty id is a profile not stored yet.
    openNew(seed: Omit<Profile, 'id'>) {
      frame.update({ editorOpen: true, editingProfile: { ...seed, id: '' } });
    },
    close,
    // The question before a draft is given up.
    confirm: (request: ConfirmRequest) => frame.confirm(request),

    async save(form: FormState, editing: Profile | null): Promise<SaveOutcome> {
      const data = profileData(form);
      const before = frame.values.latestProfiles;
      const stored = editing?.id ? editing : null;
      const id = stored ? stored.id : newId();
      try {
        await frame.saveProfiles(listWithProfile(before, data, id));
      } catch (e) {
        return { saved: false, error: errorText(e) };
      }
      close();
      if (!stored) {
        frame.showToast(`Profile "${data.name}" added`, 'success');
        // One made from git's identity is the active one: the panel must learn the match.
        if (editing) void frame.loadActiveProfile();
        return { saved: true };
      }
      frame.showToast(`Profile "${data.name}" updated`, 'success');
      // The global configuration follows an edit of the profile it matches, without a preview.
      const old = before.find((p) => p.id === id);
      if (old && isActive(old, frame.state.activeProfile)) void profiles.activate({ id, ...data }, true);
      return { saved: true };
    },

    pickSshKeyFile: () => pick('select_ssh_key_file', 'Error selecting key file:'),
    pickFolder: () => pick('select_directory', 'Error selecting folder:'),

    // What the agent holds; an agent that cannot be asked, or a core that fails, offers nothing.
    async listAgentKeys(): Promise<AgentKeys> {
      try {
        const r = await invoke<AgentKeys>('list_agent_keys');
        return { available: r?.available === true, error: r?.error ?? null, keys: Array.isArray(r?.keys) ? r.keys : [] };
      } catch (e) {
        log('Error listing the SSH agent keys:', e);
        return { available: false, error: errorText(e), keys: [] };
      }
    },

    // Key files the draft names that are not there; nothing when the core cannot say.
    async keyProblems(form: FormState): Promise<KeyFileProblem[]> {
      try {
        const r = await invoke<KeyProblems>('get_key_problems', { profiles: [{ ...profileData(form), id: 'draft' }] });
        return r?.draft ?? [];
      } catch (e) {
        log('Error checking the key files:', e);
        return [];
      }
    },

    async testSsh(sshKey: string, host: string): Promise<SshTestResult> {
      try {
        const r = await invoke<SshTestResult>('test_ssh_connection', { sshKey, host });
        return { success: r?.success === true, message: String(r?.message ?? '') };
      } catch (e) {
        return { success: false, message: errorText(e) };
      }
    },
  };
}
