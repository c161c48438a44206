// The update offer of the view, when checks run, and how their outcome is reported.
import type { ToastType } from '../kit/toasts';
import { CheckFailure, GENERIC_FAILURE, type UpdateOffer } from './check';
import { browserDownload, installUpdate, type InstallDeps } from './install';

export const FIRST_CHECK_MS = 2500;
export const CHECK_EVERY_MS = 360 * 60 * 1000;

export interface UpdateActionsDeps {
  check(): Promise<UpdateOffer | null>;
  install: InstallDeps;
  showToast(message: string, type: ToastType): void;
  log(text: string, error: unknown): void;
  setTimeout(fn: () => void, ms: number): unknown;
  clearTimeout(id: unknown): void;
  setInterval(fn: () => void, ms: number): unknown;
  clearInterval(id: unknown): void;
}

export type UpdateActions = ReturnType<typeof createUpdateActions>;

export function createUpdateActions(deps: UpdateActionsDeps) {
  let offer: UpdateOffer | null = null;
  const subscribers = new Set<(o: UpdateOffer | null) => void>();
  const set = (o: UpdateOffer | null) => {
    offer = o;
    for (const s of subscribers) s(o);
  };
  let first: unknown = null;
  let every: unknown = null;

  async function check(silent = false): Promise<void> {
    let found: UpdateOffer | null;
    try {
      found = await deps.check();
    } catch (e) {
      deps.log('Update check failed:', e);
      if (!silent)
        deps.showToast(e instanceof CheckFailure && e.own ? e.message : GENERIC_FAILURE, 'warning');
      return;
    }
    if (!found) {
      if (!silent) deps.showToast('You are on the latest version', 'success');
      return;
    }
    // An offer already shown stays: its dialog may be installing.
    if (offer) return;
    set(found);
    if (!silent && !found.forced) deps.showToast(`Update ${found.latestVersion} available`, 'info');
  }

  return {
    get offer() {
      return offer;
    },
    subscribe(listener: (o: UpdateOffer | null) => void) {
      subscribers.add(listener);
      return () => {
        subscribers.delete(listener);
      };
    },
    // The settings dialog's "Check for updates" calls check(false).
    check,
    // The first load has finished: one silent check soon, then one every six hours while
    // no offer is shown.
    onReady() {
      if (first !== null) return;
      first = deps.setTimeout(() => void check(true), FIRST_CHECK_MS);
      every = deps.setInterval(() => {
        if (!offer) void check(true);
      }, CHECK_EVERY_MS);
    },
    // Reject with the failure's text.
    install: (o: UpdateOffer, show: (text: string) => void) => installUpdate(o, deps.install, show),
    openDownload: (o: UpdateOffer, show: (text: string) => void) => browserDownload(o, deps.install, show),
    // "Later", "×", Escape, a click outside: a forced offer stays.
    dismiss() {
      if (offer && !offer.forced) set(null);
    },
    dispose() {
      if (first !== null) deps.clearTimeout(first);
      if (every !== null) deps.clearInterval(every);
      subscribers.clear();
    },
  };
}
