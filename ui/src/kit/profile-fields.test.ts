// The page's table of a profile's fields against the core's (src/profile_fields.hpp): the
// same keys in the same order, of the same kind, named by the same words, carried by an
// activation alike. The editor's refusals must read as the store's.
import { readFileSync } from 'node:fs';
import { describe, expect, it } from 'vitest';
import { FIELD_KEYS, PROFILE_FIELDS } from './profile-fields';

const core = readFileSync(new URL('../../../src/profile_fields.hpp', import.meta.url), 'utf8');
const table = core.slice(core.indexOf('kProfileFields[] = {'), core.indexOf('};', core.indexOf('kProfileFields[] = {')));
const entries = [...table.matchAll(/\{\.key = "(\w+)"(.*?)\},?\s*(?=\{\.key|$)/gs)].map(([, key, rest]) => ({
  key: key!,
  words: /\.words = "([^"]*)"/.exec(rest!)?.[1] ?? '',
  kind: /\.(required|text|flag|list|accounts) = /.exec(rest!)?.[1],
  activation: /\.input_(text|flag|accounts) = /.test(rest!),
}));

describe("the profile's fields", () => {
  it("are the core's, but for the id the page never edits", () => {
    expect(entries.length).toBeGreaterThan(10);
    expect(entries.map((e) => e.key)).toEqual(['id', ...FIELD_KEYS]);
    for (const e of entries.slice(1)) {
      const field = PROFILE_FIELDS[e.key as keyof typeof PROFILE_FIELDS];
      expect({ key: e.key, kind: field.kind, words: field.words, activation: 'activation' in field }).toEqual(e);
    }
  });
});
