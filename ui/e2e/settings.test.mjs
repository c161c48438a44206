// Journeys through the settings dialog against the real core: the draft, shortcut
// recording, the theme, and what the core stores.
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, readFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { spawnSync } from 'node:child_process';
import { after, before, describe, test } from 'node:test';
import { launchBrowser, openPage, profile, screenshots, startCore } from './support.mjs';

let chromium;
before(async () => {
  chromium = await launchBrowser();
  mkdirSync(screenshots, { recursive: true });
});
after(() => chromium?.close());

const base = {
  theme: 'light',
  launchAtLogin: false,
  trayEnabled: true,
  runInBackground: true,
  globalShortcut: 'Control+Alt+G',
  showProfileInMenuBar: false,
};

async function open(settings = base, colorScheme = 'light') {
  const core = await startCore({ data: { 'settings.json': settings } });
  const browser = await openPage(chromium, { colorScheme });
  await browser.page.goto(core.url);
  await browser.page.locator('.app[data-ready]').waitFor();
  return { core, browser, page: browser.page };
}

const stored = (core) => JSON.parse(readFileSync(join(core.dataDir, 'settings.json'), 'utf8'));
const dialog = (page) => page.getByRole('dialog', { name: 'Settings' });
const display = (page) => dialog(page).locator('.shortcut-display');
const openSettings = async (page) => {
  await page.getByRole('button', { name: 'Settings', exact: true }).click();
  await dialog(page).waitFor();
};
const canvas = (page) =>
  page.evaluate(() => [document.documentElement.dataset.theme, getComputedStyle(document.querySelector('.brand-title')).color]);

describe('the shortcut', () => {
  test('is recorded from the physical key, saved, and shown again on reopening', async () => {
    const { core, browser, page } = await open();
    try {
      await openSettings(page);
      const d = dialog(page);
      assert.equal(await display(page).textContent(), 'Ctrl+Alt+G');
      assert.ok(await d.getByRole('button', { name: 'Check for updates' }).isEnabled());
      await page.screenshot({ path: join(screenshots, 'settings-idle-light.png') });

      await d.getByRole('button', { name: 'Record' }).click();
      assert.equal(await display(page).textContent(), 'Press the new shortcut…');
      assert.equal(await d.getByRole('button', { name: 'Cancel' }).count(), 2);
      await page.waitForTimeout(300); // the colour change of the display
      await page.screenshot({ path: join(screenshots, 'settings-recording-light.png') });
      // Neither a plain letter nor Shift with it makes a shortcut; recording goes on.
      await page.keyboard.press('g');
      await page.keyboard.press('Shift+G');
      await page.keyboard.press('Control');
      assert.equal(await display(page).textContent(), 'Press the new shortcut…');
      await page.keyboard.press('Control+Alt+Digit7');
      assert.equal(await display(page).textContent(), 'Ctrl+Alt+7');
      assert.equal(await d.getByRole('button', { name: 'Record' }).count(), 1);

      await d.getByRole('button', { name: 'Save' }).click();
      await page.locator('.toast-success', { hasText: 'Settings saved' }).waitFor();
      await d.waitFor({ state: 'detached' });
      assert.deepEqual(stored(core), { ...base, globalShortcut: 'Control+Alt+7' });

      await openSettings(page);
      assert.equal(await display(page).textContent(), 'Ctrl+Alt+7');
      // Clear empties it; Save stores the empty text.
      await dialog(page).getByRole('button', { name: 'Clear' }).click();
      assert.equal(await display(page).textContent(), 'Not set');
      assert.ok(await dialog(page).getByRole('button', { name: 'Clear' }).isDisabled());
      await dialog(page).getByRole('button', { name: 'Save' }).click();
      await dialog(page).waitFor({ state: 'detached' });
      assert.equal(stored(core).globalShortcut, '');
      assert.deepEqual(browser.errors, []);
    } finally {
      await browser.close();
      await core.stop();
    }
  });

  test('Escape while recording ends it with the old shortcut; the next Escape closes', async () => {
    const { core, browser, page } = await open();
    try {
      await openSettings(page);
      await dialog(page).getByRole('button', { name: 'Record' }).click();
      assert.equal(await page.evaluate(() => window.__velmoraFrame.escapeDepth()), 0);
      // Recording takes the key before any field sees it.
      await page.keyboard.press('Escape');
      assert.equal(await display(page).textContent(), 'Ctrl+Alt+G');
      assert.ok(await dialog(page).isVisible());
      assert.equal(await page.evaluate(() => window.__velmoraFrame.escapeDepth()), 1);
      await page.keyboard.press('Escape');
      await dialog(page).waitFor({ state: 'detached' });
    } finally {
      await browser.close();
      await core.stop();
    }
  });

  test('a shortcut the core refuses keeps the dialog open with the reason', async () => {
    const { core, browser, page } = await open({ ...base, globalShortcut: 'Command+' });
    try {
      await openSettings(page);
      await dialog(page).getByLabel('Launch at login (starts in background when tray is enabled)').check();
      await dialog(page).getByRole('button', { name: 'Save' }).click();
      const line = dialog(page).getByRole('alert');
      assert.equal(await line.textContent(), "Invalid global shortcut 'Command+': empty key after '+'");
      assert.ok(await dialog(page).isVisible());
      assert.equal(stored(core).launchAtLogin, false);
      assert.equal(await page.locator('.toast').count(), 0);
    } finally {
      await browser.close();
      await core.stop();
    }
  });
});

describe('the draft', () => {
  test('the theme changes the colours only once saved; Cancel and Discard drop it', async () => {
    const { core, browser, page } = await open();
    try {
      const light = await canvas(page);
      assert.equal(light[0], 'light');
      await openSettings(page);
      await dialog(page).getByLabel('Theme').selectOption({ label: 'Dark' });
      assert.deepEqual(await canvas(page), light);
      await dialog(page).getByRole('button', { name: 'Cancel' }).click();
      await page.getByRole('dialog', { name: 'Discard changes to the settings?' }).getByRole('button', { name: 'Discard' }).click();
      await dialog(page).waitFor({ state: 'detached' });
      assert.deepEqual(await canvas(page), light);

      await openSettings(page);
      assert.equal(await dialog(page).getByLabel('Theme').inputValue(), 'light');
      await dialog(page).getByLabel('Theme').selectOption({ label: 'Dark' });
      await dialog(page).getByRole('button', { name: 'Save' }).click();
      await dialog(page).waitFor({ state: 'detached' });
      const dark = await canvas(page);
      assert.equal(dark[0], 'dark');
      assert.notEqual(dark[1], light[1]);
      assert.equal(stored(core).theme, 'dark');
      assert.equal(await page.evaluate(() => localStorage.getItem('vlm-theme')), 'dark');

      await openSettings(page);
      await page.waitForTimeout(400); // the box's rise
      await page.screenshot({ path: join(screenshots, 'settings-idle-dark.png') });
      await dialog(page).getByRole('button', { name: 'Record' }).click();
      await page.waitForTimeout(300);
      await page.screenshot({ path: join(screenshots, 'settings-recording-dark.png') });
    } finally {
      await browser.close();
      await core.stop();
    }
  });

  test('turning the tray off disables what depends on it without unticking it', async () => {
    const { core, browser, page } = await open({ ...base, theme: 'system' });
    try {
      await openSettings(page);
      const d = dialog(page);
      const tray = d.getByLabel('Show the system tray icon (switch profiles from it)');
      const background = d.getByLabel('Keep running in the background when the window is closed (switch profiles from the tray)');
      const login = d.getByLabel('Launch at login (starts in background when tray is enabled)');
      // The menu-bar title exists on macOS only.
      assert.equal(await d.getByLabel('Show the active profile next to the menu bar icon').count(), 0);
      await tray.uncheck();
      assert.ok(await background.isDisabled());
      assert.ok(await background.isChecked());
      assert.ok(await login.isEnabled());
      await login.check();
      // The backdrop asks; Discard drops the draft.
      await page.mouse.click(5, 5);
      await page.getByRole('dialog', { name: 'Discard changes to the settings?' }).getByRole('button', { name: 'Discard' }).click();
      await d.waitFor({ state: 'detached' });
      assert.deepEqual(stored(core), { ...base, theme: 'system' });

      await openSettings(page);
      assert.ok(await tray.isChecked());
      await tray.uncheck();
      await login.check();
      await d.getByRole('button', { name: 'Save' }).click();
      await d.waitFor({ state: 'detached' });
      assert.deepEqual(stored(core), { ...base, theme: 'system', trayEnabled: false, launchAtLogin: true });
    } finally {
      await browser.close();
      await core.stop();
    }
  });
});

describe('the commit guard', () => {
  test('the switch installs the hook at once, a wrong identity cannot commit, and off takes it away', async () => {
    const core = await startCore({
      git: { 'user.name': 'Ada', 'user.email': 'ada@home.example' },
      data: {
        'settings.json': base,
        'profiles.json': [profile('p-work', 'Work', 'ada@work.example', { directories: ['~/work'] })],
      },
    });
    const browser = await openPage(chromium, { colorScheme: 'light' });
    const { page } = browser;
    try {
      await page.goto(core.url);
      await page.locator('.app[data-ready]').waitFor();
      const repo = join(core.home, 'work', 'api');
      mkdirSync(repo, { recursive: true });
      core.git('-C', repo, 'init', '-q');
      // The repository's own setting overrides the folder's profile.
      core.git('-C', repo, 'config', 'user.email', 'someone@else.example');
      const commit = () =>
        spawnSync('/usr/bin/git', ['-C', repo, 'commit', '-q', '--allow-empty', '-m', 'x'], {
          env: {
            ...process.env,
            HOME: core.home,
            GIT_CONFIG_NOSYSTEM: '1',
            XDG_DATA_HOME: dirname(core.dataDir),
            XDG_CONFIG_HOME: join(core.home, '..', 'xdg-config'),
          },
          encoding: 'utf8',
        });

      await openSettings(page);
      const d = dialog(page);
      const guard = d.getByRole('switch', { name: 'Guard commits against the wrong identity' });
      await d.getByText('Stops a commit made as someone other than').waitFor();
      assert.equal(await guard.isChecked(), false);
      await guard.check();
      await d.getByText('git asks Velmora').waitFor();
      const hooks = core.gitValue('core.hooksPath');
      assert.ok(hooks && existsSync(join(hooks, 'pre-commit')), String(hooks));
      await page.screenshot({ path: join(screenshots, 'settings-guard-light.png') });
      // Cancel leaves it: it is git's configuration, not a draft.
      await d.getByRole('button', { name: 'Cancel' }).click();
      await d.waitFor({ state: 'detached' });
      assert.equal(core.gitValue('core.hooksPath'), hooks);

      const refused = commit();
      assert.equal(refused.status, 1, refused.stderr);
      assert.match(refused.stderr, /someone@else\.example/);
      assert.match(refused.stderr, /ada@work\.example/);

      await openSettings(page);
      await guard.waitFor();
      await d.getByText('git asks Velmora').waitFor();
      await guard.uncheck();
      await d.getByText('Stops a commit made as someone other than').waitFor();
      assert.equal(core.gitValue('core.hooksPath'), null);
      assert.equal(commit().status, 0);

      // A hooks folder of the user's own is never replaced: the switch says how instead.
      core.git('config', '--global', 'core.hooksPath', '~/my-hooks');
      await d.getByRole('button', { name: 'Cancel' }).click();
      await openSettings(page);
      await d.getByText(/already has its own hooks folder \(core\.hooksPath = ~\/my-hooks\), and Velmora leaves it alone\. To guard commits, add this line to the pre-commit hook there: .*velmora'? guard \|\| exit 1/).waitFor();
      assert.ok(await guard.isDisabled());
    } finally {
      await browser.close();
      await core.stop();
    }
  });
});

describe('velmora credential', () => {
  test('the switch puts it before gh\'s helper at once, and off gives the configuration back byte for byte', async () => {
    const core = await startCore({
      git: { 'user.name': 'Ada', 'credential.https://github.com.helper': '!/usr/bin/gh auth git-credential' },
      // A stand-in: Debian's gh predates several accounts. Here it only has to be there.
      bin: { gh: '#!/bin/sh\nexit 0\n' },
    });
    const browser = await openPage(chromium, { colorScheme: 'dark' });
    const { page } = browser;
    const config = join(core.home, '.gitconfig');
    const before = readFileSync(config, 'utf8');
    try {
      await page.goto(core.url);
      await page.locator('.app[data-ready]').waitFor();
      await openSettings(page);
      const d = dialog(page);
      const helper = d.getByRole('switch', { name: 'Push to GitHub as each profile’s account through gh' });
      await d.getByText('gh’s credential helper signs every push in as gh’s active account').waitFor();
      await helper.check();
      await d.getByText('before gh’s own helper answers').waitFor();
      const helpers = core.git('config', '--global', '--get-all', 'credential.https://github.com.helper').split('\n');
      assert.match(helpers[0], /velmora'? credential$/);
      assert.equal(helpers[1], '!/usr/bin/gh auth git-credential');
      await page.screenshot({ path: join(screenshots, 'settings-credential-dark.png') });
      await helper.uncheck();
      await d.getByText('gh’s credential helper signs every push in').waitFor();
      assert.equal(readFileSync(config, 'utf8'), before);
    } finally {
      await browser.close();
      await core.stop();
    }
  });
});
