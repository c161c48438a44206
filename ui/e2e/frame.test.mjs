// Journeys through the window's frame against the real core.
import assert from 'node:assert/strict';
import { mkdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';
import { holdCommand, launchBrowser, openPage, profile, screenshots, startCore } from './support.mjs';

let chromium;
before(async () => (chromium = await launchBrowser()));
after(() => chromium?.close());

const ada = { 'user.name': 'Ada Lovelace', 'user.email': 'ada@example.com' };
const threeProfiles = [
  profile('p-work', 'Ada Lovelace', 'ada@example.com', { description: 'Work', directories: ['/srv/work'] }),
  profile('p-oss', 'Ada L.', 'ada@users.noreply.example.org', { description: 'Open source' }),
  profile('p-client', 'Ada for Client', 'ada@client.example.net'),
];

const ipcCommands = (page) => {
  const seen = [];
  page.on('request', (r) => {
    const m = r.url().endsWith('/ipc') ? r.postDataJSON() : null;
    if (m?.kind === 'invoke') seen.push(m.command);
  });
  return seen;
};

// The page without the answers the core writes into it: the page then asks for them.
const withoutFirstAnswers = (page, core) =>
  page.route((url) => url.origin === new URL(core.url).origin && url.pathname === '/', async (route) => {
    const served = await route.fetch();
    const body = (await served.text()).replace(/<script type="application\/json" id="velmora-first">.*?<\/script>/s, '');
    await route.fulfill({ response: served, body });
  });

const cssVar = (page, name) =>
  page.evaluate((n) => getComputedStyle(document.documentElement).getPropertyValue(n).trim(), name);
const backgroundOf = (locator) => locator.evaluate((el) => getComputedStyle(el).backgroundColor);

describe('first load', () => {
  test('settings and the list come with the page: the veil lifts with the list, input waits for the active profile', async () => {
    const core = await startCore({ git: ada });
    const browser = await openPage(chromium);
    try {
      const { page, errors } = browser;
      const seen = ipcCommands(page);
      const hold = await holdCommand(page, 'get_active_profile');
      await page.goto(core.url);
      await page.waitForFunction(() => document.title === 'Velmora');

      // The list has arrived, the active profile has not: unveiled, but not yet taking input.
      await page.locator('.profile-count').filter({ hasText: '1' }).waitFor();
      assert.equal(hold.held(), 1);
      await page.locator('.veil').waitFor({ state: 'detached' });
      assert.equal(await page.locator('.app[data-ready]').count(), 0);
      assert.equal(await page.locator('.main').evaluate((el) => getComputedStyle(el).pointerEvents), 'none');
      // Neither the settings nor the list was asked for; the answers written into the page are gone from it.
      assert.ok(seen.includes('get_active_profile'), seen);
      assert.deepEqual(seen.filter((c) => c === 'get_settings' || c === 'get_profiles'), []);
      assert.equal(await page.locator('#velmora-first').count(), 0);

      hold.release();
      await page.locator('.app[data-ready]').waitFor();
      await page.getByText('Ada Lovelace', { exact: true }).first().waitFor();
      assert.equal(await page.locator('.panel-active .panel-title').textContent(), 'Ada Lovelace');
      assert.equal(await page.locator('.panel-active .identity-email').textContent(), 'ada@example.com');
      assert.equal(await page.locator('.main').evaluate((el) => getComputedStyle(el).pointerEvents), 'auto');

      // Text outside fields cannot be selected.
      assert.equal(await page.locator('.brand-title').evaluate((el) => getComputedStyle(el).userSelect), 'none');
      assert.deepEqual(errors, []);
    } finally {
      await browser.close();
      await core.stop();
    }
  });

  test('texts of profiles written into the page stay texts', async () => {
    // Each tries to end the data block early, or to break the script's strings.
    const names = ['</script><script>window.__owned = 1</script>', '<!-- a', 'line\u2028sep\u2029end'];
    const core = await startCore({
      git: ada,
      data: { 'profiles.json': names.map((n, i) => profile(`p-${i}`, n, `p${i}@example.com`, { description: '</head>' })) },
    });
    const browser = await openPage(chromium);
    try {
      const { page, errors } = browser;
      const seen = ipcCommands(page);
      await page.goto(core.url);
      await page.locator('.app[data-ready]').waitFor();
      assert.deepEqual((await page.locator('.profile-row .row-name').allTextContents()).sort(), [...names].sort());
      // Read from the page itself: a block cut short by a name would have sent the page asking.
      assert.ok(!seen.includes('get_profiles'), seen);
      assert.equal(await page.evaluate(() => window.__owned), undefined);
      assert.deepEqual(errors, []);
    } finally {
      await browser.close();
      await core.stop();
    }
  });

  test('the veil lifts and the errors show when the profile list cannot be read', async () => {
    const core = await startCore({ git: ada, data: { 'profiles.json': '[{"id": ' } });
    const browser = await openPage(chromium);
    try {
      const { page } = browser;
      await page.goto(core.url);
      await page.locator('.toast-error', { hasText: 'Error loading profiles' }).waitFor();
      await page.locator('.app[data-ready]').waitFor();
      assert.equal(await page.locator('.profile-count').textContent(), '0');
      assert.ok(await page.getByRole('heading', { name: 'No profiles yet' }).isVisible());
      assert.ok(await page.getByRole('button', { name: 'Create a profile' }).isVisible());
    } finally {
      await browser.close();
      await core.stop();
    }
  });

  test('a global configuration git cannot read is said in git\'s words, not shown as "Not set"', async () => {
    const core = await startCore({ git: ada, data: { 'profiles.json': JSON.stringify(threeProfiles) } });
    const browser = await openPage(chromium);
    try {
      const { page, errors } = browser;
      await page.setViewportSize({ width: 720, height: 520 });
      writeFileSync(join(core.home, '.gitconfig'), '[user\n\tname = Ada Lovelace\n');
      await page.goto(core.url);
      await page.locator('.app[data-ready]').waitFor();
      const panel = page.locator('.panel-active');
      await panel.locator('.config-error').waitFor();
      assert.equal(await panel.locator('.panel-title').textContent(), 'Git cannot read your global configuration');
      assert.equal(
        await panel.locator('.config-error-text').textContent(),
        `fatal: bad config line 1 in file ${join(core.home, '.gitconfig')}`,
      );
      assert.equal(await panel.getByText('Not set').count(), 0);
      assert.equal(await page.locator('.badge-live').count(), 0);
      assert.equal(await page.locator('.profile-row.is-active').count(), 0);
      // A long path wraps inside the panel instead of running out of it.
      const [box, text] = await Promise.all([panel.boundingBox(), panel.locator('.config-error-text').boundingBox()]);
      assert.ok(text.x + text.width <= box.x + box.width + 0.5, JSON.stringify({ box, text }));
      mkdirSync(screenshots, { recursive: true });
      await page.screenshot({ path: join(screenshots, 'frame-config-error-720x520.png') });
      assert.deepEqual(errors, []);
    } finally {
      await browser.close();
      await core.stop();
    }
  });

  test('refresh re-reads the active profile and shows the status strip meanwhile', async () => {
    const core = await startCore({ git: ada });
    const browser = await openPage(chromium);
    try {
      const { page } = browser;
      await page.goto(core.url);
      await page.locator('.app[data-ready]').waitFor();
      const hold = await holdCommand(page, 'get_active_profile');
      const refresh = page.locator('.header .btn-toolbar');
      await refresh.click();
      await page.getByRole('status').filter({ hasText: 'Reading git config…' }).waitFor();
      assert.equal(await refresh.textContent(), 'Syncing…');
      assert.ok(await refresh.isDisabled());
      hold.release();
      await page.locator('.status-strip').waitFor({ state: 'detached' });
      assert.equal(await refresh.textContent(), 'Refresh');
    } finally {
      await browser.close();
      await core.stop();
    }
  });
});

describe('themes', () => {
  before(() => mkdirSync(screenshots, { recursive: true }));

  for (const [theme, system] of [
    ['light', 'dark'],
    ['dark', 'light'],
  ]) {
    test(`"${theme}" from the settings wins over a ${system} system and is stored`, async () => {
      const core = await startCore({ git: ada, data: { 'settings.json': { theme }, 'profiles.json': threeProfiles } });
      const browser = await openPage(chromium, { colorScheme: system });
      try {
        const { page } = browser;
        await page.goto(core.url);
        await page.locator('.app[data-ready]').waitFor();
        assert.equal(await page.locator('html').getAttribute('data-theme'), theme);
        assert.equal(await page.evaluate(() => localStorage.getItem('vlm-theme')), theme);
        const canvas = theme === 'dark' ? 'rgb(14, 17, 23)' : 'rgb(238, 241, 244)';
        assert.equal(await backgroundOf(page.locator('html')), canvas);
        assert.equal(await page.locator('.profile-count').textContent(), '3');

        await page.evaluate(() => document.fonts.ready);
        await page.waitForTimeout(300);
        await page.screenshot({ path: join(screenshots, `ui-${theme}.png`) });
      } finally {
        await browser.close();
        await core.stop();
      }
    });
  }

  test('the stored theme paints first; a failed settings read stores "system"', async () => {
    const core = await startCore({ git: ada });
    const browser = await openPage(chromium, { colorScheme: 'light' });
    try {
      const { page, context } = browser;
      await context.addInitScript(() => {
        if (!sessionStorage.getItem('seeded')) {
          sessionStorage.setItem('seeded', '1');
          localStorage.setItem('vlm-theme', 'dark');
        }
      });
      // The page as served without its first answers, so that it asks for the settings:
      // held first, then answered with an error.
      await withoutFirstAnswers(page, core);
      let release;
      const gate = new Promise((r) => (release = r));
      await page.route('**/ipc', async (route) => {
        if (route.request().postDataJSON()?.command !== 'get_settings') return route.continue();
        await gate;
        return route.fulfill({ status: 200, contentType: 'application/json', body: '{"error":"unreadable"}' });
      });
      await page.goto(core.url);
      assert.equal(await page.locator('html').getAttribute('data-theme'), 'dark');
      assert.ok(await page.locator('.veil').isVisible());
      release();
      await page.locator('.app[data-ready]').waitFor();
      assert.equal(await page.locator('html').getAttribute('data-theme'), 'light');
      assert.equal(await page.evaluate(() => localStorage.getItem('vlm-theme')), 'system');
    } finally {
      await browser.close();
      await core.stop();
    }
  });

  test('following the system recolours open dialogs and toasts without reopening them', async () => {
    const core = await startCore({ git: ada });
    const browser = await openPage(chromium, { colorScheme: 'light' });
    try {
      const { page } = browser;
      await page.goto(core.url);
      await page.locator('.app[data-ready]').waitFor();
      await page.evaluate(() => {
        window.__velmoraFrame.showToast('Still here', 'info', 60_000);
        void window.__velmoraFrame.confirm({ title: 'Delete profile?', message: 'Sure?', confirmLabel: 'Delete', danger: true });
      });
      const box = page.locator('.confirm-modal');
      await box.waitFor();
      await page.waitForTimeout(300);
      assert.equal(await backgroundOf(box), 'rgb(255, 255, 255)');
      const inkBefore = await cssVar(page, '--ink');

      await page.emulateMedia({ colorScheme: 'dark' });
      await page.waitForFunction(() => document.documentElement.getAttribute('data-theme') === 'dark');
      assert.equal(await backgroundOf(box), 'rgb(26, 31, 42)');
      assert.notEqual(await cssVar(page, '--ink'), inkBefore);
      assert.equal(await page.evaluate(() => localStorage.getItem('vlm-theme')), 'system');
      // Toasts keep their own colours in both themes and are still the same element.
      assert.equal(await backgroundOf(page.locator('.toast-info')), 'rgb(30, 58, 95)');
      assert.equal(await page.locator('.toast').count(), 1);
    } finally {
      await browser.close();
      await core.stop();
    }
  });
});

describe('toasts', () => {
  let core;
  let browser;
  before(async () => {
    core = await startCore({ git: ada, data: { 'profiles.json': threeProfiles } });
    browser = await openPage(chromium);
    await browser.page.goto(core.url);
    await browser.page.locator('.app[data-ready]').waitFor();
  });
  after(async () => {
    await browser?.close();
    await core?.stop();
  });

  test('stack oldest first, close at once, keep line breaks', async () => {
    const { page } = browser;
    const messages = () => page.locator('.toast-message').allTextContents();
    await page.evaluate(() => {
      const f = window.__velmoraFrame;
      f.showToast('first', 'warning', 60_000);
      f.showToast('second', 'success', 60_000);
      f.showToast('line one\nline two', 'error', 60_000);
    });
    assert.deepEqual(await messages(), ['first', 'second', 'line one\nline two']);
    const tops = await page.locator('.toast').evaluateAll((els) => els.map((e) => e.getBoundingClientRect().top));
    assert.ok(tops[0] < tops[1] && tops[1] < tops[2], 'drawn in list order, oldest at the top');
    const heights = await page
      .locator('.toast-message')
      .evaluateAll((els) => els.map((e) => e.getBoundingClientRect().height));
    assert.ok(heights[2] > heights[0] * 1.6, `the line break makes two lines: heights ${heights}`);

    await page.locator('.toast', { hasText: 'line one' }).getByRole('button', { name: 'Close' }).click();
    assert.deepEqual(await messages(), ['first', 'second']);
    for (const name of ['first', 'second'])
      await page.locator('.toast', { hasText: name }).getByRole('button', { name: 'Close' }).click();
    assert.deepEqual(await messages(), []);
  });

  test('each toast leaves on its own timer, which later toasts do not restart', async () => {
    const { page } = browser;
    const shownAt = await page.evaluate(() => {
      window.__velmoraFrame.showToast('early', 'info', 1500);
      return performance.now();
    });
    await page.waitForTimeout(1000);
    await page.evaluate(() => window.__velmoraFrame.showToast('late', 'info', 1500));
    await page.locator('.toast', { hasText: 'early' }).waitFor({ state: 'detached' });
    const goneAt = await page.evaluate(() => performance.now());
    // Had "late" restarted the timer, both would leave together.
    assert.deepEqual(await page.locator('.toast-message').allTextContents(), ['late']);
    assert.ok(goneAt - shownAt >= 1450, `left after ${goneAt - shownAt} ms`);
    await page.locator('.toast', { hasText: 'late' }).waitFor({ state: 'detached' });
  });

  test('a "tray-toast" from the core arrives as an info toast', async () => {
    const { page } = browser;
    // A file where the include folder belongs makes the folder rules fail after the save.
    rmSync(join(core.dataDir, 'includes'), { recursive: true, force: true });
    writeFileSync(join(core.dataDir, 'includes'), 'in the way');
    const list = [...threeProfiles.slice(0, 2), profile('p-new', 'New', 'new@example.com', { directories: ['/srv/new'] })];
    await page.evaluate((l) => window.__velmoraFrame.saveProfiles(l), list);
    const toast = page.locator('.toast-info', { hasText: /^Folder rules: / });
    await toast.waitFor();
    assert.equal(await page.locator('.profile-count').textContent(), '3');
  });

  test('toasts are drawn above dialogs', async () => {
    const { page } = browser;
    await page.evaluate(() => {
      window.__velmoraFrame.showToast('on top', 'info', 60_000);
      void window.__velmoraFrame.confirm({ title: 'Q', message: '', confirmLabel: 'OK' });
    });
    const toast = page.locator('.toast', { hasText: 'on top' });
    await page.locator('.confirm-modal').waitFor();
    const topmost = await toast.evaluate((el) => {
      const r = el.getBoundingClientRect();
      return el.contains(document.elementFromPoint(r.left + 10, r.top + r.height / 2));
    });
    assert.ok(topmost);
    await page.keyboard.press('Escape');
    await page.locator('.confirm-modal').waitFor({ state: 'detached' });
  });
});

describe('dialogs', () => {
  let core;
  let browser;
  before(async () => {
    core = await startCore({ git: ada });
    browser = await openPage(chromium);
    await browser.page.goto(core.url);
    await browser.page.locator('.app[data-ready]').waitFor();
  });
  after(async () => {
    await browser?.close();
    await core?.stop();
  });

  const ask = (page, request) =>
    page.evaluate((r) => {
      window.__answer = undefined;
      window.__velmoraFrame.confirm(r).then((yes) => (window.__answer = yes));
    }, request);
  const answer = async (page) => {
    await page.waitForFunction(() => window.__answer !== undefined);
    return page.evaluate(() => window.__answer);
  };

  test('Escape closes only the top dialog, then the one below', async () => {
    const { page } = browser;
    await page.evaluate(() => {
      window.__belowClosed = 0;
      window.__unregisterBelow = window.__velmoraFrame.registerEscape(() => (window.__belowClosed += 1));
    });
    await ask(page, { title: 'Delete profile?', message: '"Ada" (ada@example.com) will be removed.', confirmLabel: 'Delete', danger: true });
    const dialog = page.getByRole('dialog', { name: 'Delete profile?' });
    await dialog.waitFor();
    // Cancel has the focus; the confirm button is in the danger colours.
    assert.equal(await page.evaluate(() => document.activeElement?.textContent), 'Cancel');
    assert.match(await dialog.getByRole('button', { name: 'Delete' }).getAttribute('class'), /btn-danger/);

    await page.keyboard.press('Escape');
    assert.equal(await answer(page), false);
    await dialog.waitFor({ state: 'detached' });
    assert.equal(await page.evaluate(() => window.__belowClosed), 0);

    await page.keyboard.press('Escape');
    assert.equal(await page.evaluate(() => window.__belowClosed), 1);
    await page.evaluate(() => window.__unregisterBelow());
    assert.equal(await page.evaluate(() => window.__velmoraFrame.escapeDepth()), 0);
  });

  test('a click outside the box answers no, inside it does nothing, the button answers yes', async () => {
    const { page } = browser;
    await ask(page, { title: 'Replace?', message: 'line\nbreak', confirmLabel: 'Replace' });
    const box = page.locator('.confirm-modal');
    await box.waitFor();
    assert.doesNotMatch(await box.getByRole('button', { name: 'Replace' }).getAttribute('class'), /btn-danger/);
    await box.locator('.dialog-message').click();
    await page.waitForTimeout(100);
    assert.ok(await box.isVisible());
    await page.mouse.click(10, 790);
    assert.equal(await answer(page), false);

    await ask(page, { title: 'Replace?', message: '', confirmLabel: 'Replace' });
    await box.getByRole('button', { name: 'Replace' }).click();
    assert.equal(await answer(page), true);
    await box.waitFor({ state: 'detached' });
    assert.equal(await page.evaluate(() => window.__velmoraFrame.escapeDepth()), 0);
  });
});

describe('saving the profile list', () => {
  test('saves reach the core in request order and the second goes even when the first fails', async () => {
    const core = await startCore({ git: ada, data: { 'profiles.json': threeProfiles } });
    const browser = await openPage(chromium);
    try {
      const { page } = browser;
      await page.goto(core.url);
      await page.locator('.app[data-ready]').waitFor();

      const events = [];
      page.on('request', (r) => {
        if (r.url().endsWith('/ipc') && r.postDataJSON()?.command === 'save_profiles')
          events.push(`send ${r.postDataJSON().args.profiles.length}`);
      });
      page.on('requestfinished', (r) => {
        if (r.url().endsWith('/ipc') && r.postDataJSON()?.command === 'save_profiles')
          events.push(`done ${r.postDataJSON().args.profiles.length}`);
      });
      const hold = await holdCommand(page, 'save_profiles');

      const broken = [profile('', 'Nobody', 'nobody@example.com')];
      const good = threeProfiles.slice(0, 2);
      await page.evaluate(
        ([first, second]) => {
          const f = window.__velmoraFrame;
          window.__saves = [];
          f.saveProfiles(first).then(
            () => window.__saves.push('first saved'),
            (e) => window.__saves.push('first failed: ' + e),
          );
          f.saveProfiles(second).then(() => window.__saves.push('second saved'));
        },
        [broken, good],
      );
      await page.waitForTimeout(300);
      assert.equal(hold.held(), 1, 'the second save waits for the first');
      hold.release();

      await page.waitForFunction(() => window.__saves.length === 2);
      assert.deepEqual(await page.evaluate(() => window.__saves), [
        'first failed: Profile id is required',
        'second saved',
      ]);
      assert.deepEqual(events, ['send 1', 'done 1', 'send 2', 'done 2']);
      await page.locator('.toast-error', { hasText: 'Error saving profiles' }).waitFor();
      assert.equal(await page.locator('.profile-count').textContent(), '2');
      const stored = JSON.parse(readFileSync(join(core.dataDir, 'profiles.json'), 'utf8'));
      assert.deepEqual(
        stored.map((p) => p.id),
        ['p-work', 'p-oss'],
      );
    } finally {
      await browser.close();
      await core.stop();
    }
  });
});
