// The in-app install and the browser download, reporting their texts to the dialog.
import type { UpdateOffer } from './check';

export const NO_PACKAGE =
  'In-app update package is not available for this platform yet. Download from the website instead.';
export const NO_LINK = 'No download link is available for this platform.';
export const OPENED = 'Download opened in your browser.';

export type DownloadEvent =
  | { event: 'Started'; data: { contentLength?: number } }
  | { event: 'Progress'; data: { chunkLength: number } }
  | { event: 'Finished'; data: Record<string, never> };

// Nearest whole percent, halves up, at most 100.
export function percent(received: number, total: number): number {
  return Math.min(100, Math.floor((received * 100) / total + 0.5));
}

// The text for each event, in order.
export function progressTexts() {
  let total = 0;
  let received = 0;
  return (e: DownloadEvent): string | null => {
    switch (e.event) {
      case 'Started':
        total = typeof e.data?.contentLength === 'number' && e.data.contentLength > 0 ? e.data.contentLength : 0;
        return total > 0 ? 'Downloading… 0%' : 'Downloading…';
      case 'Progress':
        received += typeof e.data?.chunkLength === 'number' ? e.data.chunkLength : 0;
        return total > 0 ? `Downloading… ${percent(received, total)}%` : 'Downloading…';
      case 'Finished':
        return 'Installing and restarting…';
      default:
        return null;
    }
  };
}

export interface InstallDeps {
  // Resolves once installed; `onEvent` gets the download's events meanwhile.
  downloadAndInstall(rid: number, onEvent: (e: DownloadEvent) => void): Promise<void>;
  restart(): Promise<void>;
  openUrl(url: string): Promise<void>;
}

// Rejects with the failure's text.
export async function installUpdate(offer: UpdateOffer, deps: InstallDeps, show: (text: string) => void) {
  show('Starting download…');
  if (!offer.updater) throw NO_PACKAGE;
  const next = progressTexts();
  let over = false;
  await deps.downloadAndInstall(offer.updater.rid, (e) => {
    const t = over ? null : next(e);
    if (t) show(t);
  });
  over = true;
  show('Installing and restarting…');
  await deps.restart();
}

export async function browserDownload(offer: UpdateOffer, deps: InstallDeps, show: (text: string) => void) {
  if (!offer.downloadUrl) throw NO_LINK;
  await deps.openUrl(offer.downloadUrl);
  show(OPENED);
}
