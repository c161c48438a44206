// The change preview: what each global setting is now and what the chosen profile writes.
import type { ActiveProfile, Profile } from '../types';

type Field = 'name' | 'email' | 'editor' | 'pullRebase' | 'autocrlf' | 'defaultBranch' | 'pushDefault' | 'colorUi' |
  'sshKey' | 'signingMode' | 'signingKey' | 'signingProgram';

// The program is written only with a signing mode that uses it.
const programKept = (p: Profile) => !['gpg', 'ssh'].includes(p.signingMode?.trim() ?? '') || !p.signingProgram?.trim();

// `keeps`: when this field of the profile is empty (or the rule says so), activation leaves
// the setting alone.
const ROWS: readonly { label: string; field: Field; keeps?: Field | ((p: Profile) => boolean) }[] = [
  { label: 'Name', field: 'name' },
  { label: 'Email', field: 'email' },
  { label: 'Editor', field: 'editor' },
  { label: 'Pull rebase', field: 'pullRebase', keeps: 'pullRebase' },
  { label: 'Line endings', field: 'autocrlf', keeps: 'autocrlf' },
  { label: 'Default branch', field: 'defaultBranch', keeps: 'defaultBranch' },
  { label: 'Push default', field: 'pushDefault' },
  { label: 'Color UI', field: 'colorUi', keeps: 'colorUi' },
  { label: 'SSH key', field: 'sshKey' },
  { label: 'Commit signing', field: 'signingMode', keeps: 'signingMode' },
  { label: 'Signing key', field: 'signingKey', keeps: 'signingMode' },
  { label: 'Signing program', field: 'signingProgram', keeps: programKept },
];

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

export function previewRows(record: ActiveProfile | null, profile: Profile): PreviewRow[] {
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
