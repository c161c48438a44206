// The settings dialog's view actions: open, close, and saving the draft through the core.
import { errorText } from '../channel';
import type { ConfirmRequest, Frame } from '../kit/frame-state';
import type { AppSettings } from '../types';
import type { CommitGuardState } from './commit-guard';
import type { CredentialHelperState } from './credential-helper';

export interface SettingsActionDeps {
  frame: Frame;
  invoke<T>(command: string, args?: Record<string, unknown>): Promise<T>;
}

interface SaveSettingsResult {
  settings: AppSettings;
  warning?: string | null;
}

export const SETTINGS_WARNING_MS = 6000;

export type SettingsSaveOutcome = { saved: true } | { saved: false; error: string };

export type SettingsActions = ReturnType<typeof createSettingsActions>;

export function createSettingsActions({ frame, invoke }: SettingsActionDeps) {
  const close = () => frame.update({ settingsOpen: false });
  return {
    open: () => frame.update({ settingsOpen: true }),
    close,
    confirm: (request: ConfirmRequest) => frame.confirm(request),
    getCommitGuard: () => invoke<CommitGuardState>('get_commit_guard'),
    setCommitGuard: (enabled: boolean) => invoke<CommitGuardState>('set_commit_guard', { enabled }),
    getCredentialHelper: () => invoke<CredentialHelperState>('get_credential_helper'),
    setCredentialHelper: (enabled: boolean) => invoke<CredentialHelperState>('set_credential_helper', { enabled }),
    async save(draft: AppSettings): Promise<SettingsSaveOutcome> {
      let result: SaveSettingsResult | null;
      try {
        result = await invoke<SaveSettingsResult | null>('save_settings', { settings: draft });
      } catch (e) {
        return { saved: false, error: errorText(e) };
      }
      // The record as the core stored it; the theme follows only now.
      const stored = result?.settings && typeof result.settings === 'object' ? result.settings : draft;
      frame.adoptSettings(stored);
      if (result?.warning) frame.showToast(`Settings saved, but: ${result.warning}`, 'warning', SETTINGS_WARNING_MS);
      else frame.showToast('Settings saved', 'success');
      close();
      return { saved: true };
    },
  };
}
