// What every dialog shares: the dimmed backdrop, closing on a click outside the box, the
// Escape registration, and its fixed layer. Plus the shared confirmation dialog.
import type { ComponentChildren } from 'preact';
import { createContext } from 'preact';
import { useContext, useLayoutEffect, useRef } from 'preact/hooks';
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

export function Dialog({ layer, box, onClose, escape = true, labelledBy, children }: DialogProps) {
  useEscape(onClose, escape);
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
        class={`dialog-box ${box}`}
        role="dialog"
        aria-modal="true"
        aria-labelledby={labelledBy}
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
