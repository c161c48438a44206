// The profile list's view actions: ask to activate (preview or notice), activate, delete.
// Other dialogs hand their choice to `requestActivation` (quick switcher) or `activate`
// with force (the editor, after saving the active profile).
import type { Frame } from '../kit/frame-state';
import type { ActiveProfile, Profile, UpdateResult } from '../types';
import { optimisticRecord, updateInput } from './activation';
import { isActive } from '../kit/active-rule';

export interface ProfileActionDeps {
  frame: Frame;
  invoke<T>(command: string, args?: Record<string, unknown>): Promise<T>;
  log(text: string, error: unknown): void;
}

export type ProfileActions = ReturnType<typeof createProfileActions>;

const quoted = (name: string) => `"${name}"`;

// Long enough to read what did not follow the profile, and how to mend it.
export const ACTIVATION_WARNING_MS = 8000;

export function createProfileActions({ frame, invoke, log }: ProfileActionDeps) {
  const alreadyActive = (p: Profile) => frame.showToast(`Profile ${quoted(p.name)} is already active`, 'info');

  async function activate(p: Profile, force = false): Promise<void> {
    // Tested and set before the first wait, so two activations never overlap.
    if (frame.values.activationGuard) {
      frame.showToast('Please wait, profile activation in progress', 'info');
      return;
    }
    if (!force && isActive(p, frame.state.activeProfile)) {
      alreadyActive(p);
      return;
    }
    frame.values.activationGuard = true;
    frame.update({ activating: true });
    try {
      const result = await invoke<UpdateResult>('update_profile', { profile: updateInput(p) });
      if (result?.success === true) {
        frame.update({ activeProfile: optimisticRecord(p, frame.state.activeProfile) });
        frame.showToast(`Profile ${quoted(p.name)} activated`, 'success');
        // The switch stands; what did not follow it (an account of the user's own, gh) is said apart.
        if (result.warning) frame.showToast(result.warning, 'warning', ACTIVATION_WARNING_MS);
      } else {
        frame.showToast(`Could not activate profile: ${result?.error || 'Unknown error'}`, 'error');
      }
      // After a refusal too: the keys may have gone in while git uses something else (the
      // user's own include), and the panel shows what git uses. Not waited for: the guard
      // is cleared at once, and a failed re-read says nothing.
      invoke<ActiveProfile>('get_active_profile').then(
        (record) => {
          if (record && record.processingInProgress !== true && !record.error) frame.update({ activeProfile: record });
        },
        () => {},
      );
    } catch (e) {
      log('Activation error:', e);
      frame.showToast('Error during profile activation', 'error');
    } finally {
      frame.values.activationGuard = false;
      frame.update({ activating: false });
    }
  }

  return {
    // From a row's Activate and from the quick switcher: the preview, or a notice.
    requestActivation(p: Profile) {
      if (isActive(p, frame.state.activeProfile)) alreadyActive(p);
      else frame.update({ pendingActivation: p });
    },
    cancelActivation() {
      frame.update({ pendingActivation: null });
    },
    confirmActivation(): Promise<void> {
      const p = frame.state.pendingActivation;
      frame.update({ pendingActivation: null });
      return p ? activate(p) : Promise.resolve();
    },
    activate,

    async deleteProfile(id: string): Promise<void> {
      const p = frame.values.latestProfiles.find((x) => x.id === id);
      if (!p) return;
      if (isActive(p, frame.state.activeProfile)) {
        frame.showToast('Cannot delete the active profile', 'error');
        return;
      }
      const yes = await frame.confirm({
        title: 'Delete profile?',
        message: `${quoted(p.name)} (${p.email}) will be removed. This cannot be undone.`,
        confirmLabel: 'Delete',
        danger: true,
      });
      if (!yes) return;
      // The tray may have activated it, or a save landed, while the question was open.
      if (isActive(p, frame.state.activeProfile)) {
        frame.showToast('Cannot delete the active profile', 'error');
        return;
      }
      try {
        await frame.saveProfiles(frame.values.latestProfiles.filter((x) => x.id !== id));
      } catch {
        return; // the save has said so
      }
      frame.showToast(`Profile ${quoted(p.name)} deleted`, 'success');
    },
  };
}
