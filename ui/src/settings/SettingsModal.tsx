// The settings dialog: a draft of the settings, saved whole through the core.
import { useEffect, useLayoutEffect, useRef, useState } from 'preact/hooks';
import { errorText } from '../channel';
import type { Choice } from '../kit/choices';
import { SelectField } from '../kit/fields';
import { Dialog, DialogBody } from '../kit/Dialog';
import { useKeepPageAlive } from '../kit/keep-alive';
import { discardQuestion, useDiscardGuard } from '../kit/unsaved';
import type { AppSettings, ThemeSetting } from '../types';
import { GitSwitch } from './GitSwitch';
import { GUARD_LABEL, guardHelp, guardSwitchEnabled } from './commit-guard';
import { CREDENTIAL_LABEL, credentialHelp, credentialSwitchEnabled } from './credential-helper';
import type { SettingsActions } from './settings-actions';
import { shortcutDisplay, shortcutFromKey } from './shortcut';

const THEMES: readonly Choice[] = [
  ['system', 'Match system'],
  ['light', 'Light'],
  ['dark', 'Dark'],
];

export interface SettingsModalProps {
  settings: AppSettings;
  actions: SettingsActions;
  isMac: boolean;
  // The manual update check; without it the row says it is unavailable.
  checkForUpdates?: () => Promise<void> | void;
}

interface CheckProps {
  id: string;
  label: string;
  checked: boolean;
  disabled?: boolean;
  onChange(checked: boolean): void;
}

function Check({ id, label, checked, disabled, onChange }: CheckProps) {
  return (
    <label class={disabled ? 'check is-disabled' : 'check'} for={id}>
      <input
        id={id}
        type="checkbox"
        checked={checked}
        disabled={disabled}
        onChange={(e) => onChange(e.currentTarget.checked)}
      />
      <span>{label}</span>
    </label>
  );
}

export function SettingsModal({ settings, actions, isMac, checkForUpdates }: SettingsModalProps) {
  const [draft, setDraft] = useState<AppSettings>(() => ({ ...settings }));
  // A hidden window keeps its page while this draft is open.
  useKeepPageAlive();
  const [recording, setRecording] = useState(false);
  const [saving, setSaving] = useState(false);
  const [checking, setChecking] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const alive = useRef(true);
  useEffect(() => () => void (alive.current = false), []);
  const set = <K extends keyof AppSettings>(key: K, value: AppSettings[K]) => setDraft((d) => ({ ...d, [key]: value }));
  const close = useDiscardGuard({
    dirty: (Object.keys(draft) as (keyof AppSettings)[]).some((k) => draft[k] !== settings[k]),
    question: discardQuestion('Discard changes to the settings?'),
    confirm: actions.confirm,
    close: actions.close,
  });

  // While recording, every key press in the window is ours, before any field sees it.
  useLayoutEffect(() => {
    if (!recording) return;
    const take = (e: KeyboardEvent) => {
      e.preventDefault();
      e.stopImmediatePropagation();
      if (e.key === 'Escape') {
        setRecording(false);
        return;
      }
      const text = shortcutFromKey(e, isMac);
      if (text === null) return;
      set('globalShortcut', text);
      setRecording(false);
    };
    window.addEventListener('keydown', take, true);
    return () => window.removeEventListener('keydown', take, true);
  }, [recording, isMac]);

  const save = async () => {
    if (saving) return;
    setSaving(true);
    setError(null);
    const outcome = await actions.save(draft);
    if (!alive.current) return;
    setSaving(false);
    if (!outcome.saved) setError(outcome.error);
  };

  const check = async () => {
    if (!checkForUpdates || checking) return;
    setChecking(true);
    setError(null);
    try {
      await checkForUpdates();
    } catch (e) {
      if (alive.current) setError(errorText(e));
    } finally {
      if (alive.current) setChecking(false);
    }
  };

  const trimmed = draft.globalShortcut.trim();
  return (
    <Dialog layer="settings" box="settings-modal" onClose={() => void close()} escape={!recording} labelledBy="settings-title">
      <div class="dialog-head">
        <div>
          <p class="eyebrow">Preferences</p>
          <h2 id="settings-title" class="dialog-title">
            Settings
          </h2>
        </div>
        <button type="button" class="btn-close" aria-label="Close" onClick={() => void close()}>
          ×
        </button>
      </div>
      <DialogBody class="settings-body" label="Settings">
        <SelectField
          id="st-theme"
          label="Theme"
          value={draft.theme}
          choices={THEMES}
          onValue={(v) => set('theme', v as ThemeSetting)}
        />
        <div class="check-list">
          <Check
            id="st-tray"
            label={isMac ? 'Show the menu bar icon (switch profiles from it)' : 'Show the system tray icon (switch profiles from it)'}
            checked={draft.trayEnabled}
            onChange={(v) => set('trayEnabled', v)}
          />
          {isMac && (
            <Check
              id="st-menu-title"
              label="Show the active profile next to the menu bar icon"
              checked={draft.showProfileInMenuBar}
              disabled={!draft.trayEnabled}
              onChange={(v) => set('showProfileInMenuBar', v)}
            />
          )}
          <Check
            id="st-background"
            label="Keep running in the background when the window is closed (switch profiles from the tray)"
            checked={draft.runInBackground}
            disabled={!draft.trayEnabled}
            onChange={(v) => set('runInBackground', v)}
          />
          <Check
            id="st-login"
            label="Launch at login (starts in background when tray is enabled)"
            checked={draft.launchAtLogin}
            onChange={(v) => set('launchAtLogin', v)}
          />
        </div>
        <GitSwitch
          id="st-guard"
          label={GUARD_LABEL}
          load={actions.getCommitGuard}
          save={actions.setCommitGuard}
          help={guardHelp}
          usable={guardSwitchEnabled}
        />
        <GitSwitch
          id="st-credential"
          label={CREDENTIAL_LABEL}
          load={actions.getCredentialHelper}
          save={actions.setCredentialHelper}
          help={credentialHelp}
          usable={credentialSwitchEnabled}
        />
        <div class="field" role="group" aria-labelledby="st-shortcut-label" aria-describedby="st-shortcut-help">
          <span id="st-shortcut-label" class="field-label">
            Global shortcut
          </span>
          <div class="field-row">
            <button
              type="button"
              class={recording ? 'btn btn-chip shortcut-display is-recording' : 'btn btn-chip shortcut-display'}
              aria-label={`Global shortcut: ${shortcutDisplay(draft.globalShortcut, recording, isMac)}`}
              aria-pressed={recording}
              onClick={() => setRecording((r) => !r)}
            >
              {shortcutDisplay(draft.globalShortcut, recording, isMac)}
            </button>
            <button type="button" class="btn btn-secondary" onClick={() => setRecording((r) => !r)}>
              {recording ? 'Cancel' : 'Record'}
            </button>
            <button
              type="button"
              class="btn btn-secondary"
              disabled={trimmed === ''}
              onClick={() => {
                setRecording(false);
                set('globalShortcut', '');
              }}
            >
              Clear
            </button>
          </div>
          <p id="st-shortcut-help" class="field-help">
            Opens the window and quick switcher from any app. Pick a combination other apps do not use; it needs{' '}
            {isMac ? 'Command, Ctrl or Alt' : 'Ctrl, Alt or Super'}.
          </p>
        </div>
        <div class="settings-updates">
          <div class="settings-updates-text">
            <p class="field-label">App updates</p>
            <p id="st-updates-help" class="field-help">
              {checkForUpdates
                ? 'Checks the server for optional, recommended, or required releases.'
                : 'Update checks are not available in this build.'}
            </p>
          </div>
          <button
            type="button"
            class="btn btn-secondary"
            aria-describedby="st-updates-help"
            disabled={!checkForUpdates || checking}
            onClick={() => void check()}
          >
            {checking ? 'Checking…' : 'Check for updates'}
          </button>
        </div>
        {error !== null && (
          <p class="settings-error" role="alert">
            {error}
          </p>
        )}
      </DialogBody>
      <div class="dialog-actions">
        <button type="button" class="btn btn-secondary" onClick={() => void close()}>
          Cancel
        </button>
        <button type="button" class="btn btn-primary" disabled={saving} onClick={() => void save()}>
          {saving ? 'Saving…' : 'Save'}
        </button>
      </div>
    </Dialog>
  );
}
