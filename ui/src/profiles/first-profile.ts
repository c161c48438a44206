// A first profile made from what git already uses: its name and e-mail, and the settings it
// has that a profile can hold. null when git has no identity (or cannot be read).
import type { ActiveProfile, Profile } from '../types';

export function profileFromIdentity(record: ActiveProfile | null): Omit<Profile, 'id'> | null {
  if (!record || record.configError || record.processingInProgress || record.error) return null;
  const name = record.name?.trim() ?? '';
  const email = record.email?.trim() ?? '';
  if (!name || !email) return null;
  const seed: Omit<Profile, 'id'> = { name, email };
  for (const key of ['editor', 'autocrlf', 'defaultBranch', 'pushDefault', 'colorUi', 'sshKey'] as const)
    if (record[key]) seed[key] = record[key];
  // git's pull.rebase is unset as often as false: only a rebase is worth keeping.
  if (record.pullRebase) seed.pullRebase = true;
  const mode = record.signingMode ?? '';
  if ((mode === 'gpg' || mode === 'ssh') && record.signingKey) {
    seed.signingMode = mode;
    seed.signingKey = record.signingKey;
    if (record.signingProgram) seed.signingProgram = record.signingProgram;
  }
  return seed;
}
