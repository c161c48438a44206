// The notification stack: oldest at the top, each toast on its own timer.

export type ToastType = 'info' | 'success' | 'warning' | 'error';

export interface Toast {
  id: number;
  message: string;
  type: ToastType;
  duration: number;
}

export const DEFAULT_TOAST_MS = 2800;

export interface Toasts {
  show(message: string, type?: ToastType, duration?: number): Toast;
  dismiss(id: number): void;
  list(): readonly Toast[];
  // Stops every timer; the stack goes with its view.
  dispose(): void;
}

export function createToasts(changed: (list: readonly Toast[]) => void): Toasts {
  let list: readonly Toast[] = [];
  const timers = new Map<number, ReturnType<typeof setTimeout>>();

  const dismiss = (id: number) => {
    const timer = timers.get(id);
    if (timer !== undefined) clearTimeout(timer);
    timers.delete(id);
    if (!list.some((t) => t.id === id)) return;
    list = list.filter((t) => t.id !== id);
    changed(list);
  };

  return {
    show(message, type = 'info', duration = DEFAULT_TOAST_MS) {
      let id = Date.now() + Math.floor(Math.random() * 1000);
      // Two toasts in the same millisecond may draw the same number; ids must stay unique.
      while (timers.has(id)) id += 1;
      const toast: Toast = { id, message, type, duration };
      list = [...list, toast];
      // The timer starts now and nothing restarts it: not other toasts, not redraws.
      timers.set(id, setTimeout(() => dismiss(id), duration));
      changed(list);
      return toast;
    },
    dismiss,
    list: () => list,
    dispose() {
      for (const timer of timers.values()) clearTimeout(timer);
      timers.clear();
    },
  };
}
