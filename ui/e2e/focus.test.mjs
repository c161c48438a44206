// Every control the keyboard reaches shows that it has the focus, in both themes: Tab goes
// through the main view and each dialog, and the pixels around each focused control are
// compared with the same pixels once the focus has moved off it (to the dialog's own box,
// which draws no ring).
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

const stored = [
  profile('p-ada', 'Ada Lovelace', 'ada@example.com'),
  profile('p-work', 'Ada at Work', 'ada@engines.example', { directories: ['~/work'], sshKey: '~/.ssh/id_work' }),
  profile('p-grace', 'Grace Hopper', 'grace@navy.example'),
];

// A ring must change at least this many pixels per pixel of the control's outline (a 2px
// ring changes about two), each by at least MIN_DELTA in some channel.
const PER_OUTLINE_PIXEL = 1.5;
const MIN_DELTA = 40;
const MARGIN = 6;

// Counts the pixels of two screenshots of one region that differ clearly.
function changedPixels(page, a, b) {
  return page.evaluate(async ([a, b, minDelta]) => {
    const pixels = async (png) => {
      const bytes = Uint8Array.from(atob(png), (c) => c.charCodeAt(0));
      const image = await createImageBitmap(new Blob([bytes], { type: 'image/png' }));
      const canvas = new OffscreenCanvas(image.width, image.height);
      const ctx = canvas.getContext('2d');
      ctx.drawImage(image, 0, 0);
      return ctx.getImageData(0, 0, image.width, image.height).data;
    };
    const [pa, pb] = [await pixels(a), await pixels(b)];
    let n = 0;
    for (let i = 0; i < pa.length; i += 4) {
      const d = Math.max(Math.abs(pa[i] - pb[i]), Math.abs(pa[i + 1] - pb[i + 1]), Math.abs(pa[i + 2] - pb[i + 2]));
      if (d >= minDelta) n += 1;
    }
    return n;
  }, [a.toString('base64'), b.toString('base64'), MIN_DELTA]);
}

// Tabs from wherever the focus is until it comes back to the first control reached (or
// `limit` presses), checking each control's ring. Answers the failures.
async function tabThrough(page, where, limit = 40) {
  const failures = [];
  const seen = new Set();
  for (let i = 0; i < limit; i += 1) {
    await page.keyboard.press('Tab');
    await page.evaluate(() => Promise.all(document.getAnimations().map((a) => a.finished.catch(() => {}))));
    const info = await page.evaluate((margin) => {
      const el = document.activeElement;
      if (!el || el === document.body) return null;
      if (!el.dataset.ringId) el.dataset.ringId = String(Math.random()).slice(2);
      el.scrollIntoView({ block: 'nearest' });
      const r = el.getBoundingClientRect();
      const name = el.getAttribute('aria-label') || el.id || el.textContent.trim().slice(0, 30) || el.tagName;
      return {
        id: el.dataset.ringId,
        name: `${el.tagName.toLowerCase()} "${name}"`,
        clip: {
          x: Math.max(0, r.left - margin),
          y: Math.max(0, r.top - margin),
          width: Math.min(innerWidth, r.right + margin) - Math.max(0, r.left - margin),
          height: Math.min(innerHeight, r.bottom + margin) - Math.max(0, r.top - margin),
        },
        outline: 2 * (r.width + r.height),
      };
    }, MARGIN);
    if (!info) continue;
    if (seen.has(info.id)) break;
    seen.add(info.id);
    const focused = await page.screenshot({ clip: info.clip });
    // Off the control without a ring anywhere: onto the dialog's box, or nowhere on the main view.
    await page.evaluate(() => {
      const el = document.activeElement;
      window.__ringReturn = el;
      const box = el.closest('[role="dialog"]');
      if (box) box.focus();
      else el.blur();
    });
    const plain = await page.screenshot({ clip: info.clip });
    await page.evaluate(() => window.__ringReturn.focus());
    const changed = await changedPixels(page, focused, plain);
    if (changed < PER_OUTLINE_PIXEL * info.outline)
      failures.push(`${where}: ${info.name} changes ${changed} pixels when focused, needs ${Math.ceil(PER_OUTLINE_PIXEL * info.outline)}`);
  }
  assert.ok(seen.size > 0, `${where}: Tab reached nothing`);
  return { failures, count: seen.size };
}

describe('focus rings', () => {
  for (const theme of ['light', 'dark']) {
    test(`every focusable control shows a ring (${theme})`, async () => {
      const core = await startCore({ data: { 'profiles.json': stored, 'settings.json': { theme } }, testControls: true });
      const browser = await openPage(chromium, { colorScheme: theme });
      const { page, errors } = browser;
      try {
        await page.goto(core.url);
        await page.locator('.app[data-ready]').waitFor();
        await page.evaluate(() => document.fonts.ready);
        await page.mouse.move(0, 0);
        const failures = [];
        const counts = [];
        const check = async (where, limit) => {
          const r = await tabThrough(page, where, limit);
          failures.push(...r.failures);
          counts.push(`${where}: ${r.count}`);
        };

        await check('main view', 30);

        const edit = page.locator('.profile-row', { hasText: 'Ada at Work' }).getByRole('button', { name: 'Edit' });
        await edit.click();
        // From tab to tab as the keyboard goes: the arrow keys on the selected tab.
        for (const tab of ['Basic Info', 'Git Config', 'SSH & Signing', 'Folders']) {
          if (tab !== 'Basic Info') {
            await page.locator('[role="tab"][aria-selected="true"]').focus();
            await page.keyboard.press('ArrowRight');
            assert.equal(await page.locator('[role="tab"][aria-selected="true"]').textContent(), tab);
          }
          await check(`editor, ${tab}`);
        }
        await page.keyboard.press('Escape');
        await page.locator('.form-popup').waitFor({ state: 'detached' });

        await page.getByRole('button', { name: 'Settings', exact: true }).click();
        await page.locator('.settings-modal').waitFor();
        await page.locator('#st-tray').focus();
        await page.screenshot({ path: join(screenshots, `focus-settings-checkbox-${theme}-1000x800.png`) });
        await check('settings');
        // A change, so closing asks: the question's two buttons.
        await page.locator('#st-tray').press('Space');
        await page.keyboard.press('Escape');
        await page.locator('.confirm-modal').waitFor();
        await check('discard question');
        await page.getByRole('button', { name: 'Discard' }).click();
        await page.locator('.settings-modal').waitFor({ state: 'detached' });

        await page.locator('.profile-row', { hasText: 'Grace Hopper' }).getByRole('button', { name: 'Activate' }).click();
        await page.locator('.diff-modal').waitFor();
        await check('preview');
        await page.keyboard.press('Escape');

        await page.getByRole('button', { name: 'About', exact: true }).click();
        await page.locator('.about-modal').waitFor();
        await check('about');
        await page.keyboard.press('Escape');

        await core.emit('quick-switch');
        await page.locator('.quick-switch').waitFor();
        await check('quick switcher');
        await page.keyboard.press('Escape');

        console.log(`${theme}: controls checked per view: ${counts.join(', ')}`);
        assert.deepEqual(failures, []);
        assert.deepEqual(errors, []);
      } finally {
        await browser.close();
        await core.stop();
      }
    });
  }
});
