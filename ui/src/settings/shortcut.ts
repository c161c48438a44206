// Turning a key press into the shortcut text the core registers: modifiers in a fixed
// order, then the physical key's name.

export interface KeyPress {
  code: string;
  key: string;
  metaKey: boolean;
  ctrlKey: boolean;
  altKey: boolean;
  shiftKey: boolean;
}

// Modifier keys alone, by physical key and by meaning (some toolkits report the
// operating-system key with an empty or unusual code).
const MODIFIER_CODES = new Set([
  'ShiftLeft', 'ShiftRight', 'ControlLeft', 'ControlRight', 'AltLeft', 'AltRight',
  'MetaLeft', 'MetaRight', 'OSLeft', 'OSRight',
]);
const MODIFIER_KEYS = new Set(['Shift', 'Control', 'Alt', 'AltGraph', 'Meta', 'OS', 'Super', 'Hyper']);

const FUNCTION_KEY = /^F\d{1,2}$/;

export function keyName(code: string): string {
  const letter = /^Key([A-Z])$/.exec(code);
  if (letter) return letter[1]!;
  const digit = /^Digit([0-9])$/.exec(code);
  if (digit) return digit[1]!;
  return code;
}

// null: the press makes no shortcut, and recording goes on.
export function shortcutFromKey(e: KeyPress, isMac: boolean): string | null {
  if (MODIFIER_CODES.has(e.code) || MODIFIER_KEYS.has(e.key)) return null;
  const name = keyName(e.code);
  if (name === '') return null;
  if (!FUNCTION_KEY.test(name) && !e.metaKey && !e.ctrlKey && !e.altKey) return null;
  const parts: string[] = [];
  if (e.metaKey) parts.push(isMac ? 'Command' : 'Super');
  if (e.ctrlKey) parts.push('Control');
  if (e.altKey) parts.push('Alt');
  if (e.shiftKey) parts.push('Shift');
  parts.push(name);
  return parts.join('+');
}

// The names a Linux keyboard carries: the stored text may come from a Mac ("Command").
const LINUX_NAMES: Record<string, string> = {
  command: 'Super', cmd: 'Super', meta: 'Super', super: 'Super', control: 'Ctrl', ctrl: 'Ctrl',
  commandorcontrol: 'Ctrl', cmdorctrl: 'Ctrl', option: 'Alt',
};

export function shortcutDisplay(shortcut: string, recording: boolean, isMac = false): string {
  if (recording) return 'Press the new shortcut…';
  const trimmed = shortcut.trim();
  if (trimmed === '') return 'Not set';
  if (isMac) return trimmed;
  return trimmed
    .split('+')
    .map((part) => (Object.prototype.hasOwnProperty.call(LINUX_NAMES, part.toLowerCase()) ? LINUX_NAMES[part.toLowerCase()] : part))
    .join('+');
}
