// Where the focus goes once a profile has been chosen for activation in the preview: its row,
// which is about to become the active one, or, when the search hides that row, the panel
// that will show the new identity.
import type { Profile } from '../types';

export function focusAfterActivation(p: Profile, root: ParentNode = document): HTMLElement | null {
  const row = p.id ? root.querySelector<HTMLElement>(`.profile-row[data-id="${CSS.escape(p.id)}"]`) : null;
  if (row && !row.hidden) return row;
  return root.querySelector<HTMLElement>('.active-profile');
}
