// The terminal's `velmora use` prints its preview from the same cases
// (tests/preview_test.cpp): the window and the terminal must show one preview.
import { readFileSync } from 'node:fs';
import { describe, expect, it } from 'vitest';
import type { ActiveProfile, Profile } from '../types';
import { changeCountText, previewRows } from './preview';

interface Case {
  case: string;
  record: ActiveProfile | null;
  profile: Profile;
  sshKeyMissing?: boolean;
  rows: string[];
  count: string;
}

const cases: Case[] = JSON.parse(
  readFileSync(new URL('../../../tests/shared/preview_cases.json', import.meta.url), 'utf8'),
);

describe('the preview shared with the terminal', () => {
  it.each(cases.map((c) => [c.case, c] as const))('%s', (_, c) => {
    const rows = previewRows(c.record, c.profile, c.sshKeyMissing);
    expect(rows.map((r) => `${r.label}: ${r.current} -> ${r.next}${r.changed ? ' *' : ''}`)).toEqual(c.rows);
    expect(changeCountText(rows.filter((r) => r.changed).length)).toBe(c.count);
  });
});
