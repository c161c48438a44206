// The quick switcher's rules: which profiles the filter keeps, where the highlight starts,
// and how the arrow keys move it.
import type { Profile } from '../types';

export { filterProfiles } from '../kit/profile-filter';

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
