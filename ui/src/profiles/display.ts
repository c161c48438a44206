// The active-identity panel's advanced grid: what the global configuration holds, in words.
import type { ActiveProfile } from '../types';

const EDITORS: Record<string, string> = {
  vim: 'Vim',
  nano: 'Nano',
  code: 'Visual Studio Code',
  atom: 'Atom',
  subl: 'Sublime Text',
  sublime: 'Sublime Text',
  notepad: 'Notepad',
  'notepad++': 'Notepad++',
};

const LINE_ENDINGS: Record<string, string> = {
  true: 'LF on commit, CRLF on checkout',
  input: 'LF on commit only',
  false: 'No conversion',
};

export interface DetailRow {
  label: string;
  value: string;
}

const own = (table: Record<string, string>, key: string) =>
  Object.prototype.hasOwnProperty.call(table, key) ? table[key] : undefined;

export function identityDetails(record: ActiveProfile): DetailRow[] {
  const editor = record.editor ?? '';
  const autocrlf = record.autocrlf ?? '';
  return [
    { label: 'Editor', value: editor ? (own(EDITORS, editor) ?? editor) : 'System default' },
    { label: 'Pull', value: record.pullRebase === true ? 'Rebase' : 'Merge' },
    { label: 'Line endings', value: autocrlf ? (own(LINE_ENDINGS, autocrlf) ?? autocrlf) : 'Git default' },
    { label: 'Default branch', value: record.defaultBranch || 'Git default' },
    { label: 'Push default', value: record.pushDefault || 'simple' },
    { label: 'Color UI', value: record.colorUi || 'auto' },
  ];
}
