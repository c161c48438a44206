// What the update dialog shows for an offer, and when it may be dismissed.
import type { UpdateOffer } from './check';

export interface DialogTexts {
  eyebrow: string;
  title: string;
  // Shown when the offer has no notes.
  fallback: string;
  action: 'update' | 'download' | 'unavailable';
  // Below the buttons when there is no handle.
  note: string | null;
}

// After the in-app install has failed (a folder it may not write, a refused package) the
// channel's download link, when there is one, takes the place of "Update now".
export function dialogTexts(offer: UpdateOffer, installFailed = false): DialogTexts {
  const inApp = offer.updater !== null && !(installFailed && offer.downloadUrl);
  const action = inApp ? 'update' : offer.downloadUrl ? 'download' : 'unavailable';
  return {
    eyebrow: offer.forced ? 'Required' : offer.recommended ? 'Recommended' : 'Available',
    title: offer.forced ? 'Required update' : offer.recommended ? 'Update recommended' : 'Update available',
    fallback: offer.forced
      ? 'Please install this update to continue using Velmora.'
      : 'A newer version is ready to install.',
    action,
    note: offer.updater
      ? null
      : offer.downloadUrl
        ? 'In-app install is not ready for this platform yet. Use Download update to get the installer.'
        : 'In-app installer is not available for this build.',
  };
}

export const actionLabel = (action: DialogTexts['action'], busy: boolean) =>
  action === 'update' ? (busy ? 'Updating…' : 'Update now') : action === 'download' ? (busy ? 'Opening…' : 'Download update') : 'Update unavailable';

// "×" shows, and Escape and the outside click count, only for an idle, unforced offer.
export const canDismiss = (offer: UpdateOffer, busy: boolean) => !offer.forced && !busy;

export const startsByItself = (offer: UpdateOffer) => offer.updater !== null && (offer.forced || offer.recommended);
