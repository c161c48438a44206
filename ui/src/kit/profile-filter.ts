// The match the profiles search and the quick switcher share: a case-insensitive substring of
// a profile's name, e-mail or description.
import type { Profile } from '../types';

// Each profile's three texts, lowercased once: a keystroke then compares instead of building
// hundreds of strings anew. A changed profile is a new object, so none goes stale.
const lowered = new WeakMap<Profile, readonly string[]>();
const texts = (p: Profile) => {
  let t = lowered.get(p);
  if (!t) lowered.set(p, (t = [p.name, p.email, p.description ?? ''].map((s) => s.toLowerCase())));
  return t;
};

export function filterProfiles(list: readonly Profile[], query: string): readonly Profile[] {
  const needle = query.trim().toLowerCase();
  if (!needle) return list;
  return list.filter((p) => texts(p).some((t) => t.includes(needle)));
}
