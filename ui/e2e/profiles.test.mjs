// Journeys through the profile list against the real core: search, the change preview and
// activation, delete; each checked afterwards in git's global configuration and the files.
import assert from 'node:assert/strict';
import { appendFileSync, mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';
import { holdCommand, launchBrowser, openPage, profile, screenshots, startCore } from './support.mjs';

let chromium;
before(async () => {
  chromium = await launchBrowser();
  mkdirSync(screenshots, { recursive: true });
});
after(() => chromium?.close());

const ada = { 'user.name': 'Ada Lovelace', 'user.email': 'ada@example.com', 'core.editor': 'vim', 'push.default': 'simple' };
const longName = 'Maximilian-Alexander-Konstantin-von-Hohenzollern-Sigmaringen-Wittelsbach-'.repeat(3);
const hostile = '<img src=x onerror="window.__pwned=1">';
const stored = [
  profile('p-ada', 'Ada Lovelace', 'ada@example.com', { description: 'Personal projects', editor: 'vim' }),
  profile('p-work', 'Ada at Work', 'ada.lovelace@engines.example', {
    description: 'Day job at Analytical Engines',
    directories: ['~/work', '/srv/engines'],
    editor: 'code',
    pullRebase: true,
    autocrlf: 'input',
    defaultBranch: 'main',
    pushDefault: 'current',
    colorUi: 'always',
    signingMode: 'off',
  }),
  profile('p-long', longName, `${'m'.repeat(220)}@example.com`, {
    description: 'd'.repeat(260),
    directories: ['/very/' + 'long-folder-name/'.repeat(14) + 'end'],
  }),
  profile('p-hostile', hostile, 'hostile@example.com'),
  profile('p-broken', 'Broken Key', 'broken@example.com', { sshKey: 'nowhere/id_none' }),
];

async function open(core, colorScheme = 'light') {
  const browser = await openPage(chromium, { colorScheme });
  const { page, errors } = browser;
  page.on('dialog', (d) => {
    errors.push(`page dialog: ${d.message()}`);
    void d.dismiss();
  });
  await page.goto(core.url);
  await page.locator('.app[data-ready]').waitFor();
  return browser;
}

const row = (page, name) => page.locator('.profile-row').filter({ has: page.getByRole('heading', { name, exact: true }) });
// Rows the search leaves out stay in the page, hidden.
const shownRows = (page) => page.locator('.profile-row:not([hidden])');
const rowNames = (page) => shownRows(page).locator('.row-name').allTextContents();
const toast = (page, type, text) => page.locator(`.toast-${type}`, { hasText: text });
const settle = (page) => page.evaluate(() => document.fonts.ready).then(() => page.waitForTimeout(700));

describe('the list', () => {
  let core;
  before(async () => (core = await startCore({ git: ada, data: { 'profiles.json': stored } })));
  after(() => core?.stop());

  test('marks the active profile, shows folders, and keeps hostile and long texts in their place', async () => {
    const browser = await open(core);
    try {
      const { page, errors } = browser;
      assert.deepEqual(await rowNames(page), stored.map((p) => p.name));
      const active = row(page, 'Ada Lovelace');
      assert.equal(await active.locator('.pill-active').textContent(), 'Active');
      assert.equal(await active.getByRole('button', { name: 'Activate' }).count(), 0);
      assert.ok(await active.getByRole('button', { name: 'Delete' }).isDisabled());
      assert.ok(await row(page, 'Ada at Work').getByRole('button', { name: 'Delete' }).isEnabled());
      assert.equal(await page.locator('.pill-active').count(), 1);

      const folders = row(page, 'Ada at Work').locator('.row-folders');
      assert.equal(await folders.textContent(), 'Automatic in ~/work, /srv/engines');
      assert.equal(await folders.getAttribute('title'), '~/work\n/srv/engines');

      // Rows rise one after another.
      const delays = await page.locator('.profile-row').evaluateAll((els) => els.map((e) => e.style.animationDelay));
      assert.deepEqual(delays, ['0ms', '30ms', '60ms', '90ms', '120ms']);

      // Markup in a name is text: shown as typed, nothing run, no element made of it.
      assert.equal(await row(page, hostile).locator('.row-name').textContent(), hostile);
      assert.equal(await page.locator('.profile-rows img').count(), 0);
      assert.equal(await page.evaluate(() => window.__pwned), undefined);

      // 200+ characters without a blank: cut inside the row, the whole text in its tooltip.
      const long = row(page, longName);
      assert.equal(await long.locator('.row-name').getAttribute('title'), longName);
      const overflow = await page.evaluate(() => {
        const list = document.querySelector('.profile-rows');
        return { list: list.scrollWidth - list.clientWidth, page: document.documentElement.scrollWidth - innerWidth };
      });
      assert.deepEqual(overflow, { list: 0, page: 0 });
      const box = await long.boundingBox();
      const panel = await page.locator('.panel-profiles').boundingBox();
      assert.ok(box.x + box.width <= panel.x + panel.width, 'the long row stays inside its panel');
      for (const name of ['Activate', 'Edit', 'Delete']) assert.ok(await long.getByRole('button', { name }).isVisible());

      // At the window's smallest size the long row still fits and keeps its buttons.
      await page.setViewportSize({ width: 720, height: 520 });
      await settle(page);
      assert.equal(await page.evaluate(() => document.documentElement.scrollWidth - innerWidth), 0);
      for (const name of ['Activate', 'Edit', 'Delete']) assert.ok(await long.getByRole('button', { name }).isVisible());
      await long.scrollIntoViewIfNeeded();
      await settle(page);
      await page.screenshot({ path: join(screenshots, 'profiles-narrow-light.png') });
      await page.setViewportSize({ width: 1000, height: 800 });

      await page.getByRole('button', { name: 'Show advanced settings' }).click();
      await settle(page);
      await page.screenshot({ path: join(screenshots, 'profiles-main-light.png') });
      assert.deepEqual(errors, []);
    } finally {
      await browser.close();
    }
  });

  test('search filters by name, e-mail and description and says why nothing is shown', async () => {
    const browser = await open(core);
    try {
      const { page } = browser;
      const search = page.getByPlaceholder('Search name, email, description…');
      const clear = page.getByRole('button', { name: 'Clear search' });
      assert.equal(await clear.count(), 0);
      const cases = [
        ['WORK', ['Ada at Work']],
        ['ADA.LOVELACE@', ['Ada at Work']],
        ['analytical', ['Ada at Work']],
        ['  personal  ', ['Ada Lovelace']],
        ['   ', stored.map((p) => p.name)],
        ['@example.com', ['Ada Lovelace', longName, hostile, 'Broken Key']],
      ];
      for (const [query, names] of cases) {
        await search.fill(query);
        assert.deepEqual(await rowNames(page), names, query);
      }
      // Rows the search brings back rise in again, by their position among the rows shown;
      // a row that stays does not.
      await search.fill('WORK');
      await search.fill('@example.com');
      const rising = () => shownRows(page).evaluateAll((els) => els.map((e) => e.style.animationDelay));
      assert.deepEqual(await rising(), ['0ms', '30ms', '60ms', '90ms']);
      await search.fill('ada');
      assert.deepEqual(await rising(), ['0ms', '30ms']);
      await search.fill('nobody at all');
      assert.equal(await shownRows(page).count(), 0);
      assert.ok(await page.locator('.profile-rows').isHidden());
      assert.ok(await page.getByText('No profiles match your search.').isVisible());
      // The count is of the whole list.
      assert.equal(await page.locator('.profile-count').textContent(), String(stored.length));

      await clear.click();
      assert.equal(await search.inputValue(), '');
      assert.equal(await clear.count(), 0);
      assert.equal(await shownRows(page).count(), stored.length);
    } finally {
      await browser.close();
    }
  });
});

describe('activation', () => {
  test('the preview shows what changes, Enter applies it, and git then holds the new column', async () => {
    const core = await startCore({ git: ada, data: { 'profiles.json': stored } });
    const browser = await open(core);
    try {
      const { page, errors } = browser;
      const before = Object.fromEntries(
        ['pull.rebase', 'core.autocrlf', 'init.defaultBranch', 'color.ui', 'user.signingkey'].map((k) => [k, core.gitValue(k)]),
      );
      const toggle = page.locator('.advanced-toggle');
      await toggle.click();
      assert.equal(await toggle.getAttribute('aria-expanded'), 'true');
      assert.deepEqual(await page.locator('.advanced-item dt').allTextContents(), [
        'Editor', 'When pulling', 'Line endings', 'First branch', 'When pushing', 'Colour output',
      ]);
      await row(page, 'Ada at Work').getByRole('button', { name: 'Activate' }).click();
      const dialog = page.getByRole('dialog', { name: 'Review changes' });
      await dialog.waitFor();
      assert.equal(await dialog.locator('.eyebrow').textContent(), 'Activate preview');
      assert.equal(await page.evaluate(() => document.activeElement?.textContent), 'Activate');
      assert.deepEqual(await dialog.getByRole('columnheader').allTextContents(), ['Setting', 'Now', 'After activating']);
      const rows = await dialog.locator('tbody tr').evaluateAll((trs) =>
        trs.map((tr) => ({
          label: tr.querySelector('th').textContent,
          current: tr.cells[1].textContent,
          next: tr.cells[2].textContent,
          changed: tr.classList.contains('is-changed'),
        })),
      );
      const table = Object.fromEntries(rows.map((r) => [r.label, r]));
      assert.deepEqual(Object.keys(table), [
        'Name', 'Email', 'Editor', 'When pulling', 'Line endings', 'First branch', 'When pushing', 'Colour output',
        'SSH key', 'Commit signing', 'Signing key', 'Signing program',
      ]);
      // The editor's words, never git's raw values; one way to say a row stays.
      assert.deepEqual(table['Editor'], { label: 'Editor', current: 'Vim', next: 'Visual Studio Code', changed: true });
      assert.deepEqual(table['When pulling'], { label: 'When pulling', current: 'Merge', next: 'Rebase', changed: true });
      assert.deepEqual(table['SSH key'], { label: 'SSH key', current: 'Your default SSH keys', next: 'Not changed', changed: false });
      for (const r of rows) assert.ok(r.changed || r.next === 'Not changed', r.label);
      const changed = rows.filter((r) => r.changed).length;
      assert.equal(await dialog.locator('.diff-count').textContent(), `${changed} settings will change.`);
      await page.screenshot({ path: join(screenshots, 'profiles-preview-light.png') });

      // Applying: buttons wait, the strip says so.
      const hold = await holdCommand(page, 'update_profile');
      await page.keyboard.press('Enter');
      await dialog.waitFor({ state: 'detached' });
      await page.getByRole('status').filter({ hasText: 'Applying profile to git…' }).waitFor();
      const waiting = row(page, 'Broken Key').getByRole('button', { name: 'Wait…' });
      assert.ok(await waiting.isDisabled());
      hold.release();
      await toast(page, 'success', 'Profile "Ada at Work" activated').waitFor();
      await page.locator('.status-strip').waitFor({ state: 'detached' });

      // What git holds is the "After activating" column, in its words.
      const written = {
        Name: core.gitValue('user.name'),
        Email: core.gitValue('user.email'),
        Editor: core.gitValue('core.editor') === 'code --wait' ? 'Visual Studio Code' : core.gitValue('core.editor'),
        'When pulling': core.gitValue('pull.rebase') === 'true' ? 'Rebase' : 'Merge',
        'Line endings': core.gitValue('core.autocrlf') === 'input' ? 'LF on commit' : core.gitValue('core.autocrlf'),
        'First branch': core.gitValue('init.defaultBranch'),
        'When pushing': core.gitValue('push.default') === 'current' ? 'Current' : core.gitValue('push.default'),
        'Colour output': core.gitValue('color.ui') === 'always' ? 'Always' : core.gitValue('color.ui'),
        'Commit signing': core.gitValue('commit.gpgsign') === 'false' ? 'Off' : core.gitValue('commit.gpgsign'),
      };
      for (const r of rows) if (r.changed) assert.equal(written[r.label], r.next, r.label);
      assert.equal(core.gitValue('user.signingkey'), before['user.signingkey']);

      // The pill moved; the old active profile can be activated and deleted again.
      assert.equal(await row(page, 'Ada at Work').locator('.pill-active').count(), 1);
      assert.ok(await row(page, 'Ada Lovelace').getByRole('button', { name: 'Activate' }).isEnabled());
      assert.ok(await row(page, 'Ada Lovelace').getByRole('button', { name: 'Delete' }).isEnabled());
      assert.equal(await page.locator('.panel-active .identity-name').textContent(), 'Ada at Work');
      // Another identity: the advanced grid closes.
      assert.equal(await toggle.textContent(), 'Show advanced settings');
      assert.equal(await page.locator('.advanced-grid').count(), 0);
      // The folders of the profile became rules after the activation.
      assert.match(core.git('config', '--global', '--get-regexp', '^includeif\\.'), /\.gitconfig/);
      assert.deepEqual(errors, []);
    } finally {
      await browser.close();
      await core.stop();
    }
  });

  test('a refused activation says why, changes nothing and leaves every button usable', async () => {
    const core = await startCore({ git: ada, data: { 'profiles.json': stored } });
    const browser = await open(core);
    try {
      const { page } = browser;
      await row(page, 'Broken Key').getByRole('button', { name: 'Activate' }).click();
      await page.getByRole('dialog', { name: 'Review changes' }).getByRole('button', { name: 'Activate' }).click();
      await toast(page, 'error', 'Could not activate profile: SSH key path must be absolute').waitFor();
      assert.equal(core.gitValue('user.name'), 'Ada Lovelace');
      assert.equal(await page.getByRole('button', { name: 'Wait…' }).count(), 0);
      for (const b of await page.getByRole('button', { name: 'Activate' }).all()) assert.ok(await b.isEnabled());
      assert.ok(await page.getByRole('button', { name: 'Refresh' }).isEnabled());
      assert.equal(await row(page, 'Ada Lovelace').locator('.pill-active').count(), 1);

      // Cancel, the close button and a click outside all leave git alone.
      for (const close of [
        (d) => d.getByRole('button', { name: 'Cancel' }).click(),
        (d) => d.getByRole('button', { name: 'Close' }).click(),
        () => page.mouse.click(8, 790),
        () => page.keyboard.press('Escape'),
      ]) {
        await row(page, 'Ada at Work').getByRole('button', { name: 'Activate' }).click();
        const dialog = page.getByRole('dialog', { name: 'Review changes' });
        await dialog.waitFor();
        await close(dialog);
        await dialog.waitFor({ state: 'detached' });
      }
      assert.equal(core.gitValue('user.name'), 'Ada Lovelace');
    } finally {
      await browser.close();
      await core.stop();
    }
  });
});

describe('what git really uses', () => {
  test("the user's own include that overrides the switch is named, and the panel claims no profile", async () => {
    const core = await startCore({ git: ada, data: { 'profiles.json': stored } });
    // Below Velmora's [user] section: git reads it last, and its address wins.
    writeFileSync(join(core.home, '.gitconfig.local'), '[user]\n\temail = ada@home.example\n');
    appendFileSync(join(core.home, '.gitconfig'), '[include]\n\tpath = ~/.gitconfig.local\n');
    for (const colorScheme of ['light', 'dark']) {
      const browser = await open(core, colorScheme);
      try {
        const { page } = browser;
        await page.setViewportSize({ width: 720, height: 520 });
        await row(page, 'Ada at Work').getByRole('button', { name: 'Activate' }).click();
        await page.getByRole('dialog', { name: 'Review changes' }).getByRole('button', { name: 'Activate' }).click();
        const said = toast(page, 'error', 'git uses user.email from ~/.gitconfig.local');
        await said.waitFor();
        assert.match(await said.textContent(), /move the \[include\] of ~\/\.gitconfig\.local above Velmora's settings in ~\/\.gitconfig, or remove user\.email from it/);
        // Written, but not what git uses: no row claims to be active.
        await page.locator('.pill-active').first().waitFor({ state: 'detached' });
        assert.equal(core.gitValue('user.name'), 'Ada at Work');
        assert.equal(core.git('config', '--global', '--includes', 'user.email').trim(), 'ada@home.example');
        // The long message wraps inside the window.
        const box = await said.boundingBox();
        assert.ok(box.x >= 0 && box.x + box.width <= 720 && box.y + box.height <= 520, JSON.stringify(box));
        await settle(page);
        await page.screenshot({ path: join(screenshots, `activation-overridden-${colorScheme}-720x520.png`) });
      } finally {
        await browser.close();
      }
    }
    await core.stop();
  });
});

describe('delete', () => {
  test('asks first, removes only on yes, and refuses the active profile', async () => {
    const core = await startCore({ git: ada, data: { 'profiles.json': stored } });
    const browser = await open(core);
    try {
      const { page } = browser;
      const ask = async (name) => {
        await row(page, name).getByRole('button', { name: 'Delete' }).click();
        const dialog = page.getByRole('dialog', { name: 'Delete profile?' });
        await dialog.waitFor();
        return dialog;
      };
      let dialog = await ask('Broken Key');
      assert.equal(
        await dialog.locator('.dialog-message').textContent(),
        '"Broken Key" (broken@example.com) will be removed. This cannot be undone.',
      );
      await dialog.getByRole('button', { name: 'Cancel' }).click();
      await dialog.waitFor({ state: 'detached' });
      assert.equal(core.profiles().length, stored.length);

      dialog = await ask('Broken Key');
      await dialog.getByRole('button', { name: 'Delete' }).click();
      await toast(page, 'success', 'Profile "Broken Key" deleted').waitFor();
      assert.deepEqual(core.profiles().map((p) => p.id), ['p-ada', 'p-work', 'p-long', 'p-hostile']);
      assert.equal(await page.locator('.profile-count').textContent(), '4');

      // The active row cannot be deleted at all ...
      assert.ok(await row(page, 'Ada Lovelace').getByRole('button', { name: 'Delete' }).isDisabled());
      // ... and a profile that became active while the question was open is refused.
      dialog = await ask(hostile);
      core.git('config', '--global', 'user.name', hostile);
      core.git('config', '--global', 'user.email', 'hostile@example.com');
      core.git('config', '--global', '--unset', 'core.editor');
      core.git('config', '--global', '--unset', 'push.default');
      await page.evaluate(() => window.__velmoraFrame.loadActiveProfile());
      await dialog.getByRole('button', { name: 'Delete' }).click();
      await toast(page, 'error', 'Cannot delete the active profile').waitFor();
      assert.equal(core.profiles().length, 4);
      assert.equal(await row(page, hostile).locator('.pill-active').count(), 1);
    } finally {
      await browser.close();
      await core.stop();
    }
  });
});

describe('dark theme', () => {
  test('main window and preview', async () => {
    const core = await startCore({ git: ada, data: { 'profiles.json': stored, 'settings.json': { theme: 'dark' } } });
    const browser = await open(core, 'light');
    try {
      const { page } = browser;
      assert.equal(await page.locator('html').getAttribute('data-theme'), 'dark');
      await settle(page);
      await page.screenshot({ path: join(screenshots, 'profiles-main-dark.png') });
      await row(page, 'Ada at Work').getByRole('button', { name: 'Activate' }).click();
      await page.getByRole('dialog', { name: 'Review changes' }).waitFor();
      await page.waitForTimeout(400);
      await page.screenshot({ path: join(screenshots, 'profiles-preview-dark.png') });
    } finally {
      await browser.close();
      await core.stop();
    }
  });
});
