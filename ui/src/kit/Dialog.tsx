// What every dialog shares: the dimmed backdrop, closing on a click outside the box, the
// Escape registration, and its fixed layer. Plus the shared confirmation dialog.
import type { ComponentChildren, RefObject } from 'preact';
import { createContext } from 'preact';
import { useContext, useEffect, useLayoutEffect, useRef, useState } from 'preact/hooks';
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
  // Where the focus goes when the dialog closes, when not back to where it was: asked at
  // that moment, and passed over when it answers null or the element cannot take it.
  returnFocus?: () => HTMLElement | null;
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
    // Out of the Tab order: the tabs not selected, the quick switcher's entries.
    if (el.tabIndex < 0) continue;
    // The editor keeps its other tabs laid out but hidden, to keep its size.
    if (el.getClientRects().length > 0 && getComputedStyle(el).visibility !== 'hidden') return el;
  }
  return undefined;
}

// Dialogs are drawn in their layer order, so the last open one in the page is on top.
function isTop(box: HTMLElement) {
  const open = document.querySelectorAll('[role="dialog"][aria-modal="true"]');
  return open[open.length - 1] === box;
}

// Keeps the keyboard inside the top dialog while it is open, and gives the focus back to
// where it was when the dialog closes (or where `returnFocus` says).
function useFocusTrap(box: { current: HTMLElement | null }, returnFocus?: () => HTMLElement | null) {
  // Taken while rendering, before anything inside the dialog has taken the focus.
  const [opener] = useState(() => document.activeElement as HTMLElement | null);
  const whereNext = useRef(returnFocus);
  whereNext.current = returnFocus;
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
        const wanted = whereNext.current?.();
        if (wanted?.isConnected) {
          wanted.focus();
          if (document.activeElement === wanted) return;
        }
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

// The caret goes to `target` when this mounts: as the dialog opens, or when the field appears
// later. Placed inside a dialog it runs before the dialog's own effect, which then finds the
// focus placed and skips looking for a first control: that look lays out every hidden tab,
// or every entry of a long list, before the first frame.
export function FocusOnMount({ target }: { target: RefObject<HTMLElement | null> }) {
  useLayoutEffect(() => target.current?.focus(), []);
  return null;
}

export function Dialog({ layer, box, onClose, escape = true, labelledBy, returnFocus, children }: DialogProps) {
  useEscape(onClose, escape);
  const boxRef = useRef<HTMLDivElement>(null);
  const onKeyDown = useFocusTrap(boxRef, returnFocus);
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

// Whether the element's content is taller than its box.
function useOverflows(ref: { current: HTMLElement | null }, always: boolean) {
  const [overflows, setOverflows] = useState(false);
  // Measured once before the first paint (a view under automation never runs the observers
  // below), then whenever the box or anything in it changes size.
  useLayoutEffect(() => {
    const el = ref.current;
    if (el && !always) setOverflows(el.scrollHeight > el.clientHeight + 1);
  }, [always]);
  useEffect(() => {
    const el = ref.current;
    if (!el || always || typeof ResizeObserver === 'undefined') return;
    const measure = () => setOverflows(el.scrollHeight > el.clientHeight + 1);
    const sizes = new ResizeObserver(measure);
    const watch = () => {
      sizes.disconnect();
      sizes.observe(el);
      for (const child of el.children) sizes.observe(child);
      measure();
    };
    const children = new MutationObserver(watch);
    children.observe(el, { childList: true });
    watch();
    return () => {
      sizes.disconnect();
      children.disconnect();
    };
  }, [always]);
  return always || overflows;
}

interface DialogBodyProps {
  // Added to "dialog-body".
  class?: string;
  // The accessible name of the area while it scrolls.
  label: string;
  // Reachable by Tab even when everything fits (the change preview's table).
  alwaysFocusable?: boolean;
  children: ComponentChildren;
}

// The part of a dialog that scrolls, between its head and its action row, which stay in
// view. While it scrolls it can be reached with Tab and scrolled with the arrow keys, even
// when nothing inside it can take the focus.
export function DialogBody({ class: extra, label, alwaysFocusable = false, children }: DialogBodyProps) {
  const ref = useRef<HTMLDivElement>(null);
  const reachable = useOverflows(ref, alwaysFocusable);
  return (
    <div
      ref={ref}
      class={extra ? `dialog-body ${extra}` : 'dialog-body'}
      tabIndex={reachable ? 0 : undefined}
      role={reachable ? 'region' : undefined}
      aria-label={reachable ? label : undefined}
    >
      {children}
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
      <DialogBody label="Message">
        <p class="dialog-message">{request.message}</p>
      </DialogBody>
      <div class="dialog-actions">
        <button type="button" class="btn btn-secondary" ref={cancel} onClick={() => answer(false)}>
          {request.cancelLabel ?? 'Cancel'}
        </button>
        <button type="button" class={request.danger ? 'btn btn-danger' : 'btn btn-primary'} onClick={() => answer(true)}>
          {request.confirmLabel}
        </button>
      </div>
    </Dialog>
  );
}
