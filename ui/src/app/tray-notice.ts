import type { AppSettings } from '../types';

// Only worth a line when the person relies on the tray: without it, closing ends the program.
export function trayNotice(
  settings: Pick<AppSettings, 'trayEnabled' | 'runInBackground'>,
  missingBecause: string | null,
): string | null {
  if (missingBecause === null || !(settings.trayEnabled || settings.runInBackground)) return null;
  return `The tray icon cannot be shown: ${missingBecause}. Closing the window ends Velmora.`;
}

// A question asked again whenever the answer may have changed: only the latest asking's
// answer is used, so a slow answer about a panel that has since come or gone cannot
// overwrite a newer one. A failed asking changes nothing.
export function askLatest<T>(ask: () => Promise<T>, use: (answer: T) => void): () => void {
  let asked = 0;
  return () => {
    const mine = ++asked;
    ask().then(
      (answer) => {
        if (mine === asked) use(answer);
      },
      () => {},
    );
  };
}
