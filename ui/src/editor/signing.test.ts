// The editor says what the store would (tests/validate_test.cpp holds the same cases).
import { describe, expect, it } from 'vitest';
import { signingKeyProblem, signingProgramProblem } from './signing';

const blob = 'AAAAC3NzaC1lZDI1NTE5AAAAICgYWXEpZsAwrjfRvpX7pINLJff3v9dAm/oVeNtOUhOG';
const refused = 'Invalid key:: signing key: ';
const expected = '; expected key::<type> <Base64 key> [comment], as ssh-add -L prints a key';
const known =
  'ssh-ed25519, ssh-rsa, ecdsa-sha2-nistp256, ecdsa-sha2-nistp384, ecdsa-sha2-nistp521, sk-ssh-ed25519@openssh.com, ' +
  'sk-ecdsa-sha2-nistp256@openssh.com';
// A 1024-bit RSA key: its Base64 ends in padding, whose stray bits the core refuses too.
const rsa =
  'AAAAB3NzaC1yc2EAAAADAQABAAAAgQDxa1bVpPvINupJw2gBaDRb6PFu7CLTqckZto8r/vp0Rc1/uakFkDD/ViI9RmfjOcH12otPZ92W8c45XrwHqQf+' +
  '6nReNrW0q/Bb7XviEPbx6cPLOnYpz8w1hL7UI6qB+iEbWuTj7O6AGvfYy08IEP0OfiIKzYxFQ2REcheCGvTNvQ==';

describe('a key:: signing key', () => {
  it.each([
    ['with a comment', `key::ssh-ed25519 ${blob} ana@laptop (work)`, null],
    ['blanks around, no comment', `  key::ssh-ed25519 ${blob}\u00a0`, null],
    ['an RSA key', `key::ssh-rsa ${rsa}`, null],
    ['a long comment beyond a path\'s limit', `key::ssh-ed25519 ${blob} ${'c'.repeat(1500)}`, null],
    ['key:: alone', 'key::', `${refused}the public key is missing${expected}`],
    ['no Base64', 'key::ssh-ed25519 ', `${refused}the Base64 key after ssh-ed25519 is missing${expected}`],
    ['wrong type', `key::ssh-dss ${blob}`, `${refused}unknown key type "ssh-dss" (known: ${known})${expected}`],
    ['bad Base64', 'key::ssh-ed25519 AAAA*AAA', `${refused}the key is not valid Base64${expected}`],
    ['padding missing', `key::ssh-ed25519 ${blob.slice(0, 66)}`, `${refused}the key is not valid Base64${expected}`],
    ['stray bits before the padding', `key::ssh-rsa ${rsa.slice(0, -3)}R==`, `${refused}the key is not valid Base64${expected}`],
    ['type mismatch', `key::ssh-rsa ${blob}`, `${refused}the key is not an ssh-rsa key${expected}`],
    ['cut short', 'key::ssh-ed25519 AAAAC3NzaC1l', `${refused}the key is not an ssh-ed25519 key${expected}`],
    ['a line break in the comment', `key::ssh-ed25519 ${blob} a\nb`, 'Invalid signing key'],
    ['too long even for a key', `key::ssh-ed25519 ${blob} ${'c'.repeat(8200)}`, 'Invalid signing key'],
  ])('%s', (_, key, message) => {
    expect(signingKeyProblem('ssh', key)).toBe(message);
  });

  it('is a key only for SSH signing; paths are the core\'s to judge', () => {
    expect(signingKeyProblem('gpg', 'key::')).toBeNull();
    expect(signingKeyProblem('ssh', '~/.ssh/id.pub')).toBeNull();
  });
});

describe('a signing program', () => {
  it.each([
    ['empty', ' ', null],
    ['a path', ' /opt/1Password/op-ssh-sign ', null],
    ['1024 bytes', '/' + 'p'.repeat(1023), null],
    ['1025 bytes, counted as the store does', '/' + 'é'.repeat(512), 'Signing program is too long'],
    ['a line break', 'gpg\n[core]', 'Invalid characters in signing program'],
    ['an option', '--help', "Signing program must not start with '-'"],
  ])('%s', (_, program, message) => {
    expect(signingProgramProblem(program)).toBe(message);
  });
});
