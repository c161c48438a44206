// Which profile is the active one. Used everywhere a profile may be marked or guarded as
// active: rows, the preview's "already active", delete, the quick switcher.
import type { ActiveProfile, Profile } from '../types';

export function isActive(profile: Pick<Profile, 'id' | 'name' | 'email'>, record: ActiveProfile | null | undefined) {
  if (!record) return false;
  // The core always names its match, null included; then only the id counts, so a profile
  // that merely shares the global name and e-mail is not taken for the active one.
  if ('matchedProfileId' in record) return profile.id !== '' && profile.id === record.matchedProfileId;
  return profile.name === record.name && profile.email === record.email;
}
