// A toast covers no control: at every window size, in both themes, over the main view and
// over the dialogs a toast can come up in front of.
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';
import { launchBrowser, openPage, profile, screenshots, startCore } from './support.mjs';

let chromium;
before(async () => {
  chromium = await launchBrowser();
  mkdirSync(screenshots, { recursive: true });
});
after(() => chromium?.close());

const SIZES = [[720, 520], [1024, 768], [1366, 768], [1920, 1080]];
const long = 'Mary-Ann Featherstonehaugh-Cholmondeley (Consulting)';
const stored = [
  profile('p-ada', 'Ada Lovelace', 'ada@example.com'),
  profile('p-work', 'Ada at Work', 'ada@engines.example', { directories: ['~/work'], description: 'Day job' }),
  ...Array.from({ length: 10 }, (_, i) => profile(`p-${i}`, i === 0 ? long : `Person ${i}`, `person${i}@example.com`)),
];

// The controls a toast overlaps: the top dialog's, or the main view's with none open. Only
// what is really on screen counts: a control scrolled out of its list is clipped away.
function covered(page) {
  return page.evaluate(() => {
    const visible = (el) => {
      let r = el.getBoundingClientRect();
      let box = { left: r.left, top: r.top, right: r.right, bottom: r.bottom };
      for (let a = el.parentElement; a; a = a.parentElement) {
        if (getComputedStyle(a).overflow === 'visible') continue;
        r = a.getBoundingClientRect();
        box = { left: Math.max(box.left, r.left), top: Math.max(box.top, r.top), right: Math.min(box.right, r.right), bottom: Math.min(box.bottom, r.bottom) };
      }
      return box.right > box.left && box.bottom > box.top && getComputedStyle(el).visibility !== 'hidden' ? box : null;
    };
    const dialogs = document.querySelectorAll('[role="dialog"][aria-modal="true"]');
    const scope = dialogs.length ? dialogs[dialogs.length - 1] : document.querySelector('.main');
    const controls = [...scope.querySelectorAll('button, a[href], input, select, textarea, [tabindex]:not([tabindex="-1"])')];
    const hits = [];
    for (const toast of document.querySelectorAll('.toast')) {
      const t = toast.getBoundingClientRect();
      for (const c of controls) {
        const b = visible(c);
        if (b && b.left < t.right && t.left < b.right && b.top < t.bottom && t.top < b.bottom)
          hits.push(`"${toast.textContent.slice(0, 30)}" covers ${c.tagName.toLowerCase()} "${(c.getAttribute('aria-label') || c.textContent || c.id).trim().slice(0, 30)}"`);
      }
    }
    return hits;
  });
}

describe('toasts', () => {
  for (const theme of ['light', 'dark']) {
    test(`cover no control at any window size (${theme})`, async () => {
      const core = await startCore({
        git: { 'user.name': 'Ada Lovelace', 'user.email': 'ada@example.com' },
        data: { 'profiles.json': stored, 'settings.json': { theme } },
        testControls: true,
      });
      const browser = await openPage(chromium, { colorScheme: theme });
      const { page, errors } = browser;
      try {
        await page.goto(core.url);
        await page.locator('.app[data-ready]').waitFor();
        const failures = [];
        // Two at once, one of them long enough to wrap; gone again after the look.
        const check = async (where, file) => {
          await core.emit('tray-toast', `Profile "${long}" activated`);
          await core.emit('tray-toast', 'Settings saved');
          await page.locator('.toast').nth(1).waitFor();
          await page.evaluate(() => Promise.all(document.getAnimations().map((a) => a.finished.catch(() => {}))));
          for (const hit of await covered(page)) failures.push(`${where}: ${hit}`);
          if (file) await page.screenshot({ path: join(screenshots, file) });
          await page.evaluate(() => document.querySelectorAll('.toast-close').forEach((b) => b.click()));
          await page.locator('.toast').first().waitFor({ state: 'detached' });
        };
        for (const [width, height] of SIZES) {
          const size = `${width}x${height}`;
          await page.setViewportSize({ width, height });
          await check(`main view ${size}`, `toasts-main-${theme}-${size}.png`);
          await page.getByRole('button', { name: 'Show advanced settings' }).click();
          await check(`main view, advanced settings open, ${size}`);
          await page.getByRole('button', { name: 'Hide advanced settings' }).click();
          // Scrolled to the end of the list: the last rows' buttons sit at the bottom.
          await page.locator('.profile-row').last().scrollIntoViewIfNeeded();
          await check(`main view scrolled ${size}`);

          await page.locator('.profile-row', { hasText: 'Ada at Work' }).getByRole('button', { name: 'Edit' }).click();
          for (const tab of ['Basic Info', 'Folders']) {
            await page.getByRole('tab', { name: tab }).click();
            await check(`editor, ${tab}, ${size}`, tab === 'Folders' ? `toasts-editor-${theme}-${size}.png` : null);
          }
          await page.getByRole('button', { name: 'Cancel' }).click();

          await page.getByRole('button', { name: 'Settings', exact: true }).click();
          await check(`settings ${size}`);
          await page.keyboard.press('Escape');

          await page.locator('.profile-row', { hasText: 'Ada at Work' }).getByRole('button', { name: 'Activate' }).click();
          await check(`preview ${size}`);
          await page.keyboard.press('Escape');
          await page.locator('.diff-modal').waitFor({ state: 'detached' });
        }
        assert.deepEqual(failures, []);
        assert.deepEqual(errors, []);
      } finally {
        await browser.close();
        await core.stop();
      }
    });
  }
});
