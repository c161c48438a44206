import { describe, expect, it, vi } from 'vitest';
import { createEscapeStack } from './escape';

const key = (k: string) => ({ key: k, preventDefault: vi.fn() });

describe('the Escape stack', () => {
  it('closes only the top dialog, then the one below', () => {
    const stack = createEscapeStack();
    const editor = vi.fn();
    const settings = vi.fn();
    const unregisterEditor = stack.register(editor);
    const unregisterSettings = stack.register(settings);

    const press = key('Escape');
    expect(stack.handle(press)).toBe(true);
    expect(press.preventDefault).toHaveBeenCalled();
    expect(settings).toHaveBeenCalledTimes(1);
    expect(editor).not.toHaveBeenCalled();

    unregisterSettings(); // the dialog closed itself
    stack.handle(key('Escape'));
    expect(editor).toHaveBeenCalledTimes(1);
    unregisterEditor();

    const idle = key('Escape');
    expect(stack.handle(idle)).toBe(false);
    expect(idle.preventDefault).not.toHaveBeenCalled();
  });

  it('ignores other keys', () => {
    const stack = createEscapeStack();
    const close = vi.fn();
    stack.register(close);
    const enter = key('Enter');
    expect(stack.handle(enter)).toBe(false);
    expect(close).not.toHaveBeenCalled();
    expect(enter.preventDefault).not.toHaveBeenCalled();
  });

  it('takes a suspended dialog off the stack and puts it back on top when it resumes', () => {
    const stack = createEscapeStack();
    const settings = vi.fn();
    const update = vi.fn();
    const suspendSettings = stack.register(settings);
    stack.register(update);

    // Settings was opened first; it suspends (recording) and resumes: now it is on top.
    suspendSettings();
    expect(stack.depth).toBe(1);
    stack.register(settings);
    stack.handle(key('Escape'));
    expect(settings).toHaveBeenCalledTimes(1);
    expect(update).not.toHaveBeenCalled();
  });

  it('unregisters the right entry when one close action is registered twice', () => {
    const stack = createEscapeStack();
    const close = vi.fn();
    const other = vi.fn();
    const first = stack.register(close);
    stack.register(other);
    stack.register(close);
    first();
    first(); // twice is harmless
    stack.handle(key('Escape'));
    expect(close).toHaveBeenCalledTimes(1);
    expect(stack.depth).toBe(2);
  });
});
