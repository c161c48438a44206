// The profiles panel's search: a case-insensitive substring of name, e-mail or description.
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

// What the panel says when it has no rows to show.
export function emptyListText(total: number) {
  return total === 0 ? 'No profiles yet. Create one to get started.' : 'No profiles match your search.';
}
