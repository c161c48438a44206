import { describe, expect, it } from 'vitest';
import type { Account } from '../types';
import { accountsError, addAccount, isHostForm } from './accounts';
import { initialForm, invalidFields, profileData } from './form';

const one = (host: string, username = 'ana'): Account[] => [{ host, username }];
const P = 'Profile "Work": ';

describe('the account rules, in the store\'s words', () => {
  it.each([
    ['a host name', one('github.com'), null],
    ['a path and a port', [...one('github.com/acme'), ...one('git.example.com:8443/team/x', 'b')], null],
    ['a full URL, plain HTTP kept', [...one('http://git.lan'), ...one('HTTPS://gitlab.com', 'b')], null],
    ['an IPv6 address', one('[::1]:3000'), null],
    ['no host', one(''), `${P}an account needs a host, such as github.com`],
    ['a blank in the host', one('git hub.com'), `${P}the account host "git hub.com" contains a blank`],
    ['a tab in the host', one('github.com\t'), `${P}the account host "github.com\t" contains a blank`],
    ['a line break in the host', one('github.com\n'), `${P}the account host "github.com\n" contains a line break`],
    ...['github.com/', 'github.com:', 'github.com:123456', '-x.org', 'gitlab.com@x', 'exämple.org', 'https://', '[::1', '[g]']
      .map((host) => [`not a host: ${host}`, one(host),
        `${P}the account host "${host}" is not a host name: use a host with an optional :port and /path, such as github.com, github.com/acme or git.example.com:8443`] as const),
    ['no username', one('https://github.com', ''), `${P}the account for github.com needs a username`],
    ['a blank in the username', one('github.com', 'ana work'), `${P}the username "ana work" for github.com contains a blank`],
    ['a line break in the username', one('http://git.lan', 'a\r'), `${P}the username "a\r" for http://git.lan contains a line break`],
    // Bytes, not characters: 50 two-byte letters fit, 51 do not.
    ['a username of 100 bytes', one('github.com', 'é'.repeat(50)), null],
    ['a username of 102 bytes', one('github.com', 'é'.repeat(51)), `${P}the username for github.com is longer than 100 bytes`],
    ['one host twice, by another spelling', [...one('github.com', 'a'), ...one('https://GitHub.com', 'b')],
      `${P}two usernames for GitHub.com ("a" and "b"): a profile pushes to a host as one account`],
    ['a path is another host', [...one('github.com', 'a'), ...one('github.com/acme', 'b')], null],
    ['21 accounts', Array.from({ length: 21 }, (_, i) => ({ host: `h${i}.org`, username: 'u' })),
      'Too many accounts in "Work" (max 20)'],
    ['a control character, named by the plain-text rule', one('github.com', 'ana\u0007'),
      `${P}the account username ana\\x07 contains a control character (U+0007); control characters and text-direction overrides are not allowed`],
    ['a control character in the host', one('github.com\u001b'),
      `${P}the account host github.com\\e contains a control character (U+001B); control characters and text-direction overrides are not allowed`],
  ] as const)('%s', (_, accounts, message) => {
    expect(accountsError('  Work ', accounts)).toBe(message);
  });

  it('takes a host as the core does', () => {
    const hosts = ['a_b.c', '_x', '1.2.3.4:22', '[fe80::1]', '', '.x', 'x/', '[]', '[::1]x', 'x:ab'];
    expect(hosts.filter(isHostForm)).toEqual(['a_b.c', '_x', '1.2.3.4:22', '[fe80::1]']);
  });
});

describe('adding an account', () => {
  const list = one('github.com', 'ana');
  it.each([
    ['both drafts empty', '  ', '', { kind: 'ignored' }],
    ['blanks around each part go', ' gitlab.com ', '\tana ', { kind: 'added', list: [...list, ...one('gitlab.com')] }],
    ['the same account again changes nothing', 'GITHUB.com', 'ana', { kind: 'added', list }],
    ['a host alone', 'gitlab.com', '', { kind: 'error', error: `${P}the account for gitlab.com needs a username` }],
    ['a username alone', '', 'ana', { kind: 'error', error: `${P}an account needs a host, such as github.com` }],
    ['another username for a host in the list', 'github.com', 'ana-work',
      { kind: 'error', error: `${P}two usernames for github.com ("ana" and "ana-work"): a profile pushes to a host as one account` }],
  ] as const)('%s', (_, host, username, outcome) => {
    expect(addAccount('Work', list, host, username)).toEqual(outcome);
  });
});

describe('the accounts in the form', () => {
  it('are kept as pairs, left out when none, and refused on Save on the Folders tab', () => {
    const form = initialForm({ id: 'p', name: 'Work', email: 'w@x.org', accounts: one('github.com') });
    expect(profileData(form).accounts).toEqual(one('github.com'));
    expect('accounts' in profileData({ ...form, accounts: [] })).toBe(false);
    expect(invalidFields({ ...form, accounts: one('github.com', 'a b') })).toEqual([
      { field: 'accounts', tab: 'folders', message: `${P}the username "a b" for github.com contains a blank` },
    ]);
  });
});
