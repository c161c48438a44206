// The commit guard's switch in Settings: what the core reports, and what the switch says.
import type { SwitchView } from './git-switch';

export interface CommitGuardState {
  installed: boolean;
  strict: boolean;
  folder: string;
  ownHooksPath: string | null;
  /** What switching it on would answer: the user's own hooks folder, and how to call the guard there. */
  refusal?: string | null;
}

export type GuardView = SwitchView<CommitGuardState>;

export const GUARD_LABEL = 'Guard commits against the wrong identity';

// The help under the switch. A hooks folder of the user's own keeps the switch off: the
// core never replaces it, and says how to call the guard from there instead.
export function guardHelp(view: GuardView): string {
  if (view.kind === 'loading') return 'Checking the commit guard…';
  if (view.kind === 'failed') return view.error;
  const { state } = view;
  if (state.ownHooksPath && !state.installed)
    return state.refusal ?? `Your global git configuration already has its own hooks folder (core.hooksPath = ${state.ownHooksPath}).`;
  return state.installed
    ? 'Before every commit, git asks Velmora whether the identity is the one your profiles give the repository, and stops the commit if not.'
    : 'Stops a commit made as someone other than the profile your folders and remote addresses give the repository.';
}

// The switch can be used: loaded, and not blocked by a hooks folder of the user's own.
export function guardSwitchEnabled(view: GuardView, busy: boolean): boolean {
  if (busy || view.kind !== 'ready') return false;
  return view.state.installed || !view.state.ownHooksPath;
}
