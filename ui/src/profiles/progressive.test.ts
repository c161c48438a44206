import { describe, expect, it } from 'vitest';
import { FIRST_ROWS, ROWS_PER_STEP, nextMountLimit } from './progressive';

describe('nextMountLimit', () => {
  it('grows by a step until every row is mounted, then holds', () => {
    const steps: number[] = [];
    for (let limit = FIRST_ROWS; ; ) {
      const next = nextMountLimit(limit, 500);
      if (next === limit) break;
      steps.push((limit = next));
    }
    expect(steps[0]).toBe(FIRST_ROWS + ROWS_PER_STEP);
    expect(steps.at(-1)).toBe(500);
    expect(steps.every((s, i) => i === 0 || s > (steps[i - 1] ?? 0))).toBe(true);
  });

  it('does not shrink for a shorter list, and grows again for a longer one', () => {
    expect(nextMountLimit(400, 10)).toBe(400);
    expect(nextMountLimit(FIRST_ROWS, FIRST_ROWS)).toBe(FIRST_ROWS);
    expect(nextMountLimit(500, 501)).toBe(501);
  });
});
