import { describe, expect, it, vi } from 'vitest';
import { createFrame } from '../kit/frame-state';
import type { Profile } from '../types';
import { duplicateKey, importReport, mergeImport } from './merge';
import { createTransferActions } from './transfer-actions';

const p = (id: string, name: string, email: string, extra: Partial<Profile> = {}): Profile => ({ id, name, email, ...extra });
const counter = () => {
  let n = 0;
  return () => `fresh-${++n}`;
};

describe('the duplicate key', () => {
  it.each([
    ['case and surrounding blanks of the name, case of the e-mail', p('1', '  Ada ', 'ADA@x.example'), p('2', 'ada', 'ada@x.example'), true],
    ['another e-mail', p('1', 'Ada', 'ada@x.example'), p('2', 'Ada', 'ada@y.example'), false],
    ['another name', p('1', 'Ada', 'ada@x.example'), p('2', 'Ada L', 'ada@x.example'), false],
  ] as const)('%s', (_, a, b, same) => {
    expect(duplicateKey(a) === duplicateKey(b)).toBe(same);
  });
});

describe('merging an import', () => {
  it('skips duplicates of the list and of earlier entries, gives fresh ids, drops folders, keeps remotes', () => {
    const latest = [p('x', 'Ada', 'ada@x.example')];
    const received = [
      p('x', ' ADA ', 'Ada@X.example'),
      p('g1', 'Grace', 'grace@navy.example', { directories: ['~/navy'], remotes: ['git@github.com:navy/**'], editor: 'vim', pullRebase: true }),
      p('g2', 'grace', 'GRACE@navy.example'),
      p('x', 'Linus', 'l@kernel.example'),
    ];
    const merge = mergeImport(latest, received, counter());
    expect(merge.accepted).toEqual([
      { id: 'fresh-1', name: 'Grace', email: 'grace@navy.example', remotes: ['git@github.com:navy/**'], editor: 'vim', pullRebase: true },
      { id: 'fresh-2', name: 'Linus', email: 'l@kernel.example' },
    ]);
    expect(merge.skipped).toEqual([
      { name: ' ADA ', email: 'Ada@X.example' },
      { name: 'grace', email: 'GRACE@navy.example' },
    ]);
  });
});

describe('the import report', () => {
  const acc = (n: number) => Array.from({ length: n }, (_, i) => p(`a${i}`, `A${i}`, `a${i}@x`));
  const skip = (m: number) => Array.from({ length: m }, (_, i) => ({ name: `S${i}`, email: `s${i}@x` }));
  it.each([
    ['one imported', 1, 0, [['success', 4200, '1 profile imported']]],
    ['three imported', 3, 0, [['success', 4200, '3 profiles imported']]],
    ['imported and skipped', 2, 2, [
      ['success', 4200, '2 imported · 2 skipped (already exist)'],
      ['warning', 5800, 'Skipped duplicates:\n• S0 · s0@x\n• S1 · s1@x'],
    ]],
    ['imported, twelve skipped: capped', 1, 12, [
      ['success', 4200, '1 imported · 12 skipped (already exist)'],
      ['warning', 12000, expect.stringMatching(/^Skipped duplicates:\n(• S\d+ · s\d+@x\n){11}• S11 · s11@x$/)],
    ]],
    ['all skipped', 0, 1, [['warning', 5400, 'No new profiles imported. Already exist:\n• S0 · s0@x']]],
    ['all skipped, eight: capped', 0, 9, [['warning', 12000, expect.stringContaining('• S8 · s8@x')]]],
    ['nothing at all', 0, 0, [['warning', 4500, 'No profiles to import']]],
  ] as const)('%s', (_, n, m, expected) => {
    expect(importReport({ accepted: acc(n), skipped: skip(m) }).map((t) => [t.type, t.duration, t.message])).toEqual(expected);
  });
});

describe('the header actions', () => {
  function setup(answers: Record<string, (args: any) => unknown>) {
    const calls: { command: string; args: any }[] = [];
    const invoke = vi.fn(async (command: string, args?: any) => {
      calls.push({ command, args });
      return answers[command]!(args);
    });
    const log = vi.fn();
    const frame = createFrame({ invoke: invoke as never, applyTheme: () => {}, log, isMac: false });
    const actions = createTransferActions({ frame, invoke: invoke as never, log, newId: counter() });
    const toasts = () => frame.state.toasts.map((t) => `${t.type}: ${t.message}`);
    return { frame, actions, calls, log, toasts };
  }
  const ada = p('a', 'Ada', 'ada@x.example');

  it.each([
    ['an empty list', [], {}, ['warning: No profiles to export'], 0],
    ['a cancelled dialog', [ada], { export_profiles: (): unknown => null }, ['info: Export cancelled'], 1],
    ['a written file', [ada], { export_profiles: () => ({ path: '/tmp/out.json' }) }, ['success: Exported to /tmp/out.json'], 1],
    ['a failure', [ada], { export_profiles: () => Promise.reject('disk full') }, ['error: Failed to export profiles'], 1],
  ] as const)('export with %s', async (_, list, answers, expected, calls) => {
    const t = setup(answers as never);
    t.frame.values.latestProfiles = list;
    await t.actions.exportProfiles();
    expect(t.toasts()).toEqual(expected);
    expect(t.calls.length).toBe(calls);
  });

  it('import merges into the list as it is once the file is read, and saves it', async () => {
    const later = p('b', 'Later', 'later@x.example');
    const t = setup({
      import_profiles_file: () => {
        // A save landed while the file dialog was open.
        t.frame.values.latestProfiles = [ada, later];
        return { path: '/f.json', profiles: [p('z', 'Zed', 'zed@x.example'), p('q', 'LATER', 'later@x.example')] };
      },
      save_profiles: () => null,
    });
    t.frame.values.latestProfiles = [ada];
    await t.actions.importProfiles();
    expect(t.calls[1]!.args.profiles.map((x: Profile) => x.id)).toEqual(['a', 'b', 'fresh-1']);
    expect(t.frame.state.profiles.length).toBe(3);
    expect(t.toasts()).toEqual(['success: 1 imported · 1 skipped (already exist)', 'warning: Skipped duplicates:\n• LATER · later@x.example']);
  });

  it.each([
    ['a cancelled dialog', { import_profiles_file: (): unknown => null }, ['info: Import cancelled'], false],
    ['only duplicates: nothing saved', { import_profiles_file: () => ({ path: '/f', profiles: [ada] }) },
      ['warning: No new profiles imported. Already exist:\n• Ada · ada@x.example'], false],
    ["the core's refusal of the file", { import_profiles_file: () => Promise.reject('Invalid profile file format: missing profiles array') },
      ['error: Invalid profile file format: missing profiles array'], true],
    ['a failure without text', { import_profiles_file: () => Promise.reject('') }, ['error: Failed to import profiles'], true],
    ['a refused save: its toast first, then the reason', {
      import_profiles_file: () => ({ path: '/f', profiles: [p('n', 'New', 'n@x')] }),
      save_profiles: () => Promise.reject('Too many profiles (max 500)'),
    }, ['error: Error saving profiles', 'error: Too many profiles (max 500)'], true],
  ] as const)('import with %s', async (_, answers, expected, logged) => {
    const t = setup(answers as never);
    t.frame.values.latestProfiles = [ada];
    await t.actions.importProfiles();
    expect(t.toasts()).toEqual(expected);
    expect(t.calls.some((c) => c.command === 'save_profiles' && !logged)).toBe(false);
    expect(t.log.mock.calls.some(([text]) => text === 'Import error:')).toBe(logged);
    expect(t.frame.values.latestProfiles).toEqual([ada]);
  });
});
