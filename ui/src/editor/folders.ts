// Adding a folder to the profile's list, from the draft field or the folder picker.

export const FOLDER_ERROR = 'Use an absolute path, e.g. ~/work or /Users/me/work';

export type FolderAdd =
  | { kind: 'ignored' } // nothing left after trimming: the draft stays as typed
  | { kind: 'error'; error: string } // not absolute: the draft stays
  | { kind: 'added'; list: string[] }; // the draft is cleared; a duplicate leaves the list as it was

export function addFolder(list: readonly string[], text: string): FolderAdd {
  const folder = text.trim().replace(/[/\\]+$/, '');
  if (!folder) return { kind: 'ignored' };
  const absolute = folder.startsWith('~/') || folder.startsWith('/') || /^[A-Za-z]:[/\\]/.test(folder);
  if (!absolute) return { kind: 'error', error: FOLDER_ERROR };
  return { kind: 'added', list: list.includes(folder) ? [...list] : [...list, folder] };
}

// The store's limits, said before Save so the field can point at the one that is wrong.
export const REMOTE_LIMIT = 100;
export const REMOTE_MAX_LENGTH = 512;

export type RemoteAdd = FolderAdd;

// A remote address pattern as git matches it (hasconfig:remote.*.url): taken as typed but
// for the blanks around it.
export function addRemote(list: readonly string[], text: string): RemoteAdd {
  const pattern = text.trim();
  if (!pattern) return { kind: 'ignored' };
  // eslint-disable-next-line no-control-regex
  if (/[\u0000-\u001f\u007f-\u009f]/.test(pattern))
    return { kind: 'error', error: 'Remote address must not contain line breaks or control characters' };
  // Bytes, as the store counts them.
  if (new TextEncoder().encode(pattern).length > REMOTE_MAX_LENGTH) return { kind: 'error', error: 'Remote address is too long (max 512)' };
  if (list.includes(pattern)) return { kind: 'added', list: [...list] };
  if (list.length >= REMOTE_LIMIT) return { kind: 'error', error: 'Too many remote addresses (max 100)' };
  return { kind: 'added', list: [...list, pattern] };
}
