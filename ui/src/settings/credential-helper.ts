// velmora credential's switch in Settings: what the core reports, and what the switch says.
import type { SwitchView } from './git-switch';

export interface CredentialHelperState {
  installed: boolean;
  file: string;
  /** The URLs whose helpers ask it first; "" for every host. */
  places: string[];
  /** gh's own helper is configured. */
  ghHelper: boolean;
  /** Why it cannot be turned on (gh missing, a read-only configuration), or null. */
  refusal?: string | null;
}

export type CredentialView = SwitchView<CredentialHelperState>;

export const CREDENTIAL_LABEL = 'Push to GitHub as each profile’s account through gh';

export function credentialHelp(view: CredentialView): string {
  if (view.kind === 'loading') return 'Checking git’s credential helpers…';
  if (view.kind === 'failed') return view.error;
  const { state } = view;
  if (!state.installed && state.refusal) return state.refusal;
  if (state.installed)
    return 'When a push asks for a profile’s account, Velmora hands git that account’s token from gh, before gh’s own helper answers with its active account.';
  return state.ghHelper
    ? 'gh’s credential helper signs every push in as gh’s active account. Turn this on so pushes sign in as the account each profile names.'
    : 'Lets pushes sign in with gh’s token for the account each profile names, for people who use gh as their credential helper.';
}

// Off with a refusal, there is nothing the switch could do; on, it can always be turned off.
export function credentialSwitchEnabled(view: CredentialView, busy: boolean): boolean {
  if (busy || view.kind !== 'ready') return false;
  return view.state.installed || !view.state.refusal;
}
