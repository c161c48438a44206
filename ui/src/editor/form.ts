// The editor's form: its fresh state, the few rules Save checks, and the profile it builds.
import type { Profile } from '../types';
import { isValidEmail } from './email';

export type PullMode = '' | 'merge' | 'rebase';
export type TabId = 'basic' | 'git_config' | 'ssh' | 'folders';

export interface FormState {
  name: string;
  email: string;
  description: string;
  editor: string;
  pullMode: PullMode;
  autocrlf: string;
  defaultBranch: string;
  pushDefault: string;
  colorUi: string;
  sshKey: string;
  signingMode: string;
  signingKey: string;
  directories: string[];
  remotes: string[];
}

export function initialForm(p: Profile | null): FormState {
  return {
    name: p?.name ?? '',
    email: p?.email ?? '',
    description: p?.description ?? '',
    editor: p?.editor ?? '',
    pullMode: p?.pullRebase === true ? 'rebase' : p?.pullRebase === false ? 'merge' : '',
    autocrlf: p?.autocrlf ?? '',
    defaultBranch: p?.defaultBranch ?? '',
    pushDefault: p?.pushDefault ?? '',
    colorUi: p?.colorUi ?? '',
    sshKey: p?.sshKey ?? '',
    signingMode: p?.signingMode ?? '',
    signingKey: p?.signingKey ?? '',
    directories: [...(p?.directories ?? [])],
    remotes: [...(p?.remotes ?? [])],
  };
}

export const signingOn = (mode: string) => mode === 'gpg' || mode === 'ssh';

export type CheckedField = 'name' | 'email' | 'signingKey';

// The fields Save refuses, in the order the form shows them, with the tab each is on.
export function invalidFields(form: FormState): { field: CheckedField; tab: TabId }[] {
  const out: { field: CheckedField; tab: TabId }[] = [];
  // A name of blanks would only come back from the core as "Name and email are required".
  if (!form.name.trim()) out.push({ field: 'name', tab: 'basic' });
  if (!form.email || !isValidEmail(form.email)) out.push({ field: 'email', tab: 'basic' });
  // A key of blanks counts as missing too; Save then shows its tab.
  if (signingOn(form.signingMode) && !form.signingKey.trim()) out.push({ field: 'signingKey', tab: 'ssh' });
  return out;
}

// The profile the form describes, as typed; only the signing key is trimmed.
export function profileData(form: FormState): Omit<Profile, 'id'> {
  const data: Omit<Profile, 'id'> = { name: form.name, email: form.email };
  if (form.description) data.description = form.description;
  data.editor = form.editor;
  if (form.pullMode) data.pullRebase = form.pullMode === 'rebase';
  data.autocrlf = form.autocrlf;
  data.defaultBranch = form.defaultBranch;
  data.pushDefault = form.pushDefault;
  data.colorUi = form.colorUi;
  data.sshKey = form.sshKey;
  data.signingMode = form.signingMode;
  data.signingKey = signingOn(form.signingMode) ? form.signingKey.trim() : '';
  if (form.directories.length > 0) data.directories = [...form.directories];
  if (form.remotes.length > 0) data.remotes = [...form.remotes];
  return data;
}

// The list to save: a new profile appended, an edited one rebuilt in its place.
export function listWithProfile(latest: readonly Profile[], data: Omit<Profile, 'id'>, id: string): Profile[] {
  const profile: Profile = { id, ...data };
  const at = latest.findIndex((p) => p.id === id);
  // An entry that went away while the editor was open is kept, not lost.
  if (at < 0) return [...latest, profile];
  return latest.map((p, i) => (i === at ? profile : p));
}
