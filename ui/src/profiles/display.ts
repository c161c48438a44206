// The active-identity panel's advanced grid: what the global configuration holds, in words.
import type { ActiveProfile } from '../types';
import { pullWords, settingWords } from './value-words';

export interface DetailRow {
  label: string;
  value: string;
}

export function identityDetails(record: ActiveProfile): DetailRow[] {
  return [
    { label: 'Editor', value: settingWords('editor', record.editor ?? '') },
    { label: 'When pulling', value: pullWords(record.pullRebase === true) },
    { label: 'Line endings', value: settingWords('autocrlf', record.autocrlf ?? '') },
    { label: 'First branch', value: settingWords('defaultBranch', record.defaultBranch ?? '') },
    { label: 'When pushing', value: settingWords('pushDefault', record.pushDefault ?? '') },
    { label: 'Colour output', value: settingWords('colorUi', record.colorUi ?? '') },
  ];
}
