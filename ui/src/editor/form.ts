// The editor's form: its fresh state, the few rules Save checks, and the profile it builds.
import type { Profile } from '../types';
import { isValidEmail } from './email';
import { signingKeyProblem, signingProgramProblem } from './signing';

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
  signingProgram: string;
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
    signingProgram: p?.signingProgram ?? '',
    directories: [...(p?.directories ?? [])],
    remotes: [...(p?.remotes ?? [])],
  };
}

export const signingOn = (mode: string) => mode === 'gpg' || mode === 'ssh';

export type CheckedField = 'name' | 'email' | 'signingKey' | 'signingProgram';

// A field Save refuses, the tab it is on, and the store's words for it where the mark alone
// would not say what is wrong.
export interface InvalidField {
  field: CheckedField;
  tab: TabId;
  message?: string;
}

// The fields Save refuses, in the order the form shows them.
export function invalidFields(form: FormState): InvalidField[] {
  const out: InvalidField[] = [];
  // A name of blanks would only come back from the core as "Name and email are required".
  if (!form.name.trim()) out.push({ field: 'name', tab: 'basic' });
  if (!form.email || !isValidEmail(form.email)) out.push({ field: 'email', tab: 'basic' });
  if (signingOn(form.signingMode)) {
    // A key of blanks counts as missing too; Save then shows its tab.
    const keyProblem = signingKeyProblem(form.signingMode, form.signingKey);
    if (!form.signingKey.trim()) out.push({ field: 'signingKey', tab: 'ssh' });
    else if (keyProblem) out.push({ field: 'signingKey', tab: 'ssh', message: keyProblem });
    const programProblem = signingProgramProblem(form.signingProgram);
    if (programProblem) out.push({ field: 'signingProgram', tab: 'ssh', message: programProblem });
  }
  return out;
}

// The profile the form describes, as typed; only the signing key and program are trimmed.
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
  // Only a mode that signs writes it; an empty one is no field at all.
  const program = form.signingProgram.trim();
  if (signingOn(form.signingMode) && program) data.signingProgram = program;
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
