// The store's rules for the signing fields, said before Save in the store's own words: a
// "key::" key the agent holds, and a profile's own signing program.

export const SSH_KEY_TYPES = [
  'ssh-ed25519',
  'ssh-rsa',
  'ecdsa-sha2-nistp256',
  'ecdsa-sha2-nistp384',
  'ecdsa-sha2-nistp521',
  'sk-ssh-ed25519@openssh.com',
  'sk-ecdsa-sha2-nistp256@openssh.com',
] as const;

const LONG_LIMIT = 1024;
const LITERAL_KEY_LIMIT = 8192;
// eslint-disable-next-line no-control-regex
const CONTROL = /[\u0000-\u001f\u007f-\u009f]/;
// Padded Base64 whose last character carries no stray bits, as the core's decoder wants it.
const BASE64 = /^(?:[A-Za-z0-9+/]{4})*(?:[A-Za-z0-9+/][AQgw]==|[A-Za-z0-9+/]{2}[AEIMQUYcgkosw048]=)?$/;

const bytes = (text: string) => new TextEncoder().encode(text).length;

export const isLiteralSigningKey = (key: string) => key.trim().startsWith('key::');

// The key's own first field: 4-byte big-endian length, then its type.
function blobType(base64: string): string {
  const raw = atob(base64);
  if (raw.length < 4) return '';
  const length = ((raw.charCodeAt(0) << 24) | (raw.charCodeAt(1) << 16) | (raw.charCodeAt(2) << 8) | raw.charCodeAt(3)) >>> 0;
  return length > raw.length - 4 ? '' : raw.slice(4, 4 + length);
}

// Why `text` ("<type> <Base64> [comment]") is no SSH public key, or null.
export function publicKeyProblem(text: string): string | null {
  const [type = '', blob = ''] = text.trim().split(/[ \t]+/);
  if (!type) return 'the public key is missing';
  if (!(SSH_KEY_TYPES as readonly string[]).includes(type))
    return `unknown key type "${type}" (known: ${SSH_KEY_TYPES.join(', ')})`;
  if (!blob) return `the Base64 key after ${type} is missing`;
  if (!BASE64.test(blob)) return 'the key is not valid Base64';
  if (blobType(blob) !== type) return `the key is not an ${type} key`;
  return null;
}

// What the store says of a signing key, or null; only "key::" keys are judged here beyond
// being there at all, as the store's other rules are for the core to say.
export function signingKeyProblem(mode: string, keyText: string): string | null {
  const key = keyText.trim();
  if (mode !== 'ssh' || !isLiteralSigningKey(key)) return null;
  if (bytes(key) > LITERAL_KEY_LIMIT || CONTROL.test(key)) return 'Invalid signing key';
  const why = publicKeyProblem(key.slice(5));
  return why === null
    ? null
    : `Invalid key:: signing key: ${why}; expected key::<type> <Base64 key> [comment], as ssh-add -L prints a key`;
}

export function signingProgramProblem(programText: string): string | null {
  const program = programText.trim();
  if (bytes(program) > LONG_LIMIT) return 'Signing program is too long';
  if (CONTROL.test(program)) return 'Invalid characters in signing program';
  if (program.startsWith('-')) return "Signing program must not start with '-'";
  return null;
}
