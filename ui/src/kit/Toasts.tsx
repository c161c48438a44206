import type { Toast } from './toasts';

export function ToastStack({ toasts, dismiss }: { toasts: readonly Toast[]; dismiss: (id: number) => void }) {
  return (
    <div class="toast-stack">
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
