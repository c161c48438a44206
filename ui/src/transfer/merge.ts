// Merging imported profiles into the list, and the report toasts that follow.
import type { ToastType } from '../kit/toasts';
import type { Profile } from '../types';

export const duplicateKey = (p: Pick<Profile, 'name' | 'email'>) =>
  `${String(p.name ?? '').trim().toLowerCase()}::${String(p.email ?? '').trim().toLowerCase()}`;

export interface ImportMerge {
  // The received profiles that are new, with fresh ids and no folders, in file order.
  accepted: Profile[];
  // Name and e-mail of each duplicate, as received.
  skipped: { name: string; email: string }[];
}

export function mergeImport(latest: readonly Profile[], received: readonly Profile[], newId: () => string): ImportMerge {
  const seen = new Set(latest.map(duplicateKey));
  const accepted: Profile[] = [];
  const skipped: ImportMerge['skipped'] = [];
  for (const p of received) {
    const key = duplicateKey(p);
    if (seen.has(key)) {
      skipped.push({ name: p.name, email: p.email });
      continue;
    }
    seen.add(key);
    // Folders belong to the machine the file came from.
    const { directories: _dropped, ...rest } = p;
    accepted.push({ ...rest, id: newId() });
  }
  return { accepted, skipped };
}

export interface ToastSpec {
  message: string;
  type: ToastType;
  duration: number;
}

export const TRANSFER_SUCCESS_MS = 4200;
const MAX_LIST_MS = 12000;
const listDuration = (base: number, skipped: number) => Math.min(base + 900 * skipped, MAX_LIST_MS);

const skippedLines = (skipped: ImportMerge['skipped']) => skipped.map((s) => `• ${s.name} · ${s.email}`).join('\n');

export function importReport({ accepted, skipped }: ImportMerge): ToastSpec[] {
  const n = accepted.length;
  const m = skipped.length;
  if (n > 0 && m === 0)
    return [{ message: `${n} ${n === 1 ? 'profile' : 'profiles'} imported`, type: 'success', duration: TRANSFER_SUCCESS_MS }];
  if (n > 0)
    return [
      { message: `${n} imported · ${m} skipped (already exist)`, type: 'success', duration: TRANSFER_SUCCESS_MS },
      { message: `Skipped duplicates:\n${skippedLines(skipped)}`, type: 'warning', duration: listDuration(4000, m) },
    ];
  if (m > 0)
    return [
      { message: `No new profiles imported. Already exist:\n${skippedLines(skipped)}`, type: 'warning', duration: listDuration(4500, m) },
    ];
  return [{ message: 'No profiles to import', type: 'warning', duration: 4500 }];
}
