// The e-mail field's rules: what typing keeps, and which addresses it accepts.

// Line breaks go, and blanks around the address: they are never part of one.
export function cleanEmail(typed: string) {
  return typed.replace(/[\r\n]/g, '').replace(/^[\t\f ]+|[\t\f ]+$/g, '');
}

const LABEL = '[A-Za-z0-9](?:[A-Za-z0-9-]{0,61}[A-Za-z0-9])?';
const ADDRESS = new RegExp(`^[A-Za-z0-9.!#$%&'*+/=?^_\`{|}~-]+@${LABEL}(?:\\.${LABEL})*$`);

export function isValidEmail(address: string) {
  return ADDRESS.test(address);
}
