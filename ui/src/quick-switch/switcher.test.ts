import { describe, expect, it } from 'vitest';
import type { Profile } from '../types';
import { chosen, filterProfiles, firstHighlight, moveHighlight } from './switcher';

const list: Profile[] = [
  { id: 'a', name: 'Ada Work', email: 'ada@work.example', description: 'Day job' },
  { id: 'b', name: 'Grace', email: 'grace@oss.example' },
  { id: 'c', name: 'Linus', email: 'l@kernel.example' },
];
const ids = (ps: readonly Profile[]) => ps.map((p) => p.id);
const activeIs = (...on: string[]) => (p: Profile) => on.includes(p.id);

describe('the filter', () => {
  it.each([
    ['', ['a', 'b', 'c']],
    ['  ', ['a', 'b', 'c']],
    [' GRACE ', ['b']],
    ['example', ['a', 'b', 'c']],
    ['day job', ['a']],
    // Name, e-mail and description are kept apart: no match across the seam.
    ['workada', []],
    ['kgrace', []],
    ['undefined', []],
  ] as const)('%j keeps %j', (text, expected) => {
    expect(ids(filterProfiles(list, text))).toEqual(expected);
  });

  it('reads an edited profile anew, the one it replaced as it was', () => {
    const edited = list.map((p) => (p.id === 'b' ? { ...p, name: 'Hopper' } : p));
    expect(ids(filterProfiles(list, 'hopper'))).toEqual([]);
    expect(ids(filterProfiles(edited, 'hopper'))).toEqual(['b']);
    expect(ids(filterProfiles(list, 'hopper'))).toEqual([]);
  });
});

describe('the highlight', () => {
  it.each([
    ['none active', [], 0],
    ['the first active', ['a'], 1],
    ['the first two active', ['a', 'b'], 2],
    ['all active: stays on the first', ['a', 'b', 'c'], 0],
  ] as const)('starts on the first not active: %s', (_, on, expected) => {
    expect(firstHighlight(list, activeIs(...on))).toBe(expected);
  });

  it.each([
    [0, 1, 1],
    [2, 1, 0],
    [0, -1, 2],
    [1, -1, 0],
  ] as const)('from %i by %i goes to %i, wrapping at the ends', (from, step, to) => {
    expect(moveHighlight(from, 3, step)).toBe(to);
  });

  it('an empty list keeps position 0; a list of one stays put', () => {
    expect(moveHighlight(0, 0, 1)).toBe(0);
    expect(moveHighlight(0, 1, -1)).toBe(0);
  });

  it('Enter chooses the highlighted profile, never the active one', () => {
    expect(chosen(list, 1, activeIs('a'))?.id).toBe('b');
    expect(chosen(list, 0, activeIs('a'))).toBeNull();
    // Only the active profile listed: the highlight stays on it and Enter does nothing.
    const only = filterProfiles(list, 'linus');
    expect(firstHighlight(only, activeIs('c'))).toBe(0);
    expect(chosen(only, moveHighlight(0, only.length, 1), activeIs('c'))).toBeNull();
  });
});
