// The update flow as the main view mounts it: its actions, made once, the timers tied to the
// first load, and the dialog for the current offer.
import { createContext } from 'preact';
import { useEffect, useMemo, useState } from 'preact/hooks';
import { channel } from '../channel';
import type { ToastType } from '../frame/toasts';
import { checkDeps, installDeps, runCheck } from './core';
import { createUpdateActions, type UpdateActions } from './update-actions';
import { UpdateDialog } from './UpdateDialog';

// The settings dialog's "Check for updates": useContext(UpdatesContext)?.check(false).
export const UpdatesContext = createContext<UpdateActions | null>(null);

declare global {
  interface Window {
    __velmoraUpdates?: UpdateActions;
  }
}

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
  useEffect(() => {
    // Journeys in the development server's browser reach the checks here.
    if (channel().transport === 'dev-server') window.__velmoraUpdates = actions;
    return () => {
      delete window.__velmoraUpdates;
      actions.dispose();
    };
  }, [actions]);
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
