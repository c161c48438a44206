// The profiles panel's search: a case-insensitive substring of name, e-mail or description.
import type { Profile } from '../types';

export function filterProfiles(list: readonly Profile[], query: string): readonly Profile[] {
  const needle = query.trim().toLowerCase();
  if (!needle) return list;
  return list.filter(
    (p) =>
      p.name.toLowerCase().includes(needle) ||
      p.email.toLowerCase().includes(needle) ||
      (!!p.description && p.description.toLowerCase().includes(needle)),
  );
}

// What the panel says when it has no rows to show.
export function emptyListText(total: number) {
  return total === 0 ? 'No profiles yet. Create one to get started.' : 'No profiles match your search.';
}
