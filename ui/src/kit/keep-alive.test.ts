import { describe, expect, it } from 'vitest';
import { createPageHold } from './keep-alive';

describe('createPageHold', () => {
  it('tells the shell when the first hold begins and the last one ends, once each', () => {
    const sent: boolean[] = [];
    const hold = createPageHold((keep) => sent.push(keep));
    const editor = hold();
    const settings = hold();
    editor();
    editor(); // a second release of the same hold changes nothing
    expect(sent).toEqual([true]);
    settings();
    expect(sent).toEqual([true, false]);
    hold()();
    expect(sent).toEqual([true, false, true, false]);
  });
});
