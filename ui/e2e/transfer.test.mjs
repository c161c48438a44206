// Export and import from the header against the real core, native dialogs answered
// through the development server's test controls; checked in the files and in git's
// global configuration.
import assert from 'node:assert/strict';
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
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
  profile('p-work', 'Ada at Work', 'ada@engines.example', { directories: ['~/work'] }),
];

async function open(profiles = stored, colorScheme = 'light') {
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

const toastTexts = (page) => page.locator('.toast-message').allTextContents();
const rawProfiles = (core) => readFileSync(join(core.dataDir, 'profiles.json'));
const exportFile = (profiles) => JSON.stringify({ exportDate: '2025-03-05T10:00:00Z', profiles, version: '1.0' }, null, 2);

describe('export and import', () => {
  test('an exported file imports back as all duplicates, leaving the list as it was', async () => {
    const { core, browser, page } = await open();
    try {
      const before = rawProfiles(core);
      const file = join(core.home, 'out.json');
      await core.queueDialog(file);
      await page.getByRole('button', { name: 'Export' }).click();
      await page.locator('.toast-success', { hasText: `Exported to ${file}` }).waitFor();
      const written = JSON.parse(readFileSync(file, 'utf8'));
      assert.deepEqual(Object.keys(written), ['exportDate', 'profiles', 'version']);
      assert.deepEqual(written.profiles, stored);

      await core.queueDialog(null);
      await page.getByRole('button', { name: 'Export' }).click();
      await page.locator('.toast-info', { hasText: 'Export cancelled' }).waitFor();

      await core.queueDialog(file);
      await page.getByRole('button', { name: 'Import' }).click();
      const warning = page.locator('.toast-warning');
      await warning.waitFor();
      assert.equal(
        await warning.locator('.toast-message').textContent(),
        'No new profiles imported. Already exist:\n• Ada Lovelace · ada@example.com\n• Ada at Work · ada@engines.example',
      );
      assert.deepEqual(rawProfiles(core), before);
      assert.deepEqual(browser.errors, []);
    } finally {
      await browser.close();
      await core.stop();
    }
  });

  for (const scheme of ['light', 'dark']) {
    test(`new profiles are appended and saved, without folders, the folder rules kept (${scheme})`, async () => {
      const { core, browser, page } = await open(stored, scheme);
      try {
        const file = join(core.home, 'in.json');
        writeFileSync(file, exportFile([
          profile('p-work', 'Grace Hopper', 'grace@navy.example', { directories: ['~/navy'], editor: 'vim' }),
          profile('p-x', ' ada lovelace ', 'ADA@example.com'),
          profile('p-y', 'Linus', 'linus@kernel.example', { description: 'Kernel' }),
        ]));
        await core.queueDialog(file);
        await page.getByRole('button', { name: 'Import' }).click();
        await page.locator('.toast-warning').waitFor();
        assert.deepEqual(await toastTexts(page), [
          '2 imported · 1 skipped (already exist)',
          // As received, blanks included.
          'Skipped duplicates:\n•  ada lovelace  · ADA@example.com',
        ]);
        await page.screenshot({ path: join(screenshots, `import-report-${scheme}.png`) });

        const saved = core.profiles();
        assert.deepEqual(saved.slice(0, 2), stored);
        const added = saved.slice(2);
        assert.deepEqual(added.map(({ id, ...rest }) => rest), [
          { name: 'Grace Hopper', email: 'grace@navy.example', editor: 'vim' },
          { name: 'Linus', email: 'linus@kernel.example', description: 'Kernel' },
        ]);
        assert.ok(added.every((p) => !stored.some((s) => s.id === p.id)) && added[0].id !== added[1].id);
        assert.deepEqual(
          await page.locator('.profile-row .row-name').allTextContents(),
          ['Ada Lovelace', 'Ada at Work', 'Grace Hopper', 'Linus'],
        );
        // The rules follow the saved list: the stored profile's folder, none from the file.
        const includes = core.git('config', '--global', '--get-regexp', '^includeif\\.');
        assert.match(includes, /includeif\.gitdir(\/i)?:~\/work\/\.path .*\/p-work\.gitconfig/);
        assert.doesNotMatch(includes, /navy/);
      } finally {
        await browser.close();
        await core.stop();
      }
    });
  }

  test("a file that is not an export is refused with the core's message; the list is untouched", async () => {
    const { core, browser, page } = await open();
    try {
      const before = rawProfiles(core);
      const file = join(core.home, 'profiles-copy.json');
      writeFileSync(file, JSON.stringify(stored));
      await core.queueDialog(file);
      await page.getByRole('button', { name: 'Import' }).click();
      await page.locator('.toast-error').waitFor();
      assert.deepEqual(await toastTexts(page), ['Invalid profile file format: missing profiles array']);

      writeFileSync(file, exportFile([profile('p-1', 'Bad', 'bad@example.com', { editor: 'vi\u001b' })]));
      await core.queueDialog(file);
      await page.getByRole('button', { name: 'Import' }).click();
      await page.locator('.toast-error').nth(1).waitFor();
      assert.match((await toastTexts(page))[1], /^No valid profiles found\. Bad · bad@example\.com: /);

      await core.queueDialog(null);
      await page.getByRole('button', { name: 'Import' }).click();
      await page.locator('.toast-info', { hasText: 'Import cancelled' }).waitFor();
      assert.deepEqual(rawProfiles(core), before);
    } finally {
      await browser.close();
      await core.stop();
    }
  });

  test('500 profiles import into an empty list; into a full list the limit refuses the save', async () => {
    const { core, browser, page } = await open([]);
    try {
      const many = (tag) => Array.from({ length: 500 }, (_, i) => profile(`${tag}-${i}`, `${tag} ${i}`, `${tag}${i}@example.com`));
      const file = join(core.home, 'many.json');
      writeFileSync(file, exportFile(many('first')));
      await core.queueDialog(file);
      await page.getByRole('button', { name: 'Import' }).click();
      await page.locator('.toast-success', { hasText: '500 profiles imported' }).waitFor({ timeout: 20_000 });
      assert.equal(core.profiles().length, 500);
      const before = rawProfiles(core);

      writeFileSync(file, exportFile(many('second')));
      await core.queueDialog(file);
      await page.getByRole('button', { name: 'Import' }).click();
      await page.locator('.toast-error').nth(1).waitFor({ timeout: 20_000 });
      const texts = await toastTexts(page);
      assert.deepEqual(texts.slice(-2), ['Error saving profiles', 'Too many profiles (max 500)']);
      assert.deepEqual(rawProfiles(core), before);
      assert.equal(await page.locator('.profile-count').textContent(), '500');
    } finally {
      await browser.close();
      await core.stop();
    }
  });
});
