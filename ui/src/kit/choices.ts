// The editor's choice lists: the value stored, then its label. The empty value stores nothing.

export type Choice = readonly [value: string, label: string];

export const EDITORS: readonly Choice[] = [
  ['', 'System default'],
  ['vim', 'Vim'],
  ['nano', 'Nano'],
  ['code', 'Visual Studio Code'],
  ['subl', 'Sublime Text'],
  ['notepad', 'Notepad'],
  ['notepad++', 'Notepad++'],
];

export const PULL_MODES: readonly Choice[] = [
  ['', "Don't change"],
  ['merge', 'Merge'],
  ['rebase', 'Rebase'],
];

export const LINE_ENDINGS: readonly Choice[] = [
  ['', "Don't change"],
  ['input', 'LF on commit'],
  ['true', 'LF on commit, CRLF on checkout'],
  ['false', 'No conversion'],
];

export const PUSH_DEFAULTS: readonly Choice[] = [
  ['', 'Git default'],
  ['simple', 'Simple: same-named upstream branch'],
  ['current', 'Current: same-named branch on the remote'],
  ['upstream', 'Upstream: the tracked branch'],
  ['matching', 'Matching: all same-named branches'],
  ['nothing', 'Nothing: require an explicit refspec'],
];

export const COLOR_UI: readonly Choice[] = [
  ['', "Don't change"],
  ['auto', 'Auto'],
  ['always', 'Always'],
  ['never', 'Never'],
];

export const SIGNING_MODES: readonly Choice[] = [
  ['', "Don't change"],
  ['off', 'Off'],
  ['gpg', 'Sign with a GPG key'],
  ['ssh', 'Sign with an SSH key'],
];

// The test's host suggestions; the first is where a test starts.
export const SSH_HOSTS = ['github.com', 'gitlab.com', 'bitbucket.org'] as const;

export const TABS = [
  ['basic', 'Basic Info'],
  ['git_config', 'Git Config'],
  ['ssh', 'SSH & Signing'],
  ['folders', 'Folders'],
] as const;

// A value the list does not know (a profile written by hand or another version) is still
// shown, and kept, rather than silently turned into the empty choice.
export function withCurrent(choices: readonly Choice[], value: string): readonly Choice[] {
  return choices.some(([v]) => v === value) ? choices : [...choices, [value, value]];
}
