// Export and import from the header. The import merges into the latest list at the moment
// the file has been read, and saves through the serialised save chain.
import { errorText } from '../channel';
import { newProfileId } from '../kit/ids';
import type { Frame } from '../kit/frame-state';
import type { Profile } from '../types';
import { importReport, mergeImport, TRANSFER_SUCCESS_MS } from './merge';

export interface TransferActionDeps {
  frame: Frame;
  invoke<T>(command: string, args?: Record<string, unknown>): Promise<T>;
  log(text: string, error: unknown): void;
  newId?: () => string;
}

export type TransferActions = ReturnType<typeof createTransferActions>;

const failureText = (e: unknown, fallback: string) => {
  const text = e === undefined || e === null ? '' : errorText(e).trim();
  return text === '' ? fallback : text;
};

export function createTransferActions({ frame, invoke, log, newId = newProfileId }: TransferActionDeps) {
  return {
    async exportProfiles(): Promise<void> {
      const list = frame.values.latestProfiles;
      if (list.length === 0) {
        frame.showToast('No profiles to export', 'warning');
        return;
      }
      try {
        const result = await invoke<{ path: string } | null>('export_profiles', { profiles: list });
        if (!result) frame.showToast('Export cancelled', 'info');
        else frame.showToast(`Exported to ${result.path}`, 'success', TRANSFER_SUCCESS_MS);
      } catch (e) {
        log('Export error:', e);
        frame.showToast('Failed to export profiles', 'error');
      }
    },

    async importProfiles(): Promise<void> {
      try {
        const result = await invoke<{ profiles: Profile[]; path: string } | null>('import_profiles_file');
        if (!result) {
          frame.showToast('Import cancelled', 'info');
          return;
        }
        const received = Array.isArray(result.profiles) ? result.profiles : [];
        const merge = mergeImport(frame.values.latestProfiles, received, newId);
        if (merge.accepted.length > 0) {
          // Built from the list at the moment of saving, so a save that landed while the
          // file dialog was open is kept.
          await frame.saveProfiles([...frame.values.latestProfiles, ...merge.accepted]);
        }
        for (const t of importReport(merge)) frame.showToast(t.message, t.type, t.duration);
      } catch (e) {
        log('Import error:', e);
        frame.showToast(failureText(e, 'Failed to import profiles'), 'error');
      }
    },
  };
}
