// The quick switcher, opened by the core's "quick-switch" event, driven by the keyboard
// alone through the change preview to a changed global git configuration.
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
  profile('p-work', 'Ada at Work', 'ada@engines.example', { editor: 'nano', description: 'Engines Ltd' }),
  profile('p-grace', 'Grace Hopper', 'grace@navy.example'),
  profile('p-linus', 'Linus', 'linus@kernel.example'),
];

async function open(colorScheme = 'light', profiles = stored) {
  const core = await startCore({
    git: { 'user.name': 'Ada Lovelace', 'user.email': 'ada@example.com' },
    data: { 'profiles.json': profiles },
    testControls: true,
  });
  const browser = await openPage(chromium, { colorScheme });
  await browser.page.goto(core.url);
  await browser.page.locator('.app[data-ready]').waitFor();
  return { core, browser, page: browser.page };
}

const switcher = (page) => page.getByRole('dialog', { name: 'Choose a profile' });
const names = (page) => switcher(page).locator('.qs-entry:not([hidden]) .qs-name').allTextContents();
const highlighted = (page) => switcher(page).locator('.qs-item.is-highlighted .qs-name').textContent();
const focused = (page) => page.evaluate(() => document.activeElement?.getAttribute('aria-label') ?? null);

describe('the quick switcher', () => {
  for (const scheme of ['light', 'dark']) {
    test(`filters, moves, and hands its choice to the preview (${scheme})`, async () => {
      const { core, browser, page } = await open(scheme);
      try {
        await core.emit('quick-switch');
        await switcher(page).waitFor();
        assert.equal(await focused(page), 'Filter profiles');
        assert.deepEqual(await names(page), ['Ada Lovelace', 'Ada at Work', 'Grace Hopper', 'Linus']);
        // The active profile is listed, disabled and passed over.
        const ada = switcher(page).locator('.qs-item', { hasText: 'Ada Lovelace' });
        assert.ok(await ada.isDisabled());
        assert.equal(await ada.locator('.pill-active').textContent(), 'Active');
        assert.equal(await highlighted(page), 'Ada at Work');
        await page.screenshot({ path: join(screenshots, `quick-switch-${scheme}.png`) });

        // Up reaches the active one (never drawn highlighted), then wraps to the last.
        await page.keyboard.press('ArrowUp');
        assert.equal(await switcher(page).locator('.qs-item.is-highlighted').count(), 0);
        await page.keyboard.press('ArrowUp');
        assert.equal(await highlighted(page), 'Linus');
        await page.keyboard.press('ArrowDown');
        await page.keyboard.press('ArrowDown');
        assert.equal(await highlighted(page), 'Ada at Work');
        // Keys stay in the switcher: Tab never lands on a list entry.
        assert.equal(await switcher(page).locator('.qs-item[tabindex="-1"]').count(), 4);

        await page.keyboard.type('ADA');
        assert.deepEqual(await names(page), ['Ada Lovelace', 'Ada at Work']);
        assert.equal(await highlighted(page), 'Ada at Work');
        // Down from the last wraps to the first, the active one: Enter then does nothing.
        await page.keyboard.press('ArrowDown');
        assert.equal(await switcher(page).locator('.qs-item.is-highlighted').count(), 0);
        await page.keyboard.press('Enter');
        assert.ok(await switcher(page).isVisible());
        await page.keyboard.press('ArrowDown');
        assert.equal(await highlighted(page), 'Ada at Work');

        // A second event leaves it as it is, filter included.
        await core.emit('quick-switch');
        await page.waitForTimeout(300);
        assert.equal(await switcher(page).getByLabel('Filter profiles').inputValue(), 'ADA');

        await page.keyboard.press('Enter');
        await switcher(page).waitFor({ state: 'detached' });
        const preview = page.getByRole('dialog', { name: 'Review changes' });
        await preview.waitFor();
        // Activate holds the focus: Enter confirms.
        await page.keyboard.press('Enter');
        await page.locator('.toast-success', { hasText: 'Profile "Ada at Work" activated' }).waitFor();
        assert.equal(core.gitValue('user.email'), 'ada@engines.example');
        assert.equal(core.gitValue('core.editor'), 'nano');
        assert.deepEqual(browser.errors, []);
      } finally {
        await browser.close();
        await core.stop();
      }
    });
  }

  test('no match, Escape, the backdrop, and a click on a profile', async () => {
    const { core, browser, page } = await open();
    try {
      await core.emit('quick-switch');
      await switcher(page).waitFor();
      await page.keyboard.type('nobody');
      assert.equal(await switcher(page).locator('.qs-empty').textContent(), 'No profiles match.');
      await page.keyboard.press('Escape');
      await switcher(page).waitFor({ state: 'detached' });

      // Each opening starts afresh.
      await core.emit('quick-switch');
      await switcher(page).waitFor();
      assert.equal(await switcher(page).getByLabel('Filter profiles').inputValue(), '');
      await page.mouse.click(5, 5);
      await switcher(page).waitFor({ state: 'detached' });

      await core.emit('quick-switch');
      await switcher(page).getByRole('button', { name: /Grace Hopper/ }).click();
      await page.getByRole('dialog', { name: 'Review changes' }).waitFor();
      assert.equal(core.gitValue('user.name'), 'Ada Lovelace');
    } finally {
      await browser.close();
      await core.stop();
    }
  });

  test('the highlight is scrolled into view as it moves', async () => {
    const many = Array.from({ length: 40 }, (_, i) => profile(`p-${i}`, `Person ${i}`, `person${i}@example.com`));
    const { core, browser, page } = await open('light', [stored[0], ...many]);
    try {
      await core.emit('quick-switch');
      await switcher(page).waitFor();
      const inView = () =>
        page.evaluate(() => {
          const list = document.querySelector('.qs-list').getBoundingClientRect();
          const item = document.querySelector('.qs-item.is-highlighted').getBoundingClientRect();
          return item.top >= list.top - 1 && item.bottom <= list.bottom + 1;
        });
      // Up from the first profile that is not active reaches the active one, then wraps to the last.
      await page.keyboard.press('ArrowUp');
      await page.keyboard.press('ArrowUp');
      assert.equal(await highlighted(page), 'Person 39');
      assert.ok(await inView());
      await page.keyboard.press('ArrowDown');
      await page.keyboard.press('ArrowDown');
      assert.equal(await highlighted(page), 'Person 0');
      assert.ok(await inView());
    } finally {
      await browser.close();
      await core.stop();
    }
  });

  test('keeps its top edge in place while the filter shortens and lengthens the list', async () => {
    const many = Array.from({ length: 12 }, (_, i) => profile(`p-${i}`, `Person ${i}`, `person${i}@example.com`));
    const { core, browser, page } = await open('light', [stored[0], ...many]);
    try {
      for (const [width, height] of [[720, 520], [1366, 768]]) {
        await page.setViewportSize({ width, height });
        await core.emit('quick-switch');
        await switcher(page).waitFor();
        const top = async () => {
          await page.evaluate(() => Promise.all(document.getAnimations().map((a) => a.finished.catch(() => {}))));
          return page.evaluate(() => document.querySelector('.quick-switch').getBoundingClientRect().top);
        };
        const first = await top();
        const seen = [];
        // Many entries, one, none, one, many again.
        for (const step of ['Person 1', 'Person 11', 'Person 11x', 'Person 11', '']) {
          await page.getByLabel('Filter profiles').fill(step);
          seen.push([step, (await names(page)).length, await top()]);
        }
        assert.deepEqual(seen.map((s) => s[1]), [3, 1, 0, 1, 13]);
        assert.deepEqual(seen.map((s) => s[2]), seen.map(() => first), `${width}x${height}: ${JSON.stringify(seen)}`);
        await page.getByLabel('Filter profiles').fill('Person 11');
        await page.screenshot({ path: join(screenshots, `quick-switch-filtered-${width}x${height}.png`) });
        await page.keyboard.press('Escape');
        await switcher(page).waitFor({ state: 'detached' });
      }
    } finally {
      await browser.close();
      await core.stop();
    }
  });

  test('with no profiles it says so', async () => {
    const { core, browser, page } = await open('light', []);
    try {
      await core.emit('quick-switch');
      await switcher(page).waitFor();
      assert.equal(await switcher(page).locator('.qs-empty').textContent(), 'No profiles yet.');
      assert.equal(await switcher(page).getByLabel('Filter profiles').count(), 0);
    } finally {
      await browser.close();
      await core.stop();
    }
  });
});
