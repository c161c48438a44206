import { describe, expect, it } from 'vitest';
import { placeToasts } from './toast-place';

describe('placeToasts', () => {
  it.each([
    ['no dialog: a lane under the main view', null, 50, { width: null, room: 90 }],
    ['no toasts: no lane', null, 0, { width: null, room: 0 }],
    ['a dialog with a wide gutter: beside it, no lane', 300, 50, { width: 260, room: 0 }],
    ['a gutter just wide enough', 280, 50, { width: 240, room: 0 }],
    ['a gutter too narrow: the lane, at the stack own width', 279, 50, { width: null, room: 90 }],
    ['a dialog filling the window: the lane', 24, 50, { width: null, room: 90 }],
  ])('%s', (_, dialogLeft, height, expected) => {
    // Squeezed beside a dialog the stack would be taller; the lane takes it at its own width.
    const stackHeight = (width: number | null) => (height === 0 ? 0 : width === null ? height : 2 * height);
    const place = placeToasts({ dialogLeft, stackHeight, edge: 20, minWidth: 240 });
    expect(place).toEqual(expected);
  });
});
