// Rows rise in one after another: 30 ms apart, the ninth and later all at once with it.
export const riseDelayMs = (position: number) => 30 * Math.min(Math.max(position, 0), 8);
