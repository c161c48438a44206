// What every dialog shares: the dimmed backdrop, closing on a click outside the box, the
// Escape registration, and its fixed layer. Plus the shared confirmation dialog.
import type { ComponentChildren } from 'preact';
import { createContext } from 'preact';
import { useContext, useLayoutEffect, useRef, useState } from 'preact/hooks';
import type { ConfirmRequest } from './frame-state';
import { createEscapeStack, type EscapeStack } from './escape';

export const EscapeContext = createContext<EscapeStack>(createEscapeStack());

// Registers `close` for Escape while `active`; turning `active` off suspends the
// registration, turning it on again puts the dialog back on top. A layout effect, so no
// dialog is ever on screen without its registration.
export function useEscape(close: () => void, active = true) {
  const stack = useContext(EscapeContext);
  const latest = useRef(close);
  latest.current = close;
  useLayoutEffect(() => (active ? stack.register(() => latest.current()) : undefined), [active, stack]);
}

// Later layers draw above earlier ones; the toast stack is above them all.
export type DialogLayer = 'editor' | 'preview' | 'quick-switch' | 'settings' | 'update' | 'about' | 'confirm';

interface DialogProps {
  layer: DialogLayer;
  // Class of the box: its name and width.
  box: string;
  onClose: () => void;
  escape?: boolean;
  labelledBy?: string;
  children: ComponentChildren;
}

const FOCUSABLE =
  'a[href], button:not(:disabled), input:not(:disabled):not([type="hidden"]), select:not(:disabled), ' +
  'textarea:not(:disabled), [tabindex]:not([tabindex="-1"])';

// Only as far as the first (or last) one shown: asking each of hundreds of entries whether
// it is drawn forces their layout one by one, which took seconds for a long list.
function firstFocusable(box: HTMLElement, fromEnd = false): HTMLElement | undefined {
  const all = box.querySelectorAll<HTMLElement>(FOCUSABLE);
  for (let i = 0; i < all.length; i += 1) {
    const el = all[fromEnd ? all.length - 1 - i : i]!;
    if (el.getClientRects().length > 0) return el;
  }
  return undefined;
}

// Dialogs are drawn in their layer order, so the last open one in the page is on top.
function isTop(box: HTMLElement) {
  const open = document.querySelectorAll('[role="dialog"][aria-modal="true"]');
  return open[open.length - 1] === box;
}

// Keeps the keyboard inside the top dialog while it is open, and gives the focus back to
// where it was when the dialog closes.
function useFocusTrap(box: { current: HTMLElement | null }) {
  // Taken while rendering, before anything inside the dialog has taken the focus.
  const [opener] = useState(() => document.activeElement as HTMLElement | null);
  useLayoutEffect(() => {
    const el = box.current;
    if (!el) return;
    if (!el.contains(document.activeElement)) (firstFocusable(el) ?? el).focus();
    const pullBack = (e: FocusEvent) => {
      if (isTop(el) && e.target instanceof Node && !el.contains(e.target)) (firstFocusable(el) ?? el).focus();
    };
    document.addEventListener('focusin', pullBack);
    return () => {
      document.removeEventListener('focusin', pullBack);
      // After the page has settled: the opener may be inert until the dialog has gone.
      queueMicrotask(() => {
        const now = document.activeElement;
        const lost = !now || now === document.body || !now.isConnected;
        if (lost && opener?.isConnected) opener.focus();
      });
    };
  }, []);
  return (e: KeyboardEvent) => {
    const el = box.current;
    if (e.key !== 'Tab' || !el) return;
    const first = firstFocusable(el);
    const last = firstFocusable(el, true);
    if (!first || !last) {
      e.preventDefault();
      return;
    }
    const at = document.activeElement;
    if (e.shiftKey && (at === first || !el.contains(at))) {
      e.preventDefault();
      last.focus();
    } else if (!e.shiftKey && (at === last || !el.contains(at))) {
      e.preventDefault();
      first.focus();
    }
  };
}

export function Dialog({ layer, box, onClose, escape = true, labelledBy, children }: DialogProps) {
  useEscape(onClose, escape);
  const boxRef = useRef<HTMLDivElement>(null);
  const onKeyDown = useFocusTrap(boxRef);
  // A press that starts inside the box and ends outside (selecting text) is not a click outside.
  const pressedOnBackdrop = useRef(false);
  return (
    <div
      class={`backdrop layer-${layer}`}
      onMouseDown={(e) => {
        pressedOnBackdrop.current = e.target === e.currentTarget;
      }}
      onClick={(e) => {
        if (e.target === e.currentTarget && pressedOnBackdrop.current) onClose();
        pressedOnBackdrop.current = false;
      }}
    >
      <div
        ref={boxRef}
        class={`dialog-box ${box}`}
        role="dialog"
        aria-modal="true"
        aria-labelledby={labelledBy}
        tabIndex={-1}
        onKeyDown={onKeyDown}
        onClick={(e) => e.stopPropagation()}
      >
        {children}
      </div>
    </div>
  );
}

export function ConfirmDialog({ request, answer }: { request: ConfirmRequest; answer: (yes: boolean) => void }) {
  const cancel = useRef<HTMLButtonElement>(null);
  useLayoutEffect(() => cancel.current?.focus(), []);
  return (
    <Dialog layer="confirm" box="confirm-modal" onClose={() => answer(false)} labelledBy="confirm-title">
      <h2 id="confirm-title" class="dialog-title">
        {request.title}
      </h2>
      <p class="dialog-message">{request.message}</p>
      <div class="dialog-actions">
        <button type="button" class="btn btn-secondary" ref={cancel} onClick={() => answer(false)}>
          Cancel
        </button>
        <button type="button" class={request.danger ? 'btn btn-danger' : 'btn btn-primary'} onClick={() => answer(true)}>
          {request.confirmLabel}
        </button>
      </div>
    </Dialog>
  );
}
