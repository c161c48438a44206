import { describe, expect, it } from 'vitest';
import type { Profile } from '../types';
import { EDITORS, withCurrent } from '../kit/choices';
import { cleanEmail, isValidEmail } from './email';
import { addFolder, addRemote, FOLDER_ERROR } from './folders';
import { formChanged, type FormState, initialForm, invalidFields, listWithProfile, profileData } from './form';
import { escapeHidden } from './plain-text';
import { newProfileId } from '../kit/ids';

describe('the e-mail rule', () => {
  it.each([
    'ada@example.com', 'a.b+tag@sub.example.org', "o'neil!#$%&*/=?^_`{|}~-@x", 'ada@localhost',
    `a@${'a'.repeat(63)}.com`, 'a@x-y.z9',
  ])('accepts %s', (address) => expect(isValidEmail(address)).toBe(true));

  it.each([
    '', 'ada', '@example.com', 'ada@', 'ada@@example.com', 'ada @example.com', 'ada@-example.com',
    'ada@example-.com', 'ada@example..com', 'ada@.example.com', `a@${'a'.repeat(64)}.com`, 'adä@example.com',
    'ada@exa_mple.com', '"ada"@example.com',
  ])('refuses %j', (address) => expect(isValidEmail(address)).toBe(false));

  it('drops line breaks and surrounding blanks from what is typed', () => {
    expect(cleanEmail('  ada@\nexample.com\r\n\t')).toBe('ada@example.com');
  });
});

describe('adding a folder', () => {
  it.each([
    ['~/work', ['~/work']],
    ['  ~/work///  ', ['~/work']],
    ['/srv/code/', ['/srv/code']],
    ['D:\\work\\repo\\', ['D:\\work\\repo']],
    ['C:/x', ['C:/x']],
  ])('%j is added as %j', (draft, list) => {
    expect(addFolder([], draft)).toEqual({ kind: 'added', list });
  });

  it.each(['/', '   ', '\\\\'])('%j trims to nothing and is ignored', (draft) => {
    expect(addFolder(['~/a'], draft)).toEqual({ kind: 'ignored' });
  });

  it.each(['~', '~/', 'work', './work', '~bob/work', 'C:', 'C:work'])('%j is not absolute', (draft) => {
    expect(addFolder([], draft)).toEqual({ kind: 'error', error: FOLDER_ERROR });
  });

  it('keeps one entry per exact text', () => {
    expect(addFolder(['~/work', '/srv'], '~/work/')).toEqual({ kind: 'added', list: ['~/work', '/srv'] });
    expect(addFolder(['~/work'], '~/Work')).toEqual({ kind: 'added', list: ['~/work', '~/Work'] });
  });
});

describe('adding a remote address', () => {
  const full = Array.from({ length: 100 }, (_, i) => `git@h:${i}/**`);
  it.each([
    ['as typed but for the blanks', [], '  https://github.com/acme/** ', { kind: 'added', list: ['https://github.com/acme/**'] }],
    ['nothing typed', ['a'], '  ', { kind: 'ignored' }],
    ['a duplicate leaves the list', ['a', 'b'], 'a', { kind: 'added', list: ['a', 'b'] }],
    ['a line break', [], 'a\nb', { kind: 'error', error: 'Remote address must not contain line breaks or control characters' }],
    ['a C1 control', [], 'a\u0085b', { kind: 'error', error: 'Remote address must not contain line breaks or control characters' }],
    ['512 bytes', [], 'x'.repeat(512), { kind: 'added', list: ['x'.repeat(512)] }],
    ['513 bytes, counted as the store does', [], 'é'.repeat(257), { kind: 'error', error: 'Remote address is too long (max 512)' }],
    ['the 101st', full, 'git@h:new/**', { kind: 'error', error: 'Too many remote addresses (max 100)' }],
  ] as const)('%s', (_, list, text, outcome) => {
    expect(addRemote(list, text)).toEqual(outcome);
  });
});

describe('building the profile from the form', () => {
  it('a new profile with every optional field empty', () => {
    const form = { ...initialForm(null), name: 'Ada', email: 'ada@example.com' };
    const data = profileData(form);
    expect(data).toEqual({
      name: 'Ada', email: 'ada@example.com', editor: '', autocrlf: '', defaultBranch: '', pushDefault: '',
      colorUi: '', sshKey: '', signingMode: '', signingKey: '',
    });
    expect(Object.keys(listWithProfile([], data, 'id-1')[0]!)).toEqual([
      'id', 'name', 'email', 'editor', 'autocrlf', 'defaultBranch', 'pushDefault', 'colorUi', 'sshKey',
      'signingMode', 'signingKey',
    ]);
  });

  it('round-trips a full profile, texts as typed, the signing key trimmed', () => {
    const p: Profile = {
      id: 'x', name: ' Ada ', email: 'ada@example.com', description: 'Work', editor: 'code', pullRebase: false,
      autocrlf: 'input', defaultBranch: 'main', pushDefault: 'current', colorUi: 'auto', sshKey: ' ~/.ssh/id ',
      signingMode: 'ssh', signingKey: '  ~/.ssh/id.pub ', directories: ['~/work'], remotes: ['git@github.com:acme/**'],
    };
    const form = initialForm(p);
    expect(form.pullMode).toBe('merge');
    expect({ id: 'x', ...profileData(form) }).toEqual({ ...p, signingKey: '~/.ssh/id.pub' });
    expect(profileData({ ...form, pullMode: 'rebase' }).pullRebase).toBe(true);
    expect('pullRebase' in profileData({ ...form, pullMode: '' })).toBe(false);
  });

  it('stores no signing key or program while signing is off, whatever the fields hold', () => {
    const form = {
      ...initialForm(null), name: 'A', email: 'a@b', signingMode: 'off', signingKey: '~/.ssh/k.pub', signingProgram: 'gpg2',
    };
    expect(profileData(form).signingKey).toBe('');
    expect(profileData({ ...form, signingMode: '' }).signingKey).toBe('');
    expect('signingProgram' in profileData(form)).toBe(false);
  });

  it('stores a signing program trimmed, and none of blanks', () => {
    const form = { ...initialForm(null), name: 'A', email: 'a@b', signingMode: 'ssh', signingKey: 'k.pub' };
    expect(profileData({ ...form, signingProgram: ' /opt/1Password/op-ssh-sign ' }).signingProgram)
      .toBe('/opt/1Password/op-ssh-sign');
    expect('signingProgram' in profileData({ ...form, signingProgram: '  ' })).toBe(false);
    expect(initialForm({ id: 'x', name: 'A', email: 'a@b', signingProgram: 'gpg2' }).signingProgram).toBe('gpg2');
  });

  it('replaces an edited entry in place and appends a new one', () => {
    const a: Profile = { id: 'a', name: 'A', email: 'a@x', description: 'old' };
    const b: Profile = { id: 'b', name: 'B', email: 'b@x' };
    const data = profileData({ ...initialForm(a), description: '' });
    const edited = listWithProfile([a, b], data, 'a');
    expect(edited.map((p) => p.id)).toEqual(['a', 'b']);
    expect('description' in edited[0]!).toBe(false);
    expect(listWithProfile([a], data, 'gone').map((p) => p.id)).toEqual(['a', 'gone']);
  });
});

describe('choice lists', () => {
  it('keep a stored value they do not list, so editing does not silently change it', () => {
    expect(withCurrent(EDITORS, 'vim')).toBe(EDITORS);
    expect(withCurrent(EDITORS, 'atom').at(-1)).toEqual(['atom', 'atom']);
    expect(withCurrent(EDITORS, '')).toBe(EDITORS);
  });
});

describe('the fields Save refuses', () => {
  const base = { ...initialForm(null), name: 'Ada', email: 'ada@example.com' };
  it.each([
    ['nothing', base, []],
    ['an empty form', initialForm(null), ['name', 'email']],
    ['a name of blanks and a bad address', { ...base, name: '  ', email: 'ada@' }, ['name', 'email']],
    ['signing on without a key', { ...base, signingMode: 'gpg' }, ['signingKey']],
    ['signing on with a key of blanks', { ...base, signingMode: 'ssh', signingKey: ' \t' }, ['signingKey']],
    ['signing off without a key', { ...base, signingMode: 'off' }, []],
    ['signing off, whatever the program', { ...base, signingMode: 'off', signingProgram: '-x' }, []],
  ])('%s', (_, form, fields) => {
    expect(invalidFields(form).map((f) => f.field)).toEqual(fields);
  });

  it('says in the store\'s words what is wrong with a key:: key and a program', () => {
    const form = { ...base, signingMode: 'ssh', signingKey: 'key::', signingProgram: '-x' };
    expect(invalidFields(form)).toEqual([
      {
        field: 'signingKey', tab: 'ssh',
        message: 'Invalid key:: signing key: the public key is missing; expected key::<type> <Base64 key> [comment], ' +
          'as ssh-add -L prints a key',
      },
      { field: 'signingProgram', tab: 'ssh', message: "Signing program must not start with '-'" },
    ]);
  });

  it('names the tab of each field', () => {
    expect(invalidFields({ ...initialForm(null), signingMode: 'gpg' }).map((f) => f.tab)).toEqual(['basic', 'basic', 'ssh']);
  });
});

// The store's messages, word for word: the window says them on the field before Save.
describe('no control character or text-direction override in any text', () => {
  const base = { ...initialForm(null), name: 'Ana', email: 'ana@example.com' };
  const refusal = (field: string, what: string) =>
    `Profile "Ana": the ${field} contains ${what}; control characters and text-direction overrides are not allowed`;

  it.each<[string, Partial<FormState>, string, string, string]>([
    ['description', { description: 'a\nb' }, 'basic', 'description', 'a control character (U+000A)'],
    ['editor', { editor: 'a\tb' }, 'git_config', 'editor', 'a control character (U+0009)'],
    ['autocrlf', { autocrlf: 'a\rb' }, 'git_config', 'autocrlf value', 'a control character (U+000D)'],
    ['defaultBranch', { defaultBranch: 'a\u007fb' }, 'git_config', 'default branch', 'a control character (U+007F)'],
    ['pushDefault', { pushDefault: 'a\u0085b' }, 'git_config', 'push.default value', 'a control character (U+0085)'],
    ['colorUi', { colorUi: 'a\u2066b' }, 'git_config', 'color.ui value', 'a text-direction override (U+2066)'],
    ['sshKey', { sshKey: '/a\u0001b' }, 'ssh', 'SSH key path', 'a control character (U+0001)'],
    ['signingMode', { signingMode: 'a\u202ab' }, 'ssh', 'signing mode', 'a text-direction override (U+202A)'],
    ['signingKey', { signingMode: 'gpg', signingKey: 'a\u2069b' }, 'ssh', 'signing key', 'a text-direction override (U+2069)'],
    ['directories', { directories: ['~/ok', '~/a\u202eb'] }, 'folders', 'folder ~/a\\u{202e}b', 'a text-direction override (U+202E)'],
    ['remotes', { remotes: ['git@h:a\u2067b'] }, 'folders', 'remote address git@h:a\\u{2067}b', 'a text-direction override (U+2067)'],
  ])('%s', (field, change, tab, label, what) => {
    expect(invalidFields({ ...base, ...change })).toEqual([{ field, tab, message: refusal(label, what) }]);
  });

  it.each([
    ['001F', 'a control character (U+001F)'], ['0020', null], ['007F', 'a control character (U+007F)'],
    ['009F', 'a control character (U+009F)'], ['00A0', null], ['2029', null],
    ['202A', 'a text-direction override (U+202A)'], ['2069', 'a text-direction override (U+2069)'], ['206A', null],
  ])('U+%s at the edges of the refused ranges', (code, what) => {
    const marks = invalidFields({ ...base, description: `a${String.fromCodePoint(parseInt(code, 16))}b` });
    expect(marks).toEqual(what ? [{ field: 'description', tab: 'basic', message: refusal('description', what) }] : []);
  });

  it('names the profile with the escapes the terminal prints', () => {
    expect(invalidFields({ ...base, name: ' A\u001bna\u202e ' })).toEqual([{
      field: 'name', tab: 'basic',
      message: 'Profile "A\\ena\\u{202e}": the name contains a control character (U+001B); control characters and text-direction overrides are not allowed',
    }]);
  });

  it('leaves blanks at the ends to be trimmed, and what Save does not send', () => {
    expect(invalidFields({ ...base, description: '\tWork\n', signingMode: 'off', signingKey: 'k\u001b' })).toEqual([]);
  });

  it("lets a field's own rule answer first", () => {
    expect(invalidFields({ ...base, name: 'A\nna', email: 'ana\u001b@example.com', signingMode: 'ssh', signingKey: ' ' })).toEqual([
      { field: 'name', tab: 'basic', message: 'Invalid characters in name or email' },
      { field: 'email', tab: 'basic' },
      { field: 'signingKey', tab: 'ssh' },
    ]);
  });

  it('escapes as the terminal does', () => {
    expect(escapeHidden('\t\n\r\u001b[31m\u0001\u007f\u0085\u202e\u2069 C:\\x \u00a0é')).toBe(
      '\\t\\n\\r\\e[31m\\x01\\x7f\\u{85}\\u{202e}\\u{2069} C:\\x \u00a0é',
    );
  });
});

describe('new identifiers', () => {
  it('are a version 4 UUID where the web view has one', () => {
    expect(newProfileId()).toMatch(/^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
  });

  it.each([
    ['no crypto', undefined],
    ['no randomUUID', {}],
    ['a randomUUID that throws', { randomUUID: () => { throw new Error('insecure'); } }],
  ])('fall back to the time form with %s', (_, crypto) => {
    const id = newProfileId({ crypto, now: () => 1700000000123, random: () => 0.123456789 });
    expect(id).toBe(`p_1700000000123_${(0.123456789).toString(36).slice(2, 10)}`);
    expect(id).toMatch(/^p_1700000000123_[0-9a-z]{1,8}$/);
  });
});

describe('whether the editor holds changes', () => {
  const work: Profile = {
    id: 'p-work', name: 'Work', email: 'w@example.com', pullRebase: true, directories: ['~/work'],
    accounts: [{ host: 'github.com', username: 'w' }],
  };
  it.each<[string, Profile | null, (f: FormState) => FormState, boolean]>([
    ['untouched', work, (f) => f, false],
    ['a new profile left empty', null, (f) => f, false],
    ['typed and typed back', work, (f) => ({ ...f, name: 'Work' }), false],
    ['a field changed', work, (f) => ({ ...f, name: 'Work 2' }), true],
    ['a new profile with a name', null, (f) => ({ ...f, name: 'A' }), true],
    ['the pull choice', work, (f) => ({ ...f, pullMode: 'merge' }), true],
    ['a folder removed', work, (f) => ({ ...f, directories: [] }), true],
    ['an account changed', work, (f) => ({ ...f, accounts: [{ host: 'github.com', username: 'x' }] }), true],
  ])('%s', (_, p, edit, changed) => {
    expect(formChanged(p, edit(initialForm(p)))).toBe(changed);
  });
});
