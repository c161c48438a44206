import { useEffect, useLayoutEffect, useRef } from 'preact/hooks';
import { placeToasts } from './toast-place';
import type { Toast } from './toasts';

// Lays the stack out where it covers no control (toast-place.ts), and sets the lane on the
// root for the main view and the backdrops to keep clear.
function place(stack: HTMLElement) {
  const boxes = document.querySelectorAll<HTMLElement>('[role="dialog"][aria-modal="true"]');
  const box = boxes[boxes.length - 1];
  const style = getComputedStyle(stack);
  const { width, room } = placeToasts({
    // Its layout place, not where a rise animation draws it this frame.
    dialogLeft: box ? box.offsetLeft : null,
    stackHeight: (limit) => {
      stack.style.maxWidth = limit === null ? '' : `${limit}px`;
      return stack.childElementCount > 0 ? stack.offsetHeight : 0;
    },
    edge: parseFloat(style.left) || 0,
    minWidth: parseFloat(getComputedStyle(document.documentElement).getPropertyValue('--toast-min')) || 240,
  });
  stack.style.maxWidth = width === null ? '' : `${width}px`;
  document.documentElement.style.setProperty('--toast-room', `${room}px`);
}

export function ToastStack({ toasts, dismiss }: { toasts: readonly Toast[]; dismiss: (id: number) => void }) {
  const ref = useRef<HTMLDivElement>(null);
  // After every render of the frame while toasts show (a toast or a dialog came or went),
  // and once more when the last has gone; never a forced layout otherwise.
  const placed = useRef(false);
  useLayoutEffect(() => {
    if (!ref.current || (toasts.length === 0 && !placed.current)) return;
    place(ref.current);
    placed.current = toasts.length > 0;
  });
  useEffect(() => {
    const again = () => ref.current && placed.current && place(ref.current);
    window.addEventListener('resize', again);
    return () => window.removeEventListener('resize', again);
  }, []);
  return (
    <div ref={ref} class="toast-stack">
      {toasts.map((t) => (
        <div key={t.id} class={`toast toast-${t.type}`} role={t.type === 'error' ? 'alert' : 'status'}>
          <p class="toast-message">{t.message}</p>
          <button type="button" class="toast-close" aria-label="Close" onClick={() => dismiss(t.id)}>
            ×
          </button>
        </div>
      ))}
    </div>
  );
}
