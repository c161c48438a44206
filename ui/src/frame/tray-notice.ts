import type { AppSettings } from '../types';

// Only worth a line when the person relies on the tray: without it, closing ends the program.
export function trayNotice(
  settings: Pick<AppSettings, 'trayEnabled' | 'runInBackground'>,
  missingBecause: string | null,
): string | null {
  if (missingBecause === null || !(settings.trayEnabled || settings.runInBackground)) return null;
  return `The tray icon cannot be shown: ${missingBecause}. Closing the window ends Velmora.`;
}
