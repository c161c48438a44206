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
