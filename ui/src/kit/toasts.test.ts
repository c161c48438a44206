import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createToasts, type Toast } from './toasts';

describe('toasts', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  function stack() {
    let shown: readonly Toast[] = [];
    const toasts = createToasts((list) => (shown = list));
    return { toasts, messages: () => shown.map((t) => t.message) };
  }

  it('keeps the order of showing and gives each toast its own time', () => {
    const { toasts, messages } = stack();
    toasts.show('first'); // 2800 by default
    vi.advanceTimersByTime(1000);
    toasts.show('second', 'success', 6000);
    vi.advanceTimersByTime(500);
    toasts.show('third', 'error', 1000);
    expect(messages()).toEqual(['first', 'second', 'third']);

    vi.advanceTimersByTime(1000); // t=2500: third's time is up
    expect(messages()).toEqual(['first', 'second']);
    vi.advanceTimersByTime(299); // t=2799
    expect(messages()).toEqual(['first', 'second']);
    vi.advanceTimersByTime(1); // t=2800: first leaves although others came and went
    expect(messages()).toEqual(['second']);
    vi.advanceTimersByTime(4199); // t=6999
    expect(messages()).toEqual(['second']);
    vi.advanceTimersByTime(1); // t=7000: 6000 after second was shown
    expect(messages()).toEqual([]);
  });

  it('closes at once on dismiss, leaving the others on their timers', () => {
    const { toasts, messages } = stack();
    const a = toasts.show('a');
    toasts.show('b');
    toasts.dismiss(a.id);
    expect(messages()).toEqual(['b']);
    vi.advanceTimersByTime(2800);
    expect(messages()).toEqual([]);
    toasts.dismiss(a.id); // a second close is harmless
  });

  it('records the fields, with ids unique even within one millisecond', () => {
    const { toasts } = stack();
    vi.spyOn(Math, 'random').mockReturnValue(0.5);
    const a = toasts.show('line one\nline two', 'warning', 4200);
    const b = toasts.show('again');
    expect(a).toMatchObject({ message: 'line one\nline two', type: 'warning', duration: 4200 });
    expect(a.id).toBe(Date.now() + 500);
    expect(b).toMatchObject({ type: 'info', duration: 2800 });
    expect(b.id).not.toBe(a.id);
  });

  it('stops every timer on dispose', () => {
    const changed = vi.fn();
    const toasts = createToasts(changed);
    toasts.show('x');
    toasts.dispose();
    changed.mockClear();
    vi.advanceTimersByTime(10_000);
    expect(changed).not.toHaveBeenCalled();
  });
});
