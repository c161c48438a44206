// The records an activation sends and stores.
import type { ActiveProfile, Profile, UpdateProfileInput } from '../types';

// What `update_profile` receives: no id, description or folders; absent texts as "".
export function updateInput(p: Profile): UpdateProfileInput {
  return {
    name: p.name,
    email: p.email,
    editor: p.editor ?? '',
    ...(typeof p.pullRebase === 'boolean' ? { pullRebase: p.pullRebase } : {}),
    autocrlf: p.autocrlf ?? '',
    defaultBranch: p.defaultBranch ?? '',
    pushDefault: p.pushDefault ?? '',
    colorUi: p.colorUi ?? '',
    sshKey: p.sshKey ?? '',
    signingMode: p.signingMode ?? '',
    signingKey: p.signingKey ?? '',
    signingProgram: p.signingProgram ?? '',
  };
}

// The profile's own program when its signing mode writes one; else the previous one while
// the format stays (git's setting is left alone), and unknown once it changes.
function optimisticProgram(p: Profile, r: ActiveProfile | undefined): string | undefined {
  const mode = p.signingMode ?? '';
  const signs = mode === 'gpg' || mode === 'ssh';
  if (signs && p.signingProgram?.trim()) return p.signingProgram.trim();
  return !mode || mode === r?.signingMode ? r?.signingProgram : undefined;
}

// The active record right after a successful activation, before the core is read again:
// what the profile wrote, and for the keys it leaves alone what was there before.
export function optimisticRecord(p: Profile, previous: ActiveProfile | null): ActiveProfile {
  const r = previous ?? undefined;
  const pick = (mine: string | undefined, theirs: string | undefined) => (mine ? mine : theirs);
  const record: ActiveProfile = {
    name: p.name,
    email: p.email,
    editor: p.editor,
    pullRebase: p.pullRebase ?? r?.pullRebase,
    autocrlf: pick(p.autocrlf, r?.autocrlf),
    defaultBranch: pick(p.defaultBranch, r?.defaultBranch),
    pushDefault: p.pushDefault,
    colorUi: pick(p.colorUi, r?.colorUi),
    sshKey: p.sshKey,
    signingMode: pick(p.signingMode, r?.signingMode),
    signingKey: p.signingMode ? p.signingKey : r?.signingKey,
    signingProgram: optimisticProgram(p, r),
  };
  // The active rule asks whether the field is there at all, so it is only set when known.
  if (p.id) record.matchedProfileId = p.id;
  else if (r && 'matchedProfileId' in r) record.matchedProfileId = r.matchedProfileId ?? null;
  return record;
}
