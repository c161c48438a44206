// What a setting's value means, in the words the editor's choices use: the preview and the
// active panel never show git's raw values ("false", "input"). The terminal's preview says
// the same (src/cli/preview.cpp).
export type WordedSetting = 'editor' | 'autocrlf' | 'defaultBranch' | 'pushDefault' | 'colorUi' | 'sshKey' | 'signingMode';

export const NOT_SET = 'Not set';
export const NOT_CHANGED = 'Not changed';
const GIT_DEFAULT = 'Git default';

interface Words {
  empty: string;
  known?: Record<string, string>;
}

const WORDS: Record<WordedSetting, Words> = {
  editor: {
    empty: 'System default',
    known: {
      vim: 'Vim', nano: 'Nano', code: 'Visual Studio Code', atom: 'Atom', subl: 'Sublime Text',
      sublime: 'Sublime Text', notepad: 'Notepad', 'notepad++': 'Notepad++',
    },
  },
  autocrlf: {
    empty: GIT_DEFAULT,
    known: { input: 'LF on commit', true: 'LF on commit, CRLF on checkout', false: 'No conversion' },
  },
  defaultBranch: { empty: GIT_DEFAULT },
  pushDefault: {
    empty: GIT_DEFAULT,
    known: { simple: 'Simple', current: 'Current', upstream: 'Upstream', matching: 'Matching', nothing: 'Nothing' },
  },
  colorUi: { empty: GIT_DEFAULT, known: { auto: 'Auto', always: 'Always', never: 'Never' } },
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
