// What a setting's value means, in the words the editor's choices use: the preview and the
// active panel never show git's raw values ("false", "input"). The terminal's preview says
// the same (src/cli/preview.cpp).
import { type Choice, COLOR_UI, EDITORS, LINE_ENDINGS } from '../kit/choices';

export type WordedSetting = 'editor' | 'autocrlf' | 'defaultBranch' | 'pushDefault' | 'colorUi' | 'sshKey' | 'signingMode';

export const NOT_SET = 'Not set';
export const NOT_CHANGED = 'Not changed';
const GIT_DEFAULT = 'Git default';

interface Words {
  empty: string;
  known?: Record<string, string>;
}

// The editor's own choice labels where they are words; the empty choice is said apart.
const labels = (choices: readonly Choice[], extra: Record<string, string> = {}) => ({
  ...Object.fromEntries(choices.filter(([value]) => value !== '')),
  ...extra,
});

const WORDS: Record<WordedSetting, Words> = {
  // Names the editor no longer offers, but a profile or git may still hold.
  editor: { empty: 'System default', known: labels(EDITORS, { atom: 'Atom', sublime: 'Sublime Text' }) },
  autocrlf: { empty: GIT_DEFAULT, known: labels(LINE_ENDINGS) },
  defaultBranch: { empty: GIT_DEFAULT },
  pushDefault: {
    empty: GIT_DEFAULT,
    known: { simple: 'Simple', current: 'Current', upstream: 'Upstream', matching: 'Matching', nothing: 'Nothing' },
  },
  colorUi: { empty: GIT_DEFAULT, known: labels(COLOR_UI) },
  sshKey: { empty: 'Your default SSH keys' },
  signingMode: { empty: NOT_SET, known: { off: 'Off', gpg: 'With a GPG key', ssh: 'With an SSH key' } },
};

const own = (table: Record<string, string> | undefined, key: string) =>
  table && Object.prototype.hasOwnProperty.call(table, key) ? table[key] : undefined;

export function settingWords(setting: WordedSetting | null, value: string): string {
  if (!setting) return value === '' ? NOT_SET : value;
  const { empty, known } = WORDS[setting];
  return value === '' ? empty : (own(known, value) ?? value);
}

export const pullWords = (rebase: boolean) => (rebase ? 'Rebase' : 'Merge');
