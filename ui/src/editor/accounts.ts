// A profile's HTTPS accounts: the store's rules (src/accounts.cpp) in its own words, said
// when an account is added and again on Save, for a list read from a file.
import { accountHostText, accountUrl, sameAccountHost } from '../kit/account-url';
import type { Account } from '../types';
import { escapeHidden, plainTextError, trimBlanks } from './plain-text';

export const ACCOUNT_LIMIT = 20;
export const ACCOUNT_USERNAME_MAX_BYTES = 100;

const BLANK = /[ \t]/;
const LINE_BREAK = /[\n\r]/;
// eslint-disable-next-line no-control-regex
const CONTROL = /[\u0000-\u001f\u007f]/;

// host[:port][/path]: the host part ASCII letters, digits, "-", "." and "_" (or an IPv6
// address in brackets), the port up to five digits.
export function isHostForm(text: string): boolean {
  const slash = text.indexOf('/');
  const authority = slash < 0 ? text : text.slice(0, slash);
  if (slash >= 0 && slash === text.length - 1) return false;
  let name = authority;
  let port = '';
  if (authority.startsWith('[')) {
    const close = authority.indexOf(']');
    if (close < 0) return false;
    name = authority.slice(1, close);
    const rest = authority.slice(close + 1);
    if (rest && !rest.startsWith(':')) return false;
    if (rest === ':') return false;
    port = rest.slice(1);
    if (!/^[0-9A-Fa-f:.]+$/.test(name)) return false;
  } else {
    const colon = authority.indexOf(':');
    if (colon >= 0) {
      name = authority.slice(0, colon);
      port = authority.slice(colon + 1);
      if (!port) return false;
    }
    if (!/^[A-Za-z0-9_][A-Za-z0-9._-]*$/.test(name)) return false;
  }
  return /^[0-9]{0,5}$/.test(port);
}

const bytes = (text: string) => new TextEncoder().encode(text).length;
const hostShown = (host: string) => accountHostText(accountUrl(host));

// What the store says of one account, unprefixed; null when it passes. Control characters
// other than blanks and line breaks are the plain-text rule's to name.
function accountProblem({ host, username }: Account): string | null {
  if (!host) return 'an account needs a host, such as github.com';
  if (BLANK.test(host)) return `the account host "${host}" contains a blank`;
  if (LINE_BREAK.test(host)) return `the account host "${host}" contains a line break`;
  const rest = host.replace(/^https?:\/\//i, '');
  if (!CONTROL.test(rest) && !isHostForm(rest))
    return `the account host "${host}" is not a host name: use a host with an optional :port and /path, such as github.com, github.com/acme or git.example.com:8443`;
  const shown = hostShown(host);
  if (!username) return `the account for ${shown} needs a username`;
  if (BLANK.test(username)) return `the username "${username}" for ${shown} contains a blank`;
  if (LINE_BREAK.test(username)) return `the username "${username}" for ${shown} contains a line break`;
  if (bytes(username) > ACCOUNT_USERNAME_MAX_BYTES)
    return `the username for ${shown} is longer than ${ACCOUNT_USERNAME_MAX_BYTES} bytes`;
  return null;
}

// What the store answers for the profile named `owner` holding `accounts`, or null.
export function accountsError(owner: string, accounts: readonly Account[]): string | null {
  const name = trimBlanks(owner);
  if (accounts.length > ACCOUNT_LIMIT) return `Too many accounts in "${name}" (max ${ACCOUNT_LIMIT})`;
  const prefixed = (why: string) => `Profile "${name}": ${why}`;
  for (const account of accounts) {
    const problem = accountProblem(account);
    if (problem) return prefixed(problem);
  }
  for (let i = 0; i < accounts.length; i += 1) {
    const a = accounts[i]!;
    const first = accounts.slice(0, i).find((b) => sameAccountHost(a.host, b.host));
    if (first)
      return prefixed(
        `two usernames for ${hostShown(a.host)} ("${first.username}" and "${a.username}"): a profile pushes to a host as one account`,
      );
  }
  for (const { host, username } of accounts) {
    const message =
      plainTextError(owner, `account host ${escapeHidden(trimBlanks(host))}`, host) ??
      plainTextError(owner, `account username ${escapeHidden(trimBlanks(username))}`, username);
    if (message) return message;
  }
  return null;
}

export type AccountAdd =
  | { kind: 'ignored' } // nothing typed: the drafts stay
  | { kind: 'error'; error: string } // refused: the drafts stay, to be mended
  | { kind: 'added'; list: Account[] }; // the drafts are cleared; the same account twice leaves the list as it was

// Adding the drafts' account to the list: the blanks around each part go, as for a remote
// address; the list must then pass the store's rules.
export function addAccount(owner: string, list: readonly Account[], hostDraft: string, usernameDraft: string): AccountAdd {
  const account = { host: trimBlanks(hostDraft), username: trimBlanks(usernameDraft) };
  if (!account.host && !account.username) return { kind: 'ignored' };
  if (list.some((a) => sameAccountHost(a.host, account.host) && a.username === account.username))
    return { kind: 'added', list: [...list] };
  const next = [...list, account];
  const error = accountsError(owner, next);
  return error ? { kind: 'error', error } : { kind: 'added', list: next };
}
