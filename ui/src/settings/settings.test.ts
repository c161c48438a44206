import { describe, expect, it, vi } from 'vitest';
import { createFrame } from '../kit/frame-state';
import type { AppSettings } from '../types';
import { type GuardView, guardHelp, guardSwitchEnabled } from './commit-guard';
import { type CredentialView, credentialHelp, credentialSwitchEnabled } from './credential-helper';
import { createSettingsActions } from './settings-actions';
import { type KeyPress, shortcutDisplay, shortcutFromKey } from './shortcut';

const press = (code: string, mods: string = '', key = ''): KeyPress => ({
  code,
  key,
  metaKey: mods.includes('M'),
  ctrlKey: mods.includes('C'),
  altKey: mods.includes('A'),
  shiftKey: mods.includes('S'),
});

describe('the shortcut text from a key press', () => {
  it.each([
    ['G alone', press('KeyG'), null, null],
    ['Shift+G: Shift alone is not enough', press('KeyG', 'S'), null, null],
    ['Control+G', press('KeyG', 'C'), 'Control+G', 'Control+G'],
    ['F5 alone', press('F5'), 'F5', 'F5'],
    ['Shift+F12', press('F12', 'S'), 'Shift+F12', 'Shift+F12'],
    ['Command+Control+G', press('KeyG', 'MC'), 'Command+Control+G', 'Super+Control+G'],
    ['every modifier, in order', press('KeyK', 'SAMC'), 'Command+Control+Alt+Shift+K', 'Super+Control+Alt+Shift+K'],
    ['Control alone', press('ControlLeft', 'C', 'Control'), null, null],
    ['the system key alone', press('MetaLeft', 'M', 'Meta'), null, null],
    ['Alt alone, reported without a code', press('', 'A', 'Alt'), null, null],
    ['a key without a code', press('', 'C', 'Unidentified'), null, null],
    ['Digit5 is its digit', press('Digit5', 'A'), 'Alt+5', 'Alt+5'],
    ['Numpad1 keeps its name', press('Numpad1', 'C'), 'Control+Numpad1', 'Control+Numpad1'],
    ['Space keeps its name', press('Space', 'CA'), 'Control+Alt+Space', 'Control+Alt+Space'],
    ['a plain arrow is not enough', press('ArrowUp'), null, null],
  ] as const)('%s', (_, e, mac, other) => {
    expect(shortcutFromKey(e, true)).toBe(mac);
    expect(shortcutFromKey(e, false)).toBe(other);
  });

  it('displays the trimmed text, "Not set" when blank, and the prompt while recording', () => {
    expect(shortcutDisplay('  Control+G ', false)).toBe('Ctrl+G');
    expect(shortcutDisplay('   ', false)).toBe('Not set');
    expect(shortcutDisplay('Control+G', true)).toBe('Press the new shortcut…');
  });

  it.each([
    ['Command+Control+G', false, 'Super+Ctrl+G'],
    ['CmdOrCtrl+shift+F5', false, 'Ctrl+shift+F5'],
    ['Option+Meta+Space', false, 'Alt+Super+Space'],
    ['Command+Control+G', true, 'Command+Control+G'],
    ['Command+', false, 'Super+'],
  ])('%j on a Mac %s reads %j', (stored, isMac, shown) => {
    expect(shortcutDisplay(stored, false, isMac)).toBe(shown);
  });
});

describe('saving settings', () => {
  const draft: AppSettings = {
    theme: 'dark', launchAtLogin: true, trayEnabled: false, runInBackground: true, globalShortcut: '', showProfileInMenuBar: true,
  };
  function setup(answer: () => unknown) {
    const applyTheme = vi.fn();
    const invoke = vi.fn(async () => answer());
    const frame = createFrame({ invoke: invoke as never, applyTheme, log: () => {}, isMac: false });
    const actions = createSettingsActions({ frame, invoke: invoke as never });
    actions.open();
    const toasts = () => frame.state.toasts.map((t) => `${t.type} ${t.duration}: ${t.message}`);
    return { frame, actions, invoke, applyTheme, toasts };
  }

  it('adopts the stored record, applies its theme, closes and says so', async () => {
    const stored = { ...draft, theme: 'light' as const };
    const { frame, actions, invoke, applyTheme, toasts } = setup(() => ({ settings: stored, warning: null }));
    expect(await actions.save(draft)).toEqual({ saved: true });
    expect(invoke).toHaveBeenCalledWith('save_settings', { settings: draft });
    expect(frame.state.settings).toEqual(stored);
    expect(applyTheme).toHaveBeenCalledWith('light');
    expect(frame.state.settingsOpen).toBe(false);
    expect(toasts()).toEqual(['success 2800: Settings saved']);
  });

  it('a warning still closes, with the warning toast for six seconds', async () => {
    const { frame, actions, toasts } = setup(() => ({ settings: draft, warning: 'Shortcut: Failed to register shortcut: taken' }));
    await actions.save(draft);
    expect(frame.state.settingsOpen).toBe(false);
    expect(toasts()).toEqual(['warning 6000: Settings saved, but: Shortcut: Failed to register shortcut: taken']);
  });

  it('a refusal keeps the dialog open, the settings and the theme unchanged', async () => {
    const { frame, actions, applyTheme, toasts } = setup(() => {
      throw "Invalid global shortcut 'Command+': no key, only modifiers";
    });
    const before = frame.state.settings;
    expect(await actions.save(draft)).toEqual({ saved: false, error: "Invalid global shortcut 'Command+': no key, only modifiers" });
    expect(frame.state.settingsOpen).toBe(true);
    expect(frame.state.settings).toBe(before);
    expect(applyTheme).not.toHaveBeenCalled();
    expect(toasts()).toEqual([]);
  });
});

describe('the commit guard switch', () => {
  const ready = (installed: boolean, ownHooksPath: string | null = null): GuardView => ({
    kind: 'ready', state: { installed, strict: false, folder: '/d/hooks', ownHooksPath },
  });
  it.each([
    ['loading', { kind: 'loading' } as GuardView, false, 'Checking'],
    ['off', ready(false), true, 'Stops a commit made as someone other than'],
    ['on', ready(true), true, 'git asks Velmora'],
    ["the user's own hooks folder", ready(false, '~/hooks'), false, 'already has its own hooks folder (core.hooksPath = ~/hooks)'],
    ['failed', { kind: 'failed', error: 'git broke' } as GuardView, false, 'git broke'],
  ])('%s', (_, view, enabled, help) => {
    expect(guardSwitchEnabled(view, false)).toBe(enabled);
    expect(guardSwitchEnabled(view, true)).toBe(false);
    expect(guardHelp(view)).toContain(help);
  });

  it('asks the core and hands back its state', async () => {
    const state = { installed: true, strict: false, folder: '/d/hooks', ownHooksPath: null };
    const invoke = vi.fn(async () => state);
    const frame = createFrame({ invoke: invoke as never, applyTheme: () => {}, log: () => {}, isMac: false });
    const actions = createSettingsActions({ frame, invoke: invoke as never });
    expect(await actions.setCommitGuard(true)).toEqual(state);
    expect(invoke).toHaveBeenLastCalledWith('set_commit_guard', { enabled: true });
    await actions.getCommitGuard();
    expect(invoke).toHaveBeenLastCalledWith('get_commit_guard');
  });
});

describe('the velmora credential switch', () => {
  const ready = (installed: boolean, ghHelper: boolean, refusal: string | null = null): CredentialView => ({
    kind: 'ready', state: { installed, file: '/h/.gitconfig', places: installed ? ['https://github.com'] : [], ghHelper, refusal },
  });
  const noGh = 'The GitHub CLI (gh) is not installed';
  it.each([
    ['loading', { kind: 'loading' } as CredentialView, false, 'Checking'],
    ["off, gh's helper in use", ready(false, true), true, 'signs every push in as gh’s active account'],
    ['on', ready(true, true), true, 'before gh’s own helper'],
    // A refusal keeps it from being turned on, never from being turned off.
    ['off, no gh', ready(false, false, noGh), false, noGh],
    ['on, gh gone since', ready(true, true, noGh), true, 'before gh’s own helper'],
    ['failed', { kind: 'failed', error: 'git broke' } as CredentialView, false, 'git broke'],
  ])('%s', (_, view, enabled, help) => {
    expect(credentialSwitchEnabled(view, false)).toBe(enabled);
    expect(credentialSwitchEnabled(view, true)).toBe(false);
    expect(credentialHelp(view)).toContain(help);
  });

  it('asks the core by its commands', async () => {
    const invoke = vi.fn(async () => ({}));
    const frame = createFrame({ invoke: invoke as never, applyTheme: () => {}, log: () => {}, isMac: false });
    const actions = createSettingsActions({ frame, invoke: invoke as never });
    await actions.setCredentialHelper(false);
    expect(invoke).toHaveBeenLastCalledWith('set_credential_helper', { enabled: false });
    await actions.getCredentialHelper();
    expect(invoke).toHaveBeenLastCalledWith('get_credential_helper');
  });
});
