// Where the toasts go so that they cover no control: beside the top dialog when it leaves
// a gutter wide enough, else in a lane along the window's foot that the main view (or the
// dialogs' backdrop) gives up while any toast shows. The lane only moves bottom edges up:
// nothing above it shifts under the pointer.

export interface ToastPlaceInput {
  // The top dialog box's left edge, or null with no dialog open.
  dialogLeft: number | null;
  // The stack's height as laid out at `width` (0 with no toasts).
  stackHeight(width: number | null): number;
  edge: number;
  minWidth: number;
}

export interface ToastPlace {
  // The stack's width limit beside a dialog; null: its own.
  width: number | null;
  // The lane's height: the room the view leaves at its foot, the stack and an edge above
  // and below it.
  room: number;
}

export function placeToasts({ dialogLeft, stackHeight, edge, minWidth }: ToastPlaceInput): ToastPlace {
  const gutter = dialogLeft === null ? 0 : Math.floor(dialogLeft - 2 * edge);
  if (dialogLeft !== null && gutter >= minWidth) return { width: gutter, room: 0 };
  const height = stackHeight(null);
  return { width: null, room: height > 0 ? Math.ceil(height + 2 * edge) : 0 };
}
