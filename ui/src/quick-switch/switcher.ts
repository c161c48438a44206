// The quick switcher's rules: which profiles the filter keeps, where the highlight starts,
// and how the arrow keys move it.
import type { Profile } from '../types';

// Each profile's text as the filter reads it, lowercased once: a keystroke then compares
// instead of building hundreds of strings anew. A changed profile is a new object.
const haystacks = new WeakMap<Profile, string>();
const haystack = (p: Profile) => {
  let text = haystacks.get(p);
  if (text === undefined) haystacks.set(p, (text = `${p.name}\n${p.email}\n${p.description ?? ''}`.toLowerCase()));
  return text;
};

export function filterProfiles(list: readonly Profile[], filter: string): readonly Profile[] {
  const needle = filter.trim().toLowerCase();
  if (needle === '') return list;
  return list.filter((p) => haystack(p).includes(needle));
}

// The first profile that is not active; the first position when all are.
export function firstHighlight(list: readonly Profile[], isActive: (p: Profile) => boolean): number {
  const at = list.findIndex((p) => !isActive(p));
  return at < 0 ? 0 : at;
}

// Down and Up wrap around at the ends.
export function moveHighlight(index: number, length: number, step: 1 | -1): number {
  if (length <= 0) return 0;
  return (((index + step) % length) + length) % length;
}

// What Enter chooses: the highlighted profile, unless it is the active one.
export function chosen(list: readonly Profile[], index: number, isActive: (p: Profile) => boolean): Profile | null {
  const p = list[index];
  return p && !isActive(p) ? p : null;
}
