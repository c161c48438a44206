import { describe, expect, it } from 'vitest';
import { createUnsavedWork } from './unsaved';

describe('createUnsavedWork', () => {
  it('tells the core only when "any dialog holds changes" turns over', () => {
    const sent: boolean[] = [];
    const work = createUnsavedWork((u) => sent.push(u));
    const editor = work.hold(async () => true);
    const settings = work.hold(async () => true);
    editor.set(false);
    expect(sent).toEqual([]);
    editor.set(true);
    settings.set(true);
    editor.set(true);
    expect(sent).toEqual([true]);
    editor.release();
    expect(sent).toEqual([true]);
    settings.set(false);
    expect(sent).toEqual([true, false]);
    settings.set(true);
    settings.release(); // closed with its changes: saved or discarded
    expect(sent).toEqual([true, false, true, false]);
  });

  it('before the page ends asks the newest dialog with changes, and no one when none has any', async () => {
    const asked: string[] = [];
    const work = createUnsavedWork(() => {});
    const holder = (name: string, answer: boolean) => {
      const h = work.hold(async () => (asked.push(name), answer));
      return h;
    };
    const editor = holder('editor', false);
    const settings = holder('settings', true);
    await expect(work.beforeEnd()).resolves.toBe(true);
    expect(asked).toEqual([]);

    editor.set(true);
    await expect(work.beforeEnd()).resolves.toBe(false); // Keep editing
    settings.set(true);
    await expect(work.beforeEnd()).resolves.toBe(true);
    expect(asked).toEqual(['editor', 'settings']);
    settings.release();
    editor.release();
    await expect(work.beforeEnd()).resolves.toBe(true);
    expect(asked).toEqual(['editor', 'settings']);
  });
});
