// What the window says to someone who has never read git's documentation: the first run's
// empty list, a missing key file (row, editor, preview) and the preview's words, checked
// afterwards in git; screenshots at the smallest and a common size, in both themes.
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';
import { launchBrowser, openPage, profile, screenshots, startCore } from './support.mjs';

let chromium;
before(async () => {
  chromium = await launchBrowser();
  mkdirSync(screenshots, { recursive: true });
});
after(() => chromium?.close());

const SIZES = [
  [720, 520],
  [1366, 768],
];

async function open(core, colorScheme = 'light') {
  const browser = await openPage(chromium, { colorScheme });
  await browser.page.goto(core.url);
  await browser.page.locator('.app[data-ready]').waitFor();
  return browser;
}

// Each size in both themes: the page as it stands after `show` brought it there.
async function shoot(core, name, show) {
  for (const scheme of ['light', 'dark']) {
    const browser = await open(core, scheme);
    try {
      for (const [width, height] of SIZES) {
        await browser.page.setViewportSize({ width, height });
        await show(browser.page);
        await browser.page.evaluate(() => document.fonts.ready);
        await browser.page.waitForTimeout(600);
        await browser.page.screenshot({ path: join(screenshots, `${name}-${scheme}-${width}x${height}.png`) });
        await browser.page.keyboard.press('Escape');
      }
      assert.deepEqual(browser.errors, []);
    } finally {
      await browser.close();
    }
  }
}

const row = (page, name) => page.locator('.profile-row').filter({ has: page.getByRole('heading', { name, exact: true }) });

describe('the first run', () => {
  test('without a git identity: one way to start, and nothing to export', async () => {
    const core = await startCore({ data: { 'profiles.json': [] } });
    try {
      const { page, errors, close } = await open(core);
      const list = page.locator('.empty-state');
      assert.equal(await list.getByRole('button').count(), 1);
      assert.ok(await page.getByRole('button', { name: 'Export' }).isDisabled());
      // Not "Not set" twice, and no settings offered for an identity git does not have.
      assert.equal(await page.locator('.identity-name').textContent(), 'No identity yet');
      assert.equal(await page.locator('.advanced-toggle').count(), 0);
      assert.ok(!(await page.getByRole('searchbox').isVisible()));
      await list.getByRole('button', { name: 'Create a profile' }).click();
      const dialog = page.getByRole('dialog', { name: 'Add New Profile' });
      await dialog.waitFor();
      assert.equal(await dialog.getByLabel('Name', { exact: true }).inputValue(), '');
      assert.deepEqual(errors, []);
      await close();
      await shoot(core, 'first-run-empty', async () => {});
    } finally {
      await core.stop();
    }
  });

  test("with git's identity: a profile made from it, which is then the active one", async () => {
    const core = await startCore({
      git: { 'user.name': 'Ada Lovelace', 'user.email': 'ada@example.com', 'core.editor': 'vim', 'pull.rebase': 'true' },
      data: { 'profiles.json': [] },
    });
    try {
      await shoot(core, 'first-run-from-identity', async () => {});
      const { page, errors, close } = await open(core);
      const list = page.locator('.empty-state');
      // Said as text: a name from git is never markup.
      assert.match(await list.textContent(), /git already commits as Ada Lovelace <ada@example\.com>\./);
      await list.getByRole('button', { name: 'Make a profile from your current git identity' }).click();
      const dialog = page.getByRole('dialog', { name: 'Add New Profile' });
      await dialog.waitFor();
      assert.equal(await dialog.getByLabel('Name', { exact: true }).inputValue(), 'Ada Lovelace');
      assert.equal(await dialog.getByLabel('Email', { exact: true }).inputValue(), 'ada@example.com');
      await dialog.getByRole('button', { name: 'Save' }).click();
      await dialog.waitFor({ state: 'detached' });
      await row(page, 'Ada Lovelace').locator('.pill-active').waitFor();
      assert.ok(await page.getByRole('button', { name: 'Export' }).isEnabled());
      const saved = core.profiles();
      assert.equal(saved.length, 1);
      assert.deepEqual([saved[0].name, saved[0].email, saved[0].editor, saved[0].pullRebase], ['Ada Lovelace', 'ada@example.com', 'vim', true]);
      assert.equal(core.gitValue('user.email'), 'ada@example.com');
      assert.deepEqual(errors, []);
      await close();
    } finally {
      await core.stop();
    }
  });
});

describe('a missing key file', () => {
  const email = 'ada.augusta.lovelace-byron@analytical-engine-society.example.org';
  const stored = [
    profile('p-ada', 'Ada Lovelace', 'ada@example.com'),
    profile('p-gone', 'Ada at Work', email, { sshKey: '~/.ssh/id_work', editor: 'code', pullRebase: false }),
  ];

  test('is said in the row, the editor and the preview, and the activation goes on without it', async () => {
    const core = await startCore({
      git: { 'user.name': 'Ada Lovelace', 'user.email': 'ada@example.com', 'core.sshCommand': "ssh -i '/k/ada' -o IdentitiesOnly=yes" },
      data: { 'profiles.json': stored },
    });
    try {
      const { page, errors, close } = await open(core);
      const warning = row(page, 'Ada at Work').locator('.row-warning');
      await warning.waitFor();
      assert.equal(await warning.textContent(), 'SSH key file missing: pushes use your default SSH keys');
      assert.match(await warning.getAttribute('title'), /The SSH key file ~\/\.ssh\/id_work does not exist/);
      assert.equal(await row(page, 'Ada Lovelace').locator('.row-warning').count(), 0);

      await row(page, 'Ada at Work').getByRole('button', { name: 'Edit' }).click();
      const editor = page.getByRole('dialog', { name: 'Edit Profile' });
      await editor.getByRole('tab', { name: 'SSH & Signing' }).click();
      const said = editor.locator('.key-missing');
      await said.waitFor();
      assert.match(await said.textContent(), /pushes use your default SSH keys until the file is back/);
      // Typing a key that is there takes it back.
      mkdirSync(join(core.home, '.ssh'), { recursive: true });
      writeFileSync(join(core.home, '.ssh/id_there'), 'key');
      await editor.getByLabel('SSH Key Path').fill('~/.ssh/id_there');
      await said.waitFor({ state: 'detached' });
      // The typed key is a change: Cancel asks before it is thrown away.
      await editor.getByRole('button', { name: 'Cancel' }).click();
      await page.getByRole('button', { name: 'Discard' }).click();
      await editor.waitFor({ state: 'detached' });

      await row(page, 'Ada at Work').getByRole('button', { name: 'Activate' }).click();
      const preview = page.getByRole('dialog', { name: 'Review changes' });
      await preview.locator('.diff-warning').waitFor();
      assert.match(await preview.locator('.diff-warning').textContent(), /~\/\.ssh\/id_work does not exist/);
      // The address wraps only before "@" or ".": every line of its cell starts there.
      const cell = preview.locator('tbody tr', { hasText: 'Email' }).locator('td').nth(1);
      assert.equal(await cell.textContent(), email);
      const lines = await cell.evaluate((td) => {
        const range = document.createRange();
        const text = [...td.childNodes].filter((n) => n.nodeType === Node.TEXT_NODE);
        const tops = new Map();
        for (const node of text)
          for (let i = 0; i < node.length; i++) {
            range.setStart(node, i);
            range.setEnd(node, i + 1);
            const top = Math.round(range.getBoundingClientRect().top);
            if (!tops.has(top)) tops.set(top, node.data[i]);
          }
        return [...tops.values()];
      });
      for (const first of lines.slice(1)) assert.ok(first === '@' || first === '.', `a line starts with ${first}`);
      // No key is written: the row says what pushes will use instead.
      const key = preview.locator('tbody tr', { hasText: 'SSH key' }).locator('td');
      assert.deepEqual(await key.allTextContents(), ['/k/ada', 'Your default SSH keys']);
      assert.ok(await preview.getByRole('button', { name: 'Activate' }).isEnabled());
      await preview.getByRole('button', { name: 'Activate' }).click();
      await page.locator('.toast-warning', { hasText: 'its SSH key file ~/.ssh/id_work does not exist' }).waitFor();
      await row(page, 'Ada at Work').locator('.pill-active').waitFor();
      assert.equal(core.gitValue('user.email'), email);
      assert.equal(core.gitValue('core.sshCommand'), null, "Ada's own key must not push as Ada at Work");
      assert.deepEqual(errors, []);
      await close();
    } finally {
      await core.stop();
    }
  });

  test('screenshots of the preview', async () => {
    const core = await startCore({
      git: { 'user.name': 'Ada Lovelace', 'user.email': 'ada@example.com', 'core.editor': 'vim' },
      data: { 'profiles.json': stored },
    });
    try {
      await shoot(core, 'preview-missing-key', async (page) => {
        await row(page, 'Ada at Work').getByRole('button', { name: 'Activate' }).click();
        await page.getByRole('dialog', { name: 'Review changes' }).locator('.diff-warning').waitFor();
      });
    } finally {
      await core.stop();
    }
  });
});

describe('About', () => {
  test('is for users; the developer details wait behind "Details"', async () => {
    const core = await startCore({ git: { 'user.name': 'Ada Lovelace', 'user.email': 'ada@example.com' } });
    try {
      await shoot(core, 'about', async (page) => {
        await page.getByRole('button', { name: 'About' }).click();
        const dialog = page.getByRole('dialog', { name: 'Velmora' });
        await dialog.waitFor();
        assert.ok(!(await dialog.getByText('Application ID').isVisible()));
      });
      const { page, close } = await open(core, 'dark');
      await page.getByRole('button', { name: 'About' }).click();
      const dialog = page.getByRole('dialog', { name: 'Velmora' });
      await dialog.getByText('Details', { exact: true }).click();
      assert.ok(await dialog.getByText('Application ID').isVisible());
      await page.screenshot({ path: join(screenshots, 'about-details-dark-1000x800.png') });
      await close();
    } finally {
      await core.stop();
    }
  });
});
