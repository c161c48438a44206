// A profile's fields, each listed once, in the order the editor shows them: its kind, the
// words the store's messages call it by, the editor's tab and the control that takes the
// caret, and for what an activation writes, its row in the change preview. The editor's form
// and checks, the preview and the activation's records walk this table; types.ts must agree
// with it (checked below). A new field is one line here; what it makes git do is its own code.
import type { Account, ActiveProfile, Profile, UpdateProfileInput } from '../types';
import type { TABS } from './choices';

export type TabId = (typeof TABS)[number][0];
export type FieldKind = 'required' | 'text' | 'flag' | 'list' | 'accounts';

export interface FieldSpec {
  kind: FieldKind;
  /** 'the SSH key path contains …'; a list's words name each entry. A flag has no text to name. */
  words: string;
  tab: TabId;
  /** The editor's control that takes the caret when Save refuses the field. */
  id: string;
  /** Written by an activation: the preview's label, and whether leaving it empty leaves git's setting alone. */
  activation?: { label: string; keptWhenEmpty?: boolean };
}

export const PROFILE_FIELDS = {
  name: { kind: 'required', words: 'name', tab: 'basic', id: 'pf-name', activation: { label: 'Name' } },
  email: { kind: 'required', words: 'email', tab: 'basic', id: 'pf-email', activation: { label: 'Email' } },
  description: { kind: 'text', words: 'description', tab: 'basic', id: 'pf-description' },
  editor: { kind: 'text', words: 'editor', tab: 'git_config', id: 'pf-editor', activation: { label: 'Editor' } },
  pullRebase: {
    kind: 'flag', words: '', tab: 'git_config', id: 'pf-pull', activation: { label: 'When pulling', keptWhenEmpty: true },
  },
  autocrlf: {
    kind: 'text', words: 'autocrlf value', tab: 'git_config', id: 'pf-autocrlf',
    activation: { label: 'Line endings', keptWhenEmpty: true },
  },
  defaultBranch: {
    kind: 'text', words: 'default branch', tab: 'git_config', id: 'pf-branch',
    activation: { label: 'First branch', keptWhenEmpty: true },
  },
  pushDefault: {
    kind: 'text', words: 'push.default value', tab: 'git_config', id: 'pf-push', activation: { label: 'When pushing' },
  },
  colorUi: {
    kind: 'text', words: 'color.ui value', tab: 'git_config', id: 'pf-color',
    activation: { label: 'Colour output', keptWhenEmpty: true },
  },
  sshKey: { kind: 'text', words: 'SSH key path', tab: 'ssh', id: 'pf-ssh-key', activation: { label: 'SSH key' } },
  signingMode: {
    kind: 'text', words: 'signing mode', tab: 'ssh', id: 'pf-signing-mode',
    activation: { label: 'Commit signing', keptWhenEmpty: true },
  },
  signingKey: {
    kind: 'text', words: 'signing key', tab: 'ssh', id: 'pf-signing-key', activation: { label: 'Signing key' },
  },
  signingProgram: {
    kind: 'text', words: 'signing program', tab: 'ssh', id: 'pf-signing-program',
    activation: { label: 'Signing program' },
  },
  directories: { kind: 'list', words: 'folder', tab: 'folders', id: 'pf-folder-draft' },
  remotes: { kind: 'list', words: 'remote address', tab: 'folders', id: 'pf-remote-draft' },
  // The preview shows one row per host ("Account github.com"), not one for the field.
  accounts: { kind: 'accounts', words: 'account', tab: 'folders', id: 'pf-account-host', activation: { label: 'Account' } },
} as const satisfies { [K in Exclude<keyof Profile, 'id'>]-?: FieldSpec & { kind: KindOf<K> } };

type Fields = typeof PROFILE_FIELDS;
export type ProfileFieldKey = keyof Fields;
export type KeyOfKind<Kind extends FieldKind> = {
  [K in ProfileFieldKey]: Fields[K]['kind'] extends Kind ? K : never;
}[ProfileFieldKey];
export type ActivationKey = {
  [K in ProfileFieldKey]: Fields[K] extends { activation: object } ? K : never;
}[ProfileFieldKey];

export const FIELD_KEYS = Object.keys(PROFILE_FIELDS) as ProfileFieldKey[];

export const keysOfKind = <Kind extends FieldKind>(...kinds: Kind[]): KeyOfKind<Kind>[] =>
  FIELD_KEYS.filter((key): key is KeyOfKind<Kind> => (kinds as FieldKind[]).includes(PROFILE_FIELDS[key].kind));

export const ACTIVATION_KEYS = FIELD_KEYS.filter((key): key is ActivationKey => 'activation' in PROFILE_FIELDS[key]);
export const activationOf = (key: ActivationKey): NonNullable<FieldSpec['activation']> => PROFILE_FIELDS[key].activation;

// The kind Profile's own type gives a field: what the table must say of it.
type KindOf<K extends keyof Profile> = {} extends Pick<Profile, K>
  ? NonNullable<Profile[K]> extends boolean ? 'flag'
    : NonNullable<Profile[K]> extends readonly string[] ? 'list'
    : NonNullable<Profile[K]> extends readonly Account[] ? 'accounts' : 'text'
  : 'required';

// What an activation carries, and what the active record shows, are the table's activation fields.
type Same<A, B> = [A] extends [B] ? ([B] extends [A] ? true : false) : false;
type Holds<T extends true> = T;
type Agreement = [
  Holds<Same<ActivationKey, keyof UpdateProfileInput>>,
  Holds<[ActivationKey] extends [keyof ActiveProfile] ? true : false>,
];
