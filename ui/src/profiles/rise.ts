// Rows rise in one after another: 30 ms apart, the ninth and later all at once with it.
export const riseDelayMs = (position: number) => 30 * Math.min(Math.max(position, 0), 8);

// Only rows that can be on screen when they appear rise: no window shows 16 rows at once,
// and hundreds of rows rising out of sight cost a long frame for nothing.
export const RISING_ROWS = 16;
export const rises = (position: number) => position < RISING_ROWS;
