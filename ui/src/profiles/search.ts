// The profiles panel's search: a case-insensitive substring of name, e-mail or description,
// the same match as the quick switcher's.
export { filterProfiles } from '../kit/profile-filter';

// What the panel says when it has no rows to show.
export function emptyListText(total: number) {
  return total === 0 ? 'No profiles yet. Create one to get started.' : 'No profiles match your search.';
}
