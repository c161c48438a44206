// Every text colour of both themes reads at 4.5:1 on the solid surfaces it is drawn on. The
// journey in e2e/a11y.test.mjs measures the translucent panels over the atmosphere; this is
// the quick check of the tokens themselves.
import { readFileSync } from 'node:fs';
import { describe, expect, test } from 'vitest';

const css = readFileSync(new URL('./tokens.css', import.meta.url), 'utf8');

function theme(selector: string): Record<string, string> {
  const start = css.indexOf(`${selector} {`);
  const block = css.slice(start, css.indexOf('}', start));
  return Object.fromEntries([...block.matchAll(/--([\w-]+):\s*(#[0-9a-f]{6});/gi)].map((m) => [m[1]!, m[2]!]));
}

const channel = (c: number) => {
  const v = c / 255;
  return v <= 0.04045 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4;
};
const luminance = (hex: string) => {
  const [r, g, b] = [1, 3, 5].map((i) => channel(parseInt(hex.slice(i, i + 2), 16)));
  return 0.2126 * r! + 0.7152 * g! + 0.0722 * b!;
};
const contrast = (a: string, b: string) => {
  const [hi, lo] = [luminance(a), luminance(b)].sort((x, y) => y - x);
  return (hi! + 0.05) / (lo! + 0.05);
};

const texts = ['ink', 'ink-soft', 'muted', 'desc', 'accent', 'accent-ink', 'danger', 'warn', 'ok', 'search-placeholder'];
const surfaces = ['surface-solid', 'field-bg'];

describe.each([
  ['light', ":root,\n:root[data-theme='light']"],
  ['dark', ":root[data-theme='dark']"],
])('%s theme', (_, selector) => {
  const tokens = theme(selector);
  test.each(texts.flatMap((t) => surfaces.map((s) => [t, s])))('%s on %s', (text, surface) => {
    expect(tokens[text], text).toMatch(/^#/);
    expect(tokens[surface], surface).toMatch(/^#/);
    expect(contrast(tokens[text]!, tokens[surface]!)).toBeGreaterThanOrEqual(4.5);
  });
  // A part of a control: 3:1 where it is drawn on the dialogs' surface.
  test('the scroll bar thumb', () => {
    expect(contrast(tokens['scroll-thumb']!, tokens['surface-solid']!)).toBeGreaterThanOrEqual(3);
  });
});

test('muted is #7a8494 darkened by no more than the darkest place it sits on needs', () => {
  const muted = theme(":root,\n:root[data-theme='light']").muted!;
  // An item over a panel, as measured in the window: #f5f5f6.
  expect(contrast(muted, '#f5f5f6')).toBeGreaterThanOrEqual(4.5);
  const lighter = '#' + [1, 3, 5].map((i) => (parseInt(muted.slice(i, i + 2), 16) + 1).toString(16)).join('');
  expect(contrast(lighter, '#f5f5f6')).toBeLessThan(4.5);
});
