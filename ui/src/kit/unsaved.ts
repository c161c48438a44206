// Dialogs that hold a draft: closing one that holds changes asks first, whichever way it is
// closed (its Cancel or ×, Escape, a click outside it, the window closing); one without
// changes closes at once. The core hears whether any dialog holds changes, and asks the page
// ("end-requested") before closing the window or quitting would lose them.
import { useLayoutEffect, useMemo, useRef } from 'preact/hooks';
import { channel } from '../channel';
import type { ConfirmRequest } from './frame-state';

export function discardQuestion(title: string): ConfirmRequest {
  return {
    title,
    message: 'What you changed here has not been saved.',
    confirmLabel: 'Discard',
    cancelLabel: 'Keep editing',
    danger: true,
  };
}

export interface UnsavedHold {
  set(dirty: boolean): void;
  release(): void;
}

export interface UnsavedWork {
  // `ask` asks the user and, on Discard, closes the dialog; it answers whether it closed.
  hold(ask: () => Promise<boolean>): UnsavedHold;
  // Whether ending the page loses nothing: at once when no dialog holds changes, else the
  // answer of the most recently opened one that does.
  beforeEnd(): Promise<boolean>;
}

export function createUnsavedWork(report: (unsaved: boolean) => void): UnsavedWork {
  const holders: { dirty: boolean; ask: () => Promise<boolean> }[] = [];
  let reported = false;
  const update = () => {
    const now = holders.some((h) => h.dirty);
    if (now !== reported) report((reported = now));
  };
  return {
    hold(ask) {
      const holder = { dirty: false, ask };
      holders.push(holder);
      return {
        set(dirty) {
          holder.dirty = dirty;
          update();
        },
        release() {
          const at = holders.indexOf(holder);
          if (at >= 0) holders.splice(at, 1);
          update();
        },
      };
    },
    beforeEnd() {
      const last = [...holders].reverse().find((h) => h.dirty);
      return last ? last.ask() : Promise.resolve(true);
    },
  };
}

// A refused or unreachable call costs only the window's question.
export const unsavedWork = createUnsavedWork((unsaved) => void channel().shell('window.unsaved', { unsaved }).catch(() => {}));

interface GuardProps {
  dirty: boolean;
  question: ConfirmRequest;
  confirm(request: ConfirmRequest): Promise<boolean>;
  // What closing without a question does.
  close(): void;
}

// For a dialog with a draft: the close every way out of it uses. Answers whether it closed.
export function useDiscardGuard(props: GuardProps, work: UnsavedWork = unsavedWork): () => Promise<boolean> {
  const latest = useRef(props);
  latest.current = props;
  const request = useMemo(
    () => async () => {
      const { dirty, question, confirm } = latest.current;
      if (dirty && !(await confirm(question))) return false;
      latest.current.close();
      return true;
    },
    [],
  );
  const hold = useRef<UnsavedHold | null>(null);
  useLayoutEffect(() => {
    hold.current = work.hold(request);
    return () => hold.current?.release();
  }, [work, request]);
  useLayoutEffect(() => hold.current?.set(props.dirty), [props.dirty]);
  return request;
}
