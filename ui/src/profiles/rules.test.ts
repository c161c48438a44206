import { describe, expect, it } from 'vitest';
import type { ActiveProfile, Profile } from '../types';
import { optimisticRecord, updateInput } from './activation';
import { isActive } from '../kit/active-rule';
import { identityDetails } from './display';
import { profileFromIdentity } from './first-profile';
import { breakPoints, changeCountText, previewRows } from './preview';
import { settingWords } from './value-words';
import { riseDelayMs, rises } from './rise';
import { emptyListText, filterProfiles } from './search';

const ada: Profile = { id: 'p1', name: 'Ada', email: 'ada@example.com' };
const record = (extra: Partial<ActiveProfile> = {}): ActiveProfile => ({ name: 'Ada', email: 'ada@example.com', ...extra });

describe('the active rule', () => {
  it.each([
    ['no record', null, false],
    ['the core names this id', record({ matchedProfileId: 'p1' }), true],
    ['the core names another id', record({ matchedProfileId: 'p2' }), false],
    // Same name and e-mail, but the core said nothing matched: not active.
    ['the core names nothing', record({ matchedProfileId: null }), false],
    ['no field: name and e-mail decide', record(), true],
    ['no field: e-mail differs in case', record({ email: 'Ada@example.com' }), false],
  ] as const)('%s', (_, r, expected) => {
    expect(isActive(ada, r)).toBe(expected);
  });

  it('never matches a profile without an id', () => {
    expect(isActive({ ...ada, id: '' }, record({ matchedProfileId: '' }))).toBe(false);
  });
});

describe('search', () => {
  const list: Profile[] = [
    { id: 'a', name: 'Ada Work', email: 'ada@work.example', description: 'Day job' },
    { id: 'b', name: 'Grace', email: 'grace@oss.example' },
    { id: 'c', name: 'Linus', email: 'l@kernel.example', description: '' },
  ];
  it.each([
    ['', ['a', 'b', 'c']],
    ['   ', ['a', 'b', 'c']],
    ['  GRACE@OSS ', ['b']],
    ['day JOB', ['a']],
    ['example', ['a', 'b', 'c']],
    ['undefined', []], // a missing description is not searched as a word
    ['zzz', []],
  ])('%j lists %j in list order', (query, ids) => {
    expect(filterProfiles(list, query).map((p) => p.id)).toEqual(ids);
  });

  it('reads an edited profile anew, the one it replaced as it was', () => {
    const edited = list.map((p) => (p.id === 'b' ? { ...p, name: 'Hopper' } : p));
    expect(filterProfiles(list, 'hopper')).toEqual([]);
    expect(filterProfiles(edited, 'hopper').map((p) => p.id)).toEqual(['b']);
    expect(filterProfiles(list, 'hopper')).toEqual([]);
  });

  it('lets rows rise 30 ms apart, capped at the ninth', () => {
    expect([0, 1, 7, 8, 9, 499].map(riseDelayMs)).toEqual([0, 30, 210, 240, 240, 240]);
    expect([0, 15, 16, 499].map(rises)).toEqual([true, true, false, false]);
  });

  it('says why nothing is shown', () => {
    expect(emptyListText(0)).toBe('No profiles yet. Create one to get started.');
    expect(emptyListText(3)).toBe('No profiles match your search.');
  });
});

describe('the active panel details', () => {
  const values = (r: ActiveProfile) => identityDetails(r).map((d) => `${d.label}: ${d.value}`);
  it("names what is known in the editor's words and says what git does by default", () => {
    expect(values(record({ editor: '', pullRebase: false, autocrlf: '', defaultBranch: '', pushDefault: '', colorUi: '' })))
      .toEqual(['Editor: System default', 'When pulling: Merge', 'Line endings: Git default', 'First branch: Git default',
        'When pushing: Git default', 'Colour output: Git default']);
    expect(values(record({ editor: 'subl', pullRebase: true, autocrlf: 'input', defaultBranch: 'trunk', pushDefault: 'current', colorUi: 'never' })))
      .toEqual(['Editor: Sublime Text', 'When pulling: Rebase', 'Line endings: LF on commit', 'First branch: trunk',
        'When pushing: Current', 'Colour output: Never']);
  });

  it.each([
    ['editor', 'code', 'Visual Studio Code'], ['editor', 'sublime', 'Sublime Text'], ['editor', 'emacs -nw', 'emacs -nw'],
    // A value that is a name of Object's own must not find its way into the table.
    ['editor', 'constructor', 'constructor'], ['autocrlf', 'true', 'LF on commit, CRLF on checkout'],
    ['autocrlf', 'weird', 'weird'], ['pushDefault', 'toString', 'toString'],
  ] as const)('%s %j reads %j', (setting, value, shown) => {
    expect(settingWords(setting, value)).toBe(shown);
  });
});

describe('the change preview', () => {
  const table = (r: ActiveProfile | null, p: Profile) =>
    previewRows(r, p).map((row) => `${row.label}: ${row.current} -> ${row.next}${row.changed ? ' *' : ''}`);

  // The shared cases (preview-shared.test.ts) hold the rest.
  it("says \"Not changed\" one way, compares git's values and shows words", () => {
    const current = record({ editor: 'sublime', pullRebase: true, pushDefault: 'simple', sshKey: '/k/old', matchedProfileId: null });
    const p: Profile = { ...ada, editor: 'subl', pullRebase: true, autocrlf: '', pushDefault: 'simple', sshKey: '' };
    expect(table(current, p).slice(0, 9)).toEqual([
      'Name: Ada -> Not changed',
      'Email: ada@example.com -> Not changed',
      'Editor: Sublime Text -> Sublime Text *',
      'When pulling: Rebase -> Not changed',
      'Line endings: Git default -> Not changed',
      'First branch: Git default -> Not changed',
      'When pushing: Simple -> Not changed',
      'Colour output: Git default -> Not changed',
      'SSH key: /k/old -> Your default SSH keys *',
    ]);
  });

  it.each([[0, 'Nothing will change.'], [1, '1 setting will change.'], [7, '7 settings will change.']])(
    '%i changes: %j', (n, text) => {
      expect(changeCountText(n)).toBe(text);
    });

  it.each([
    ['ada.lovelace@analytical-engine.example.org', ['ada', '.lovelace', '@analytical-engine', '.example', '.org']],
    ['~/.ssh/id_ed25519', ['~', '/.ssh', '/id_ed25519']],
    ['Visual Studio Code', ['Visual Studio Code']],
    ['.hidden', ['.hidden']],
    ['a..b@@c', ['a', '..b', '@@c']],
    ['', ['']],
  ])('breaks %j only before "@", "." and "/"', (text, parts) => {
    expect(breakPoints(text)).toEqual(parts);
    expect(breakPoints(text).join('')).toBe(text);
  });
});

describe('a first profile from the git identity', () => {
  it.each([
    ['no record', null, null],
    ['no e-mail', record({ email: '' }), null],
    ['git cannot be read', record({ configError: 'bad line 3' }), null],
    ['name and e-mail only', record({ pullRebase: false, editor: '' }), { name: 'Ada', email: 'ada@example.com' }],
    [
      'the settings a profile holds',
      record({ editor: 'vim', pullRebase: true, pushDefault: 'current', sshKey: '~/.ssh/ada', signingMode: 'ssh', signingKey: '~/.ssh/ada.pub' }),
      { name: 'Ada', email: 'ada@example.com', editor: 'vim', pullRebase: true, pushDefault: 'current', sshKey: '~/.ssh/ada',
        signingMode: 'ssh', signingKey: '~/.ssh/ada.pub' },
    ],
    ['signing off is not copied', record({ signingMode: 'off' }), { name: 'Ada', email: 'ada@example.com' }],
  ] as const)('%s', (_, r, seed) => {
    expect(profileFromIdentity(r)).toEqual(seed);
  });
});

describe('activation records', () => {
  it('sends every text, pull only when set, accounts always, and nothing of id, description or folders', () => {
    const p: Profile = { ...ada, description: 'd', directories: ['/w'], editor: 'vim', signingMode: 'off' };
    expect(updateInput(p)).toEqual({
      name: 'Ada', email: 'ada@example.com', editor: 'vim', autocrlf: '', defaultBranch: '', pushDefault: '',
      colorUi: '', sshKey: '', signingMode: 'off', signingKey: '', signingProgram: '', accounts: [],
    });
    expect(updateInput({ ...p, accounts: [{ host: 'github.com', username: 'ada' }] }).accounts).toEqual([
      { host: 'github.com', username: 'ada' },
    ]);
    expect(updateInput({ ...p, pullRebase: false }).pullRebase).toBe(false);
    expect(updateInput({ ...p, signingProgram: 'gpg2' }).signingProgram).toBe('gpg2');
  });

  it('stores what the profile wrote and keeps what it left alone', () => {
    const previous = record({
      name: 'Old', email: 'old@x', editor: 'vim', pullRebase: true, autocrlf: 'input', defaultBranch: 'main',
      pushDefault: 'current', colorUi: 'auto', sshKey: '/k/old', signingMode: 'gpg', signingKey: 'OLDKEY',
      matchedProfileId: null,
    });
    expect(optimisticRecord({ ...ada, editor: '', autocrlf: '', pushDefault: '', signingMode: '' }, previous)).toEqual({
      name: 'Ada', email: 'ada@example.com', editor: '', pullRebase: true, autocrlf: 'input', defaultBranch: 'main',
      pushDefault: '', colorUi: 'auto', sshKey: undefined, signingMode: 'gpg', signingKey: 'OLDKEY',
      matchedProfileId: 'p1',
    });
    const signing: Profile = { ...ada, pullRebase: false, colorUi: 'never', signingMode: 'ssh', signingKey: '~/.ssh/k.pub' };
    expect(optimisticRecord(signing, previous)).toMatchObject({
      pullRebase: false, colorUi: 'never', signingMode: 'ssh', signingKey: '~/.ssh/k.pub',
    });
  });

  it('knows the signing program only while the format it belongs to stays', () => {
    const previous = record({ signingMode: 'gpg', signingKey: 'OLDKEY', signingProgram: 'gpg2', matchedProfileId: null });
    const ssh: Profile = { ...ada, signingMode: 'ssh', signingKey: '~/.ssh/k.pub' };
    expect(optimisticRecord({ ...ssh, signingProgram: ' /opt/op-ssh-sign ' }, previous).signingProgram).toBe('/opt/op-ssh-sign');
    expect(optimisticRecord(ssh, previous).signingProgram).toBeUndefined();
    expect(optimisticRecord({ ...ada, signingMode: 'gpg', signingKey: 'K' }, previous).signingProgram).toBe('gpg2');
    expect(optimisticRecord({ ...ada, signingProgram: '/opt/x' }, previous).signingProgram).toBe('gpg2');
  });

  it("writes the profile's accounts but where the user's own sit, and takes back the ones written before", () => {
    const previous = record({
      accounts: [
        { host: 'github.com', username: 'me', managed: false },
        { host: 'gitlab.com', username: 'old-work', managed: true },
        { host: 'http://git.lan', username: 'lan', managed: true },
      ],
    });
    const work: Profile = {
      ...ada,
      accounts: [{ host: 'https://GitHub.com', username: 'ada-work' }, { host: 'https://codeberg.org', username: 'ada' }],
    };
    expect(optimisticRecord(work, previous).accounts).toEqual([
      { host: 'github.com', username: 'me', managed: false },
      { host: 'codeberg.org', username: 'ada', managed: true },
    ]);
    expect('accounts' in optimisticRecord(ada, record({ accounts: [{ host: 'x.org', username: 'x', managed: true }] }))).toBe(false);
  });

  it('keeps the previous match when the profile has no id, and sets none without one', () => {
    const anonymous = { ...ada, id: '' };
    expect(optimisticRecord(anonymous, record({ matchedProfileId: null })).matchedProfileId).toBeNull();
    expect('matchedProfileId' in optimisticRecord(anonymous, null)).toBe(false);
  });
});
