// The editor's form: its fresh state, the few rules Save checks, and the profile it builds.
// The fields come from the profile's table (kit/profile-fields); what is here is the form's own.
import {
  FIELD_KEYS, type FieldSpec, type KeyOfKind, keysOfKind, PROFILE_FIELDS, type TabId,
} from '../kit/profile-fields';
import type { Account, Profile } from '../types';
import { accountsError } from './accounts';
import { isValidEmail } from './email';
import { escapeHidden, plainTextError, trimBlanks } from './plain-text';
import { signingKeyProblem, signingProgramProblem } from './signing';

export type PullMode = '' | 'merge' | 'rebase';
export type { TabId };

type TextKey = KeyOfKind<'required' | 'text'>;
type ListKey = KeyOfKind<'list'>;
const TEXT_KEYS = keysOfKind('required', 'text');
const LIST_KEYS = keysOfKind('list');

// Every text and list as typed; the pull flag is a choice of three.
export type FormState = { [K in TextKey]: string } & { [K in ListKey]: string[] } & { pullMode: PullMode } & {
  accounts: Account[];
};

export function initialForm(p: Profile | null): FormState {
  const form = { pullMode: p?.pullRebase === true ? 'rebase' : p?.pullRebase === false ? 'merge' : '' } as FormState;
  for (const key of TEXT_KEYS) form[key] = p?.[key] ?? '';
  for (const key of LIST_KEYS) form[key] = [...(p?.[key] ?? [])];
  form.accounts = (p?.accounts ?? []).map((a) => ({ ...a }));
  return form;
}

// Whether the form holds anything its profile (or an empty new one) does not: typed and
// typed back is no change.
export function formChanged(p: Profile | null, form: FormState): boolean {
  return JSON.stringify(form) !== JSON.stringify(initialForm(p));
}

export const signingOn = (mode: string) => mode === 'gpg' || mode === 'ssh';

// What Save checks: every field with text.
export type CheckedField = TextKey | ListKey | 'accounts';
const CHECKED = keysOfKind('required', 'text', 'list', 'accounts');

// A field Save refuses, the tab it is on, and what the store would answer, where the field's
// mark alone does not say it.
export interface FieldMark {
  field: CheckedField;
  tab: TabId;
  message?: string;
}

// How a field shows its refusal: marked, and why when the mark alone does not say it.
export type MarkOf = (field: CheckedField) => { invalid: boolean; error?: string | undefined };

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

// The fields Save refuses, in the order the form shows them, with the tab each is on. A text
// is named by the words the store's messages use; an entry of a list also by its own text.
export function invalidFields(form: FormState): FieldMark[] {
  const data = profileData(form);
  const out: FieldMark[] = [];
  for (const field of CHECKED) {
    const { tab, words } = PROFILE_FIELDS[field];
    const own = ownRule(form, field);
    if (own) {
      out.push({ field, tab, ...own });
      continue;
    }
    if (field === 'accounts') {
      const message = accountsError(data.name, form.accounts);
      if (message) out.push({ field, tab, message });
      continue;
    }
    const value = data[field];
    const entries: [string, string][] =
      typeof value === 'string' ? [[words, value]] : (value ?? []).map((t) => [`${words} ${escapeHidden(trimBlanks(t))}`, t]);
    const message = entries.map(([named, text]) => plainTextError(data.name, named, text)).find((m) => m !== null);
    if (message) out.push({ field, tab, message });
  }
  return out;
}

type Data = Omit<Profile, 'id'>;

// What Save stores of a field where that is not its value as typed.
const OWN_VALUE: { [K in keyof Data]?: (form: FormState) => Data[K] } = {
  pullRebase: (form) => (form.pullMode ? form.pullMode === 'rebase' : undefined),
  signingKey: (form) => (signingOn(form.signingMode) ? form.signingKey.trim() : ''),
  // Only a mode that signs writes it; an empty one is no field at all.
  signingProgram: (form) => {
    const program = form.signingProgram.trim();
    return signingOn(form.signingMode) && program ? program : undefined;
  },
};

// A text an activation writes is stored even empty; any other text, and a list, only when it
// holds something.
function typedValue(form: FormState, key: keyof Data): Data[keyof Data] {
  const field: FieldSpec = PROFILE_FIELDS[key];
  if (field.kind === 'accounts') return form.accounts.length > 0 ? form.accounts.map((a) => ({ ...a })) : undefined;
  if (field.kind === 'list') {
    const list = form[key as ListKey];
    return list.length > 0 ? [...list] : undefined;
  }
  if (field.kind === 'flag') return undefined;
  const text = form[key as TextKey];
  return field.kind === 'required' || field.activation || text ? text : undefined;
}

// The profile the form describes, as typed; only the signing key and program are trimmed.
export function profileData(form: FormState): Data {
  const data: Record<string, unknown> = {};
  for (const key of FIELD_KEYS) {
    const own = OWN_VALUE[key];
    const value = own ? own(form) : typedValue(form, key);
    if (value !== undefined) data[key] = value;
  }
  return data as Data;
}

// The list to save: a new profile appended, an edited one rebuilt in its place.
export function listWithProfile(latest: readonly Profile[], data: Omit<Profile, 'id'>, id: string): Profile[] {
  const profile: Profile = { id, ...data };
  const at = latest.findIndex((p) => p.id === id);
  // An entry that went away while the editor was open is kept, not lost.
  if (at < 0) return [...latest, profile];
  return latest.map((p, i) => (i === at ? profile : p));
}
