// The update dialog: the offer, its notes, and installing or downloading it.
import { useEffect, useLayoutEffect, useRef, useState } from 'preact/hooks';
import { errorText } from '../channel';
import { Dialog, DialogBody } from '../kit/Dialog';
import type { UpdateOffer } from './check';
import { actionLabel, canDismiss, dialogTexts, startsByItself } from './dialog';
import type { UpdateActions } from './update-actions';

export function UpdateDialog({ offer, actions }: { offer: UpdateOffer; actions: UpdateActions }) {
  const [busy, setBusy] = useState(false);
  const [progress, setProgress] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [installFailed, setInstallFailed] = useState(false);
  const autoStarted = useRef(false);
  const later = useRef<HTMLButtonElement>(null);
  // An Enter pressed by chance must not install: the safe answer has the focus.
  useLayoutEffect(() => later.current?.focus(), []);
  const texts = dialogTexts(offer, installFailed);
  const dismissable = canDismiss(offer, busy);

  const updateNow = async () => {
    setBusy(true);
    setError(null);
    try {
      await actions.install(offer, setProgress);
      // Restarting: the dialog never returns to idle.
    } catch (e) {
      setError(errorText(e));
      setProgress(null);
      setInstallFailed(true);
      setBusy(false);
    }
  };
  const download = async () => {
    setBusy(true);
    setError(null);
    try {
      await actions.openDownload(offer, setProgress);
    } catch (e) {
      setProgress(null);
      setError(errorText(e));
    }
    setBusy(false);
  };

  useEffect(() => {
    if (autoStarted.current || !startsByItself(offer)) return;
    autoStarted.current = true;
    void updateNow();
  }, []);

  const dismiss = () => actions.dismiss();
  return (
    // Escape stays registered while it may not dismiss: it must not reach a dialog below.
    <Dialog layer="update" box="update-modal" onClose={() => dismissable && dismiss()} labelledBy="update-title">
      <div class="dialog-head">
        <div>
          <p class="eyebrow">{texts.eyebrow}</p>
          <h2 id="update-title" class="dialog-title">
            {texts.title}
          </h2>
          <p class="update-versions">
            <span>{offer.currentVersion}</span>
            {' → '}
            <span class="update-latest">{offer.latestVersion}</span>
          </p>
        </div>
        {dismissable && (
          <button type="button" class="btn-close" aria-label="Close" onClick={dismiss}>
            ×
          </button>
        )}
      </div>
      <DialogBody class="update-body" label="Release notes">
        {offer.notes ? (
          <div class="update-notes">
            <p class="eyebrow">What's new</p>
            <p class="update-notes-text">{offer.notes}</p>
          </div>
        ) : (
          <p class="dialog-message">{texts.fallback}</p>
        )}
      </DialogBody>
      {/* Outside the notes' scrolling: what is happening now stays in view. */}
      {progress && (
        <p class="update-progress" role="status">
          {progress}
        </p>
      )}
      {error && (
        <p class="update-error" role="alert">
          {error}
        </p>
      )}
      <div class="dialog-actions">
        {!offer.forced && (
          <button type="button" class="btn btn-secondary" ref={later} disabled={busy} onClick={dismiss}>
            Later
          </button>
        )}
        <button
          type="button"
          class="btn btn-primary"
          disabled={busy || texts.action === 'unavailable'}
          onClick={() => void (texts.action === 'update' ? updateNow() : download())}
        >
          {actionLabel(texts.action, busy)}
        </button>
      </div>
      {texts.note && <p class="update-note">{texts.note}</p>}
    </Dialog>
  );
}
