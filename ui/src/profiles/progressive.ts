// A long list is mounted a screenful first, so the page paints without waiting for rows
// nobody sees yet, and the rest in later tasks. Timers, not animation frames, drive it: a
// window nobody draws (hidden, or driven by automation) gets no frames.
export const FIRST_ROWS = 30;
export const ROWS_PER_STEP = 100;

// How many rows may be mounted after the next step; unchanged once every row is.
export const nextMountLimit = (limit: number, total: number): number =>
  limit >= total ? limit : Math.min(total, limit + ROWS_PER_STEP);
