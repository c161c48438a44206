// The editor's form: its fresh state, the few rules Save checks, and the profile it builds.
import type { Profile } from '../types';
import { isValidEmail } from './email';
import { escapeHidden, plainTextError, trimBlanks } from './plain-text';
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

export type CheckedField =
  | 'name' | 'email' | 'description' | 'editor' | 'autocrlf' | 'defaultBranch' | 'pushDefault' | 'colorUi'
  | 'sshKey' | 'signingMode' | 'signingKey' | 'signingProgram' | 'directories' | 'remotes';

// A field Save refuses, the tab it is on, and what the store would answer, where the field's
// mark alone does not say it.
export interface FieldMark {
  field: CheckedField;
  tab: TabId;
  message?: string;
}

// How a field shows its refusal: marked, and why when the mark alone does not say it.
export type MarkOf = (field: CheckedField) => { invalid: boolean; error?: string | undefined };

type Data = Omit<Profile, 'id'>;

// Every text Save sends, in the order the form shows them, by the words the store's messages
// use; an entry of a list is also named by its own text.
const TEXTS: readonly (readonly [CheckedField, TabId, string, (d: Data) => string | readonly string[] | undefined])[] = [
  ['name', 'basic', 'name', (d) => d.name],
  ['email', 'basic', 'email', (d) => d.email],
  ['description', 'basic', 'description', (d) => d.description],
  ['editor', 'git_config', 'editor', (d) => d.editor],
  ['autocrlf', 'git_config', 'autocrlf value', (d) => d.autocrlf],
  ['defaultBranch', 'git_config', 'default branch', (d) => d.defaultBranch],
  ['pushDefault', 'git_config', 'push.default value', (d) => d.pushDefault],
  ['colorUi', 'git_config', 'color.ui value', (d) => d.colorUi],
  ['sshKey', 'ssh', 'SSH key path', (d) => d.sshKey],
  ['signingMode', 'ssh', 'signing mode', (d) => d.signingMode],
  ['signingKey', 'ssh', 'signing key', (d) => d.signingKey],
  ['signingProgram', 'ssh', 'signing program', (d) => d.signingProgram],
  ['directories', 'folders', 'folder', (d) => d.directories],
  ['remotes', 'folders', 'remote address', (d) => d.remotes],
];

// The field's own rule, which answers first for what it refuses: a mark, or a mark and the
// store's message; undefined when it passes.
function ownRule(form: FormState, field: CheckedField): Omit<FieldMark, 'field' | 'tab'> | undefined {
  // A name of blanks would only come back from the core as "Name and email are required".
  if (field === 'name' && !form.name.trim()) return {};
  // eslint-disable-next-line no-control-regex
  if (field === 'name' && /[\n\u0000]/.test(trimBlanks(form.name))) return { message: 'Invalid characters in name or email' };
  if (field === 'email' && (!form.email || !isValidEmail(form.email))) return {};
  if (field === 'signingKey' && signingOn(form.signingMode)) {
    // A key of blanks counts as missing too; Save then shows its tab.
    if (!form.signingKey.trim()) return {};
    const problem = signingKeyProblem(form.signingMode, form.signingKey);
    if (problem) return { message: problem };
  }
  if (field === 'signingProgram' && signingOn(form.signingMode)) {
    const problem = signingProgramProblem(form.signingProgram);
    if (problem) return { message: problem };
  }
  return undefined;
}

// The fields Save refuses, in the order the form shows them, with the tab each is on.
export function invalidFields(form: FormState): FieldMark[] {
  const data = profileData(form);
  const out: FieldMark[] = [];
  for (const [field, tab, label, texts] of TEXTS) {
    const own = ownRule(form, field);
    if (own) {
      out.push({ field, tab, ...own });
      continue;
    }
    const value = texts(data);
    const entries: [string, string][] =
      typeof value === 'string' ? [[label, value]] : (value ?? []).map((t) => [`${label} ${escapeHidden(trimBlanks(t))}`, t]);
    const message = entries.map(([named, text]) => plainTextError(data.name, named, text)).find((m) => m !== null);
    if (message) out.push({ field, tab, message });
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
