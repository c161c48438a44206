// No way out of a dialog loses typed work without a question: the backdrop, Escape, Cancel
// and the window closing (the core's "end-requested") all ask "Discard changes to …?"
// when the dialog holds changes, and close at once when it does not.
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

const stored = [profile('p-work', 'Work', 'me@work.example', { directories: ['~/work'] })];

async function start(colorScheme = 'light') {
  const core = await startCore({ data: { 'profiles.json': stored }, testControls: true });
  const browser = await openPage(chromium, { colorScheme });
  const { page } = browser;
  // What the page tells the window: whether it holds changes, and its answer to a close.
  const told = [];
  page.on('request', (r) => {
    const body = r.url().endsWith('/ipc') ? r.postDataJSON() : null;
    if (body?.op === 'window.unsaved' || body?.op === 'window.end_answer') told.push(`${body.op} ${JSON.stringify(body.args)}`);
  });
  await page.goto(core.url);
  await page.locator('.app[data-ready]').waitFor();
  return { core, browser, page, told };
}

const editor = (page) => page.locator('.form-popup');
const question = (page) => page.locator('.confirm-modal');
const backdropClick = (page) => page.mouse.click(6, 300);
const ways = [
  ['the backdrop', backdropClick],
  ['Escape', (page) => page.keyboard.press('Escape')],
  ['Cancel', (page, box) => box.getByRole('button', { name: 'Cancel' }).click()],
];
const focused = (page) => page.evaluate(() => document.activeElement?.textContent);

describe('the editor', () => {
  test('asks before each way out loses a change; Keep editing keeps it, Discard stores nothing', async () => {
    const { core, browser, page, told } = await start();
    try {
      const edit = () => page.locator('.profile-row', { hasText: 'Work' }).getByRole('button', { name: 'Edit' }).click();
      await edit();
      const name = page.locator('#pf-name');
      await name.fill('Work, renamed');
      for (const [way, close] of ways) {
        await close(page, editor(page));
        await question(page).waitFor();
        assert.equal(await question(page).locator('.dialog-title').textContent(), 'Discard changes to "Work"?', way);
        assert.equal(await focused(page), 'Keep editing', `${way}: the safe answer has the focus`);
        if (way === 'Escape') await page.screenshot({ path: join(screenshots, 'unsaved-editor-question-light-1000x800.png') });
        await page.keyboard.press('Enter');
        await question(page).waitFor({ state: 'detached' });
        assert.equal(await name.inputValue(), 'Work, renamed', way);
      }
      // Escape in the question is Keep editing too.
      await page.keyboard.press('Escape');
      await question(page).waitFor();
      await page.keyboard.press('Escape');
      await question(page).waitFor({ state: 'detached' });
      assert.ok(await editor(page).isVisible());

      await page.keyboard.press('Escape');
      await question(page).getByRole('button', { name: 'Discard' }).click();
      await editor(page).waitFor({ state: 'detached' });
      assert.deepEqual(core.profiles(), stored);

      // Typed and typed back is no change: each way closes at once.
      for (const [way, close] of ways) {
        await edit();
        await name.fill('Work 2');
        await name.fill('Work');
        await close(page, editor(page));
        await editor(page).waitFor({ state: 'detached' });
        assert.equal(await question(page).count(), 0, way);
      }

      // A folder typed but not added yet is a change.
      await edit();
      await page.getByRole('tab', { name: 'Folders' }).click();
      await page.locator('#pf-folder-draft').fill('~/clients');
      await page.keyboard.press('Escape');
      await question(page).waitFor();
      await question(page).getByRole('button', { name: 'Discard' }).click();
      await editor(page).waitFor({ state: 'detached' });

      // The window heard each turn, and only turns.
      assert.deepEqual(told, [
        'window.unsaved {"unsaved":true}', 'window.unsaved {"unsaved":false}',
        'window.unsaved {"unsaved":true}', 'window.unsaved {"unsaved":false}',
        'window.unsaved {"unsaved":true}', 'window.unsaved {"unsaved":false}',
        'window.unsaved {"unsaved":true}', 'window.unsaved {"unsaved":false}',
        'window.unsaved {"unsaved":true}', 'window.unsaved {"unsaved":false}',
      ]);
    } finally {
      await browser.close();
      await core.stop();
    }
  });

  test('the window closing asks the dialog with changes, and the page answers the core', async () => {
    const { core, browser, page, told } = await start('dark');
    try {
      // Nothing open: the answer is "go on" at once.
      await core.emit('end-requested');
      await page.waitForTimeout(300);
      assert.deepEqual(told, ['window.end_answer {"discard":true}']);
      told.length = 0;

      await page.getByRole('button', { name: 'New profile' }).click();
      await page.locator('#pf-name').fill('Half typed');
      await core.emit('end-requested');
      await question(page).waitFor();
      assert.equal(await question(page).locator('.dialog-title').textContent(), 'Discard the new profile?');
      await page.screenshot({ path: join(screenshots, 'unsaved-window-closing-dark-1000x800.png') });
      await question(page).getByRole('button', { name: 'Keep editing' }).click();
      await question(page).waitFor({ state: 'detached' });
      assert.equal(await page.locator('#pf-name').inputValue(), 'Half typed');

      await core.emit('end-requested');
      await question(page).getByRole('button', { name: 'Discard' }).click();
      await editor(page).waitFor({ state: 'detached' });
      await page.waitForTimeout(300);
      assert.deepEqual(told, [
        'window.unsaved {"unsaved":true}',
        'window.end_answer {"discard":false}',
        'window.unsaved {"unsaved":false}',
        'window.end_answer {"discard":true}',
      ]);
    } finally {
      await browser.close();
      await core.stop();
    }
  });
});

describe('the settings', () => {
  test('a changed draft asks by the close button too; an untouched one closes at once', async () => {
    const { core, browser, page } = await start();
    try {
      const settings = page.locator('.settings-modal');
      const open = () => page.getByRole('button', { name: 'Settings', exact: true }).click();
      await open();
      await page.getByLabel('Theme').selectOption('dark');
      for (const [way, close] of [...ways, ['the close button', (p, box) => box.getByRole('button', { name: 'Close' }).click()]]) {
        await close(page, settings);
        await question(page).waitFor();
        assert.equal(await question(page).locator('.dialog-title').textContent(), 'Discard changes to the settings?', way);
        await question(page).getByRole('button', { name: 'Keep editing' }).click();
        assert.equal(await page.getByLabel('Theme').inputValue(), 'dark', way);
      }
      await page.getByLabel('Theme').selectOption('system');
      await page.keyboard.press('Escape');
      await settings.waitFor({ state: 'detached' });
      assert.equal(await question(page).count(), 0);
    } finally {
      await browser.close();
      await core.stop();
    }
  });
});
