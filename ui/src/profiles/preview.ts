// The change preview: what each global setting is now and what the chosen profile writes.
import { accountHostText, accountUrl, sameAccountHost } from '../kit/account-url';
import { ACTIVATION_KEYS, type ActivationKey, activationOf } from '../kit/profile-fields';
import type { ActiveProfile, Profile } from '../types';
import { NOT_CHANGED, pullWords, settingWords, type WordedSetting } from './value-words';

// The accounts show one row per host (accountRows), not one for the field.
type Field = Exclude<ActivationKey, 'accounts'>;

// The program is written only with a signing mode that uses it.
const programKept = (p: Profile) => !['gpg', 'ssh'].includes(p.signingMode?.trim() ?? '') || !p.signingProgram?.trim();

// `keeps`: the field of the profile whose being empty makes activation leave the setting
// alone, or the rule that says so. A field the table marks kept when empty keeps by itself.
type Keeps = Field | ((p: Profile) => boolean);
const OWN_KEEPS: Partial<Record<Field, Keeps>> = { signingKey: 'signingMode', signingProgram: programKept };

const ROWS: readonly { label: string; field: Field; keeps?: Keeps }[] = ACTIVATION_KEYS.filter(
  (key): key is Field => key !== 'accounts',
).map((field) => {
  const { label, keptWhenEmpty } = activationOf(field);
  return { label, field, keeps: OWN_KEEPS[field] ?? (keptWhenEmpty ? field : undefined) };
});

export interface PreviewRow {
  label: string;
  /** In words; NOT_CHANGED in `next` for every row the activation leaves as it is. */
  current: string;
  next: string;
  changed: boolean;
}

const raw = (v: unknown) => (v === undefined || v === null ? '' : String(v));
const isEmpty = (v: unknown) => raw(v) === '';

// Which words each field's values are said in; the rest are shown as they are.
const WORDED: Partial<Record<Field, WordedSetting>> = {
  editor: 'editor', autocrlf: 'autocrlf', defaultBranch: 'defaultBranch', pushDefault: 'pushDefault',
  colorUi: 'colorUi', sshKey: 'sshKey', signingMode: 'signingMode',
};
const words = (field: Field, value: unknown) =>
  field === 'pullRebase' ? pullWords(value === true) : settingWords(WORDED[field] ?? null, raw(value));

// Compared as git's values ("subl" and "sublime" are both Sublime Text, yet differ).
function row(label: string, current: string, next: string, shown: (v: string) => string): PreviewRow {
  const changed = current !== next;
  return { label, current: shown(current), next: changed ? shown(next) : NOT_CHANGED, changed };
}
const kept = (label: string, current: string): PreviewRow => ({ label, current, next: NOT_CHANGED, changed: false });

// A profile that leaves signing alone still turns off signing with another profile's key:
// otherwise its commits would carry that person's signature.
export function turnsOffSigning(record: ActiveProfile | null, profile: Profile): boolean {
  const owner = record?.signingKeyOwnerId;
  return isEmpty(profile.signingMode) && !isEmpty(owner) && owner !== profile.id;
}

const accountLabel = (host: string) => `${activationOf('accounts').label} ${accountHostText(accountUrl(host))}`;
const accountWords = (v: string) => settingWords(null, v);

// One row per host: each account of the profile, against what the global configuration names
// for its URL; a user's own other account there stays (the activation leaves it). Then each
// account an earlier activation wrote that this profile does not name: it is taken away.
function accountRows(record: ActiveProfile | null, profile: Profile): PreviewRow[] {
  const global = record?.accounts ?? [];
  const mine = profile.accounts ?? [];
  const rows = mine.map(({ host, username }): PreviewRow => {
    const now = global.find((g) => sameAccountHost(g.host, host));
    const current = raw(now?.username);
    if (now && !now.managed && now.username !== username) return kept(accountLabel(host), accountWords(current));
    return row(accountLabel(host), current, username, accountWords);
  });
  for (const g of global)
    if (g.managed && !mine.some((a) => sameAccountHost(a.host, g.host)))
      rows.push(row(accountLabel(g.host), raw(g.username), '', accountWords));
  return rows;
}

// `sshKeyMissing`: the profile's key file is not there, so the activation writes no key.
export function previewRows(record: ActiveProfile | null, profile: Profile, sshKeyMissing = false): PreviewRow[] {
  const written = sshKeyMissing ? { ...profile, sshKey: '' } : profile;
  return [...fieldRows(record, written), ...accountRows(record, profile)];
}

function fieldRows(record: ActiveProfile | null, profile: Profile): PreviewRow[] {
  const signingOff = turnsOffSigning(record, profile);
  return ROWS.map(({ label, field, keeps }) => {
    const shown = (v: string) => words(field, field === 'pullRebase' ? v === 'true' : v);
    const current = field === 'pullRebase' ? String(record?.pullRebase === true) : raw(record?.[field]);
    if (signingOff && keeps === 'signingMode') return row(label, current, field === 'signingMode' ? 'off' : '', shown);
    const leaves = typeof keeps === 'function' ? keeps(profile) : keeps !== undefined && isEmpty(profile[keeps]);
    if (leaves) return kept(label, shown(current));
    return row(label, current, raw(profile[field]), shown);
  });
}

export function changeCountText(changed: number) {
  if (changed === 0) return 'Nothing will change.';
  return `${changed} ${changed === 1 ? 'setting will change.' : 'settings will change.'}`;
}

// Where a value may wrap: before "@", "." and "/" (an address, a host, a path), never inside
// a word; a value without such points is shown whole and widens its column.
export function breakPoints(text: string): string[] {
  return text.split(/(?=[@./])/).reduce<string[]>((parts, piece) => {
    // A run of separators, or one at the start, stays with what follows.
    if (parts.length > 0 && /^[@./]*$/.test(parts[parts.length - 1]!)) parts[parts.length - 1] += piece;
    else parts.push(piece);
    return parts;
  }, []);
}
