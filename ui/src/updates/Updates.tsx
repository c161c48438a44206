// The update flow as the main view mounts it: its actions, made once, the timers tied to the
// first load, and the dialog for the current offer.
import { useEffect, useMemo, useState } from 'preact/hooks';
import { channel } from '../channel';
import type { ToastType } from '../kit/toasts';
import { checkDeps, installDeps, runCheck } from './core';
import { createUpdateActions, type UpdateActions } from './update-actions';
import { UpdateDialog } from './UpdateDialog';

export function useUpdateActions(showToast: (message: string, type: ToastType) => void, ready: boolean) {
  const actions = useMemo(() => {
    const ch = channel();
    const log = (text: string, error: unknown) => console.warn(text, error);
    return createUpdateActions({
      check: () => runCheck(checkDeps(ch, log, navigator.userAgent)),
      install: installDeps(ch),
      showToast,
      log,
      setTimeout: (fn, ms) => window.setTimeout(fn, ms),
      clearTimeout: (id) => window.clearTimeout(id as number),
      setInterval: (fn, ms) => window.setInterval(fn, ms),
      clearInterval: (id) => window.clearInterval(id as number),
    });
  }, []);
  useEffect(() => () => actions.dispose(), [actions]);
  useEffect(() => {
    if (ready) actions.onReady();
  }, [ready, actions]);
  return actions;
}

export function UpdateLayer({ actions }: { actions: UpdateActions }) {
  const [offer, setOffer] = useState(actions.offer);
  useEffect(() => actions.subscribe(setOffer), [actions]);
  // A new offer is a new dialog, with its own auto-start.
  return offer ? <UpdateDialog key={offer.updater?.rid ?? offer.latestVersion} offer={offer} actions={actions} /> : null;
}
