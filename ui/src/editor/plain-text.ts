// The store's rule for every text of a profile, said before Save with the store's own words:
// no control character and no text-direction override, which would reach commits and
// terminals and reorder or recolour what they show.

// eslint-disable-next-line no-control-regex
const HIDDEN = /[\u0000-\u001f\u007f-\u009f\u202a-\u202e\u2066-\u2069]/;
const HIDDEN_ALL = new RegExp(HIDDEN.source, 'g');
const SHORT: Record<string, string> = { '\t': '\\t', '\n': '\\n', '\r': '\\r', '\u001b': '\\e' };

// Blanks at the ends go, as every rule of the store trims them: Unicode White_Space, which
// holds U+0085 and not U+FEFF, unlike String.prototype.trim.
export const trimBlanks = (text: string) => text.replace(/^\p{White_Space}+|\p{White_Space}+$/gu, '');

// The escapes the terminal prints: \t \n \r \e, \xHH below U+0080, \u{hex} above.
export function escapeHidden(text: string): string {
  return text.replace(HIDDEN_ALL, (c) => {
    const code = c.codePointAt(0)!;
    return SHORT[c] ?? (code < 0x80 ? `\\x${code.toString(16).padStart(2, '0')}` : `\\u{${code.toString(16)}}`);
  });
}

// What the store answers for `text`, the profile named `owner`'s `label`, or null.
export function plainTextError(owner: string, label: string, text: string): string | null {
  const c = HIDDEN.exec(trimBlanks(text))?.[0];
  if (c === undefined) return null;
  const code = c.codePointAt(0)!;
  const kind = code >= 0x202a ? 'a text-direction override' : 'a control character';
  const name = escapeHidden(trimBlanks(owner));
  return `Profile "${name}": the ${label} contains ${kind} (U+${code.toString(16).toUpperCase().padStart(4, '0')}); control characters and text-direction overrides are not allowed`;
}
