// HTTPS accounts through the window against the real core: added in the editor (and refused
// there in the store's words), shown in the change preview, written into the global
// configuration and the profile's include file, taken back by the next activation, and a
// user's own account left alone with a warning.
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

const ada = { 'user.name': 'Ada Lovelace', 'user.email': 'ada@example.com' };
const KEY = 'credential.https://github.com.username';
const stored = (workAccounts) => [
  profile('p-ada', 'Ada Lovelace', 'ada@example.com'),
  profile('p-work', 'Ada at Work', 'ada@engines.example', { directories: ['~/work'], ...(workAccounts && { accounts: workAccounts }) }),
];

async function open(core, colorScheme = 'light') {
  const browser = await openPage(chromium, { colorScheme });
  await browser.page.goto(core.url);
  await browser.page.locator('.app[data-ready]').waitFor();
  return browser;
}

const row = (page, name) => page.locator('.profile-row').filter({ has: page.getByRole('heading', { name, exact: true }) });
const toast = (page, type, text) => page.locator(`.toast-${type}`, { hasText: text });

// The preview's rows as "label: current -> next", a changed one marked " *".
async function previewOf(page, name) {
  await row(page, name).getByRole('button', { name: 'Activate' }).click();
  const preview = page.getByRole('dialog', { name: 'Review changes' });
  await preview.waitFor();
  const rows = await preview.locator('tbody tr').evaluateAll((trs) =>
    trs.map((tr) => `${tr.cells[0].textContent}: ${tr.cells[1].textContent} -> ${tr.cells[2].textContent}${tr.classList.contains('is-changed') ? ' *' : ''}`));
  return { preview, rows: rows.filter((r) => r.startsWith('Account ')) };
}

async function editAccounts(page, name) {
  await row(page, name).getByRole('button', { name: 'Edit' }).click();
  const dialog = page.getByRole('dialog', { name: 'Edit Profile' });
  await dialog.getByRole('tab', { name: 'Folders' }).click();
  return dialog;
}

describe('accounts', () => {
  test('added in the editor, previewed, written on activation and taken back by the next', async () => {
    const core = await startCore({ git: ada, data: { 'profiles.json': stored() } });
    const browser = await open(core);
    try {
      const { page, errors } = browser;
      const dialog = await editAccounts(page, 'Ada at Work');
      const host = dialog.getByRole('textbox', { name: 'Account host' });
      const username = dialog.getByRole('textbox', { name: 'Account username' });
      const note = dialog.locator('#pf-account-note');
      assert.equal(await note.textContent(), 'Pushes over HTTPS to this host sign in as this account');
      assert.ok(await dialog.getByText('No accounts yet.').isVisible());

      // A blank inside the username: the store's words, the drafts kept to be mended.
      await host.fill(' github.com ');
      await username.fill('ada work');
      await username.press('Enter');
      assert.equal(await note.textContent(), 'Profile "Ada at Work": the username "ada work" for github.com contains a blank');
      assert.equal(await username.getAttribute('aria-invalid'), 'true');
      assert.equal(await host.inputValue(), ' github.com ');
      assert.ok(await dialog.isVisible(), 'Enter in a draft adds, it does not save');

      await username.fill('ada-work');
      await username.press('Enter');
      await host.fill('gitlab.com/engines');
      await username.fill('ada');
      await dialog.getByRole('button', { name: 'Add account' }).click();
      await host.fill('https://gitlab.com/engines');
      await username.fill('ada2');
      await host.press('Enter');
      assert.match(await note.textContent(), /two usernames for gitlab\.com\/engines \("ada" and "ada2"\)/);
      await host.fill('');
      await username.fill('');
      const list = dialog.getByRole('list', { name: 'Accounts' });
      assert.deepEqual(await list.locator('li').evaluateAll((lis) => lis.map((li) => li.innerText.split('\n').slice(0, 2).join(' '))),
        ['github.com ada-work', 'gitlab.com/engines ada']);
      await dialog.getByRole('button', { name: 'Remove the account for gitlab.com/engines' }).click();

      await dialog.getByRole('button', { name: 'Save' }).click();
      await toast(page, 'success', 'Profile "Ada at Work" updated').waitFor();
      assert.deepEqual(core.profiles()[1].accounts, [{ host: 'github.com', username: 'ada-work' }]);
      // The profile's folders ask for its account whatever is active.
      const repo = join(core.home, 'work', 'api');
      mkdirSync(repo, { recursive: true });
      core.git('-C', repo, 'init', '-q');
      assert.equal(core.git('-C', repo, 'config', KEY).trim(), 'ada-work');
      assert.equal(core.gitValue(KEY), null);

      let { preview, rows } = await previewOf(page, 'Ada at Work');
      assert.deepEqual(rows, ['Account github.com: Not set -> ada-work *']);
      await preview.getByRole('button', { name: 'Activate' }).click();
      await toast(page, 'success', 'Profile "Ada at Work" activated').waitFor();
      assert.equal(core.gitValue(KEY), 'ada-work');

      ({ preview, rows } = await previewOf(page, 'Ada Lovelace'));
      assert.deepEqual(rows, ['Account github.com: ada-work -> Not set *']);
      await preview.getByRole('button', { name: 'Activate' }).click();
      await toast(page, 'success', 'Profile "Ada Lovelace" activated').waitFor();
      assert.equal(core.gitValue(KEY), null);
      assert.equal(core.git('-C', repo, 'config', KEY).trim(), 'ada-work');
      assert.deepEqual(errors, []);
    } finally {
      await browser.close();
      await core.stop();
    }
  });

  test("the user's own account for the host stays, the preview says so, and the activation warns", async () => {
    const core = await startCore({
      git: { ...ada, [KEY]: 'me' },
      data: { 'profiles.json': stored([{ host: 'github.com', username: 'ada-work' }, { host: 'codeberg.org', username: 'ada' }]) },
    });
    const browser = await open(core);
    try {
      const { page } = browser;
      const { preview, rows } = await previewOf(page, 'Ada at Work');
      assert.deepEqual(rows, ['Account github.com: me -> Not changed', 'Account codeberg.org: Not set -> ada *']);
      await preview.getByRole('button', { name: 'Activate' }).click();
      await toast(page, 'success', 'Profile "Ada at Work" activated').waitFor();
      const warning = toast(page, 'warning', 'Profile "Ada at Work" is active, but your own setting');
      await warning.waitFor();
      assert.match(await warning.textContent(), /https:\/\/github\.com.*me.*remove it to let Velmora choose/);
      assert.equal(core.gitValue(KEY), 'me');
      assert.equal(core.gitValue('credential.https://codeberg.org.username'), 'ada');
    } finally {
      await browser.close();
      await core.stop();
    }
  });
});

describe('layout', () => {
  for (const theme of ['light', 'dark']) {
    test(`long hosts and usernames keep the editor's layout at the smallest window (${theme})`, async () => {
      const long = [
        { host: `git.${'very-long-subdomain.'.repeat(6)}example.com:8443/group/subgroup/project`, username: `a-${'x'.repeat(90)}` },
        { host: 'github.com', username: 'ada-work' },
      ];
      const core = await startCore({ git: ada, data: { 'profiles.json': stored(long), 'settings.json': { theme } } });
      const browser = await open(core, theme);
      try {
        const { page } = browser;
        await page.setViewportSize({ width: 720, height: 520 });
        const dialog = await editAccounts(page, 'Ada at Work');
        const username = dialog.getByRole('textbox', { name: 'Account username' });
        await dialog.getByRole('textbox', { name: 'Account host' }).fill('<b>github.com</b>');
        await username.fill('someone');
        await username.press('Enter');
        await dialog.getByRole('list', { name: 'Accounts' }).scrollIntoViewIfNeeded();
        await page.waitForTimeout(350);
        await page.screenshot({ path: join(screenshots, `editor-accounts-${theme}-720x520.png`) });
        // Text stays text: the refusal names the host as typed, no element made of it.
        assert.match(await dialog.locator('#pf-account-note').textContent(), /"<b>github\.com<\/b>" is not a host name/);
        assert.equal(await dialog.locator('b').count(), 0);
        const box = await dialog.boundingBox();
        assert.ok(box.x >= 0 && box.x + box.width <= 720, `the editor fits the window: ${JSON.stringify(box)}`);
        const overflow = await dialog.locator('.account-item, .account-draft').evaluateAll((els) =>
          els.filter((el) => el.scrollWidth > el.clientWidth + 1).map((el) => el.textContent));
        assert.deepEqual(overflow, []);
        assert.equal(await dialog.getByRole('button', { name: /^Remove the account for git\.very/ }).isVisible(), true);
        assert.equal(await dialog.getByRole('button', { name: 'Save' }).isVisible(), true);
      } finally {
        await browser.close();
        await core.stop();
      }
    });
  }
});
