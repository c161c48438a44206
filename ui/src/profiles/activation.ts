// The records an activation sends and stores.
import { accountHostText, accountUrl, sameAccountHost } from '../kit/account-url';
import { ACTIVATION_KEYS, activationOf, PROFILE_FIELDS } from '../kit/profile-fields';
import type { ActiveAccount, ActiveProfile, Profile, UpdateProfileInput } from '../types';

// What `update_profile` receives: no id, description or folders; absent texts as "", and
// no accounts as none, so the previous profile's go.
export function updateInput(p: Profile): UpdateProfileInput {
  const input: Record<string, unknown> = {};
  for (const key of ACTIVATION_KEYS) {
    const value = p[key];
    const kind = PROFILE_FIELDS[key].kind;
    if (kind === 'accounts') input[key] = value ?? [];
    else if (kind !== 'flag') input[key] = value ?? '';
    else if (typeof value === 'boolean') input[key] = value;
  }
  return input as unknown as UpdateProfileInput;
}

// The profile's own program when its signing mode writes one; else the previous one while
// the format stays (git's setting is left alone), and unknown once it changes.
function optimisticProgram(p: Profile, r: ActiveProfile | undefined): string | undefined {
  const mode = p.signingMode ?? '';
  const signs = mode === 'gpg' || mode === 'ssh';
  if (signs && p.signingProgram?.trim()) return p.signingProgram.trim();
  return !mode || mode === r?.signingMode ? r?.signingProgram : undefined;
}

// The accounts the activation leaves: the user's own stay, whatever the profile names; the
// profile's are written where no own one sits; the ones written before and not named go.
function optimisticAccounts(p: Profile, r: ActiveProfile | undefined): ActiveAccount[] | undefined {
  const own = (r?.accounts ?? []).filter((a) => !a.managed);
  const written = (p.accounts ?? [])
    .filter((a) => !own.some((o) => sameAccountHost(o.host, a.host)))
    .map(({ host, username }) => ({ host: accountHostText(accountUrl(host)), username, managed: true }));
  const all = [...own, ...written];
  return all.length > 0 ? all : undefined;
}

// The active record right after a successful activation, before the core is read again:
// what the profile wrote, and for the keys it leaves alone what was there before.
export function optimisticRecord(p: Profile, previous: ActiveProfile | null): ActiveProfile {
  const r = previous ?? undefined;
  const written: Record<string, unknown> = {};
  for (const key of ACTIVATION_KEYS) {
    const mine = p[key];
    const kept = activationOf(key).keptWhenEmpty && (mine === undefined || mine === '');
    written[key] = kept ? r?.[key] : mine;
  }
  const record = written as unknown as ActiveProfile;
  const accounts = optimisticAccounts(p, r);
  if (accounts) record.accounts = accounts;
  else delete record.accounts;
  record.signingKey = p.signingMode ? p.signingKey : r?.signingKey;
  record.signingProgram = optimisticProgram(p, r);
  // The active rule asks whether the field is there at all, so it is only set when known.
  if (p.id) record.matchedProfileId = p.id;
  else if (r && 'matchedProfileId' in r) record.matchedProfileId = r.matchedProfileId ?? null;
  return record;
}
