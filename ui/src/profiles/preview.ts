// The change preview: what each global setting is now and what the chosen profile writes.
import { accountHostText, accountUrl, sameAccountHost } from '../kit/account-url';
import { ACTIVATION_KEYS, type ActivationKey, activationOf } from '../kit/profile-fields';
import type { ActiveProfile, Profile } from '../types';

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
  current: string;
  next: string;
  changed: boolean;
}

const isEmpty = (v: unknown) => v === undefined || v === null || v === '';

export function formatValue(value: unknown): string {
  if (isEmpty(value)) return '—';
  if (typeof value === 'boolean') return value ? 'true' : 'false';
  return String(value);
}

// A profile that leaves signing alone still turns off signing with another profile's key:
// otherwise its commits would carry that person's signature.
export function turnsOffSigning(record: ActiveProfile | null, profile: Profile): boolean {
  const owner = record?.signingKeyOwnerId;
  return isEmpty(profile.signingMode) && !isEmpty(owner) && owner !== profile.id;
}

const accountLabel = (host: string) => `${activationOf('accounts').label} ${accountHostText(accountUrl(host))}`;

// One row per host: each account of the profile, against what the global configuration names
// for its URL; a user's own other account there stays (the activation leaves it). Then each
// account an earlier activation wrote that this profile does not name: it is taken away.
function accountRows(record: ActiveProfile | null, profile: Profile): PreviewRow[] {
  const global = record?.accounts ?? [];
  const mine = profile.accounts ?? [];
  const rows = mine.map(({ host, username }): PreviewRow => {
    const now = global.find((g) => sameAccountHost(g.host, host));
    const current = formatValue(now?.username);
    if (now && !now.managed && now.username !== username) return { label: accountLabel(host), current, next: 'unchanged', changed: false };
    return { label: accountLabel(host), current, next: username, changed: username !== current };
  });
  for (const g of global)
    if (g.managed && !mine.some((a) => sameAccountHost(a.host, g.host)))
      rows.push({ label: accountLabel(g.host), current: formatValue(g.username), next: formatValue(''), changed: true });
  return rows;
}

export function previewRows(record: ActiveProfile | null, profile: Profile): PreviewRow[] {
  return [...fieldRows(record, profile), ...accountRows(record, profile)];
}

function fieldRows(record: ActiveProfile | null, profile: Profile): PreviewRow[] {
  const signingOff = turnsOffSigning(record, profile);
  return ROWS.map(({ label, field, keeps }) => {
    const current = field === 'pullRebase' ? formatValue(Boolean(record?.pullRebase)) : formatValue(record?.[field]);
    if (signingOff && keeps === 'signingMode') {
      const next = field === 'signingMode' ? 'off' : '—';
      return { label, current, next, changed: next !== current };
    }
    const kept = typeof keeps === 'function' ? keeps(profile) : keeps !== undefined && isEmpty(profile[keeps]);
    if (kept) return { label, current, next: 'unchanged', changed: false };
    const next = formatValue(profile[field]);
    return { label, current, next, changed: next !== current };
  });
}

export function changeCountText(changed: number) {
  if (changed === 0) return 'No field differences detected.';
  return `${changed} ${changed === 1 ? 'field will change.' : 'fields will change.'}`;
}
