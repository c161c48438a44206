// The window's layout at its smallest size and a common one: the list keeps three rows in
// reach, every dialog keeps its action row in view, the editor keeps its size across tabs,
// the focus lands somewhere after an activation, and the preview's table takes the keyboard.
import assert from 'node:assert/strict';
import { createServer } from 'node:http';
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
// Plain rows, name and e-mail: the list promises three of them.
const plain = [
  profile('p-ada', 'Ada Lovelace', 'ada@example.com'),
  profile('p-grace', 'Grace Hopper', 'grace@navy.example'),
  profile('p-linus', 'Linus', 'linus@kernel.example'),
  profile('p-ken', 'Ken Thompson', 'ken@bell.example'),
  profile('p-dennis', 'Dennis Ritchie', 'dmr@bell.example'),
  profile('p-barbara', 'Barbara Liskov', 'liskov@mit.example'),
];
const work = profile('p-work', 'Ada at Work', 'ada@engines.example', {
  description: 'Day job',
  directories: ['~/work', '~/engines'],
  editor: 'nano',
  pullRebase: true,
  autocrlf: 'input',
  sshKey: '~/.ssh/id_work',
  signingMode: 'ssh',
  signingKey: '~/.ssh/id_work.pub',
});

const sizes = [
  [720, 520],
  [1000, 700],
];
const settle = (page) => page.evaluate(() => document.fonts.ready).then(() => page.waitForTimeout(450));
const sizeName = ([w, h]) => `${w}x${h}`;

async function open(core, { theme = 'light', size = sizes[0], trayMissing = null } = {}) {
  const browser = await openPage(chromium, { colorScheme: theme });
  const { page } = browser;
  await page.setViewportSize({ width: size[0], height: size[1] });
  if (trayMissing) {
    // What the window hears on a desktop without a tray; the development server has no tray.
    await page.route('**/ipc', (route) => {
      if (route.request().postDataJSON()?.op !== 'app.tray_host') return route.fallback();
      return route.fulfill({ contentType: 'application/json', body: JSON.stringify({ ok: trayMissing }) });
    });
  }
  await page.goto(core.url);
  await page.locator('.app[data-ready]').waitFor();
  await settle(page);
  return browser;
}

// The first three rows, the list and the scrolling main area as drawn now.
const listGeometry = (page) =>
  page.evaluate(() => {
    const box = (el) => {
      const r = el.getBoundingClientRect();
      return { top: r.top, bottom: r.bottom, left: r.left, right: r.right };
    };
    const list = document.querySelector('.profile-rows');
    const main = document.querySelector('.panels');
    return {
      rows: [...list.querySelectorAll('.profile-row:not([hidden])')].slice(0, 3).map(box),
      list: { ...box(list), inner: list.clientHeight },
      panel: box(document.querySelector('.panel-profiles')),
      main: { ...box(main), scrolls: main.scrollHeight > main.clientHeight, wide: main.scrollWidth > main.clientWidth },
      header: box(document.querySelector('.header')),
      pageWide: document.documentElement.scrollWidth > innerWidth,
    };
  });

// Three rows wholly inside the list, the list inside the window once the main area has
// scrolled to it, nothing wider than its panel and nothing under the header.
async function assertThreeRowsInReach(page, label) {
  await page.locator('.profile-rows').evaluate((el) => el.scrollTo(0, 0));
  await page.locator('.panels').evaluate((el) => el.scrollTo(0, el.scrollHeight));
  const g = await listGeometry(page);
  assert.equal(g.rows.length, 3, label);
  assert.ok(!g.pageWide && !g.main.wide, `${label}: nothing runs out sideways`);
  assert.ok(g.rows[2].bottom - g.rows[0].top <= g.list.inner, `${label}: three rows fit the list: ${JSON.stringify(g)}`);
  for (const row of g.rows) {
    assert.ok(row.top >= g.main.top - 0.5 && row.bottom <= g.main.bottom + 0.5, `${label}: row on screen: ${JSON.stringify(g)}`);
    assert.ok(row.left >= g.panel.left && row.right <= g.panel.right, `${label}: row inside its panel`);
  }
  assert.ok(g.header.bottom <= g.main.top, `${label}: the main area starts below the header`);
  return g;
}

describe('the main window', () => {
  let core;
  before(async () => (core = await startCore({ git: ada, data: { 'profiles.json': plain } })));
  after(() => core?.stop());

  for (const theme of ['light', 'dark']) {
    test(`three rows of the list stay in reach, advanced settings open or closed (${theme})`, async () => {
      for (const size of sizes) {
        const browser = await open(core, { theme, size });
        try {
          const { page, errors } = browser;
          const closed = await assertThreeRowsInReach(page, `${sizeName(size)} closed`);
          // A plain identity at the smallest size needs no scrolling at all.
          assert.equal(closed.main.scrolls, false, `${sizeName(size)}: ${JSON.stringify(closed)}`);
          await page.locator('.panels').evaluate((el) => el.scrollTo(0, 0));
          await page.screenshot({ path: join(screenshots, `main-${sizeName(size)}-${theme}-advanced-closed.png`) });

          await page.getByRole('button', { name: 'Show advanced settings' }).click();
          await settle(page);
          await page.screenshot({ path: join(screenshots, `main-${sizeName(size)}-${theme}-advanced-open.png`) });
          await assertThreeRowsInReach(page, `${sizeName(size)} open`);
          await settle(page);
          await page.screenshot({ path: join(screenshots, `main-${sizeName(size)}-${theme}-advanced-open-scrolled.png`) });
          assert.deepEqual(errors, []);
        } finally {
          await browser.close();
        }
      }
    });
  }

  // Rows with a description and folders are taller than plain ones: still three whole rows.
  test('three whole rows of profiles with descriptions and folders, at the smallest size', async () => {
    const full = Array.from({ length: 5 }, (_, i) =>
      profile(`p-${i}`, `Client ${i}`, `me@client${i}.example`, { description: `Contract ${i}`, directories: [`~/clients/${i}`] }));
    const tall = await startCore({ git: { 'user.name': 'Client 0', 'user.email': 'me@client0.example' }, data: { 'profiles.json': full } });
    after(() => tall.stop());
    for (const theme of ['light', 'dark']) {
      const browser = await open(tall, { theme });
      try {
        const { page, errors } = browser;
        await assertThreeRowsInReach(page, `${theme}, closed`);
        await page.screenshot({ path: join(screenshots, `main-720x520-${theme}-full-rows-advanced-closed.png`) });
        await page.getByRole('button', { name: 'Show advanced settings' }).click();
        await settle(page);
        await assertThreeRowsInReach(page, `${theme}, open`);
        await settle(page);
        await page.screenshot({ path: join(screenshots, `main-720x520-${theme}-full-rows-advanced-open-scrolled.png`) });
        assert.deepEqual(errors, []);
      } finally {
        await browser.close();
      }
    }
  });

  test('with the no-tray notice the main area scrolls under the header to the rows', async () => {
    const why = 'nothing on this desktop shows tray icons (no StatusNotifierWatcher)';
    const browser = await open(core, { trayMissing: why });
    try {
      const { page } = browser;
      await page.locator('.tray-notice').waitFor();
      await page.getByRole('button', { name: 'Show advanced settings' }).click();
      await settle(page);
      const g = await assertThreeRowsInReach(page, 'notice, open');
      assert.ok(g.main.scrolls);
      await settle(page);
      await page.screenshot({ path: join(screenshots, 'main-720x520-light-tray-notice-scrolled.png') });
      // The notice stays whole above the scrolling area.
      const notice = await page.locator('.tray-notice').boundingBox();
      assert.ok(notice.y + notice.height <= g.main.top, JSON.stringify({ notice, g }));
    } finally {
      await browser.close();
    }
  });
});

// Long release notes, so that the update dialog has something to scroll.
async function updateChannel() {
  const notes = Array.from({ length: 40 }, (_, i) => `Change number ${i + 1}.`).join('\n');
  const server = createServer((req, res) => {
    if (req.url !== '/velmora/channel.json') {
      res.writeHead(204);
      return res.end();
    }
    res.writeHead(200, { 'Content-Type': 'application/json' });
    res.end(JSON.stringify({ version: '1.2.0', notes, downloads: { 'linux-x86_64': { url: 'https://downloads.example.org/v.tar.gz' } } }));
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  return {
    origin: `http://localhost:${server.address().port}`,
    close: () => new Promise((r) => {
      server.close(r);
      server.closeAllConnections();
    }),
  };
}

// The box as drawn, whether it scrolls as a whole, and its action row's buttons.
const dialogGeometry = (page, box) =>
  page.locator(box).evaluate((el) => {
    const r = (e) => {
      const b = e.getBoundingClientRect();
      return { top: b.top, bottom: b.bottom, left: b.left, right: b.right, height: b.height };
    };
    const rail = el.querySelector('[role="tablist"]');
    return {
      box: r(el),
      boxScrolls: el.scrollHeight > el.clientHeight + 1,
      buttons: [...el.querySelectorAll('.dialog-actions button')].map((b) => ({ text: b.textContent, ...r(b) })),
      rail: rail ? r(rail) : null,
    };
  });

function assertActionsInView(g, viewport, label) {
  assert.ok(g.buttons.length > 0, label);
  assert.equal(g.boxScrolls, false, `${label}: the box itself does not scroll`);
  assert.ok(g.box.top >= 0 && g.box.bottom <= viewport.height, `${label}: the box fits the window: ${JSON.stringify(g.box)}`);
  for (const b of g.buttons)
    assert.ok(b.top >= g.box.top && b.bottom <= g.box.bottom && b.bottom <= viewport.height, `${label}: ${b.text} in view: ${JSON.stringify(g)}`);
}

describe('dialogs', () => {
  let core;
  let channel;
  before(async () => {
    channel = await updateChannel();
    core = await startCore({ git: ada, data: { 'profiles.json': [...plain, work] }, env: { VELMORA_TEST_UPDATE_ORIGIN: channel.origin } });
  });
  after(async () => {
    await core?.stop();
    await channel?.close();
  });

  for (const size of sizes) {
    test(`keep their action row in view, and the editor its size across tabs (${sizeName(size)})`, async () => {
      const browser = await open(core, { size });
      try {
        const { page, errors } = browser;
        const viewport = { width: size[0], height: size[1] };
        // The update offer found by the first check comes first, above everything.
        await page.locator('.update-modal').waitFor();
        await settle(page);
        const update = await dialogGeometry(page, '.update-modal');
        assertActionsInView(update, viewport, 'update');
        const notes = page.locator('.update-modal .dialog-body');
        assert.equal(await notes.getAttribute('tabindex'), '0', 'long notes can be scrolled from the keyboard');
        assert.equal(await notes.getAttribute('aria-label'), 'Release notes');
        if (size[1] === 520) await page.screenshot({ path: join(screenshots, 'dialog-update-720x520.png') });
        await page.getByRole('button', { name: 'Later' }).click();

        const row = page.locator('.profile-row', { hasText: 'Ada at Work' });
        await row.getByRole('button', { name: 'Edit' }).click();
        const seen = [];
        for (const [tab, file] of [['Basic Info', 'basic'], ['Git Config', 'git-config'], ['SSH & Signing', 'ssh'], ['Folders', 'folders']]) {
          await page.getByRole('tab', { name: tab }).click();
          await settle(page);
          const g = await dialogGeometry(page, '.form-popup');
          assertActionsInView(g, viewport, `editor, ${tab}`);
          seen.push({ box: g.box, rail: g.rail });
          if (size[1] === 520) await page.screenshot({ path: join(screenshots, `dialog-editor-${file}-720x520.png`) });
        }
        // One size and place, so a second click on the tabs lands on the tabs.
        for (const s of seen) assert.deepEqual(s, seen[0]);
        await page.keyboard.press('Escape');

        await row.getByRole('button', { name: 'Activate' }).click();
        await settle(page);
        assertActionsInView(await dialogGeometry(page, '.diff-modal'), viewport, 'preview');
        if (size[1] === 520) await page.screenshot({ path: join(screenshots, 'dialog-preview-720x520.png') });
        await page.keyboard.press('Escape');

        await page.getByRole('button', { name: 'Settings', exact: true }).click();
        await settle(page);
        assertActionsInView(await dialogGeometry(page, '.settings-modal'), viewport, 'settings');
        if (size[1] === 520) await page.screenshot({ path: join(screenshots, 'dialog-settings-720x520.png') });
        await page.keyboard.press('Escape');

        await page.getByRole('button', { name: 'About', exact: true }).click();
        await page.locator('.about-version', { hasText: '1.1.1' }).waitFor();
        await settle(page);
        assertActionsInView(await dialogGeometry(page, '.about-modal'), viewport, 'about');
        if (size[1] === 520) await page.screenshot({ path: join(screenshots, 'dialog-about-720x520.png') });
        await page.keyboard.press('Escape');

        await page.evaluate(() => window.__velmoraFrame.update({ quickSwitchOpen: true }));
        await settle(page);
        const qs = await dialogGeometry(page, '.quick-switch');
        assert.ok(qs.box.top >= 0 && qs.box.bottom <= viewport.height, JSON.stringify(qs));
        if (size[1] === 520) await page.screenshot({ path: join(screenshots, 'dialog-quick-switch-720x520.png') });
        await page.keyboard.press('Escape');
        assert.deepEqual(errors, []);
      } finally {
        await browser.close();
      }
    });
  }
});

describe('keyboard', () => {
  let core;
  before(async () => (core = await startCore({ git: ada, data: { 'profiles.json': [...plain, work] }, testControls: true })));
  after(() => core?.stop());

  const focused = (page) =>
    page.evaluate(() => {
      const el = document.activeElement;
      return { id: el?.dataset.id ?? null, panel: !!el?.matches('.active-profile'), ring: el?.matches(':focus-visible') ?? false };
    });

  test('after Enter on the preview the focus is on the activated row, or on the identity panel', async () => {
    const browser = await open(core);
    try {
      const { page } = browser;
      // Tab to the row's Activate, Enter, Enter.
      const activate = page.locator('.profile-row', { hasText: 'Grace Hopper' }).getByRole('button', { name: 'Activate' });
      await page.locator('.profile-row', { hasText: 'Ada Lovelace' }).getByRole('button', { name: 'Edit' }).focus();
      for (let i = 0; i < 4 && !(await activate.evaluate((el) => el === document.activeElement)); i += 1) await page.keyboard.press('Tab');
      assert.ok(await activate.evaluate((el) => el === document.activeElement));
      await page.keyboard.press('Enter');
      await page.locator('.diff-modal').waitFor();
      await page.keyboard.press('Enter');
      await page.locator('.toast-success', { hasText: 'Profile "Grace Hopper" activated' }).waitFor();
      await page.locator('.profile-row.is-active', { hasText: 'Grace Hopper' }).waitFor();
      assert.deepEqual(await focused(page), { id: 'p-grace', panel: false, ring: true });
      await page.screenshot({ path: join(screenshots, 'focus-after-activation-720x520.png') });
      // The next Tab goes on from there, to the row's own buttons.
      await page.keyboard.press('Tab');
      assert.equal(await page.evaluate(() => document.activeElement.textContent), 'Edit');

      // Through the quick switcher to a row the search hides: the identity panel takes it.
      await page.getByPlaceholder('Search name, email, description…').fill('Ada');
      await core.emit('quick-switch');
      await page.getByRole('dialog', { name: 'Choose a profile' }).waitFor();
      await page.keyboard.type('Linus');
      await page.keyboard.press('Enter');
      await page.locator('.diff-modal').waitFor();
      await page.keyboard.press('Enter');
      await page.locator('.toast-success', { hasText: 'Profile "Linus" activated' }).waitFor();
      await page.locator('.panel-active .identity-name', { hasText: 'Linus' }).waitFor();
      assert.deepEqual(await focused(page), { id: null, panel: true, ring: true });
    } finally {
      await browser.close();
    }
  });

  test("the preview's table is a labelled stop in the Tab order and scrolls from the keyboard", async () => {
    const browser = await open(core);
    try {
      const { page } = browser;
      await page.locator('.profile-row', { hasText: 'Ada at Work' }).getByRole('button', { name: 'Activate' }).click();
      const preview = page.getByRole('dialog', { name: 'Review changes' });
      await preview.waitFor();
      const table = preview.getByRole('region', { name: 'Setting changes' });
      assert.equal(await table.getAttribute('tabindex'), '0');
      // From Activate (the focus on opening) round to the close button, then the table.
      await page.keyboard.press('Tab');
      await page.keyboard.press('Tab');
      assert.ok(await table.evaluate((el) => el === document.activeElement && el.matches(':focus-visible')));
      assert.ok(await table.evaluate((el) => el.scrollHeight > el.clientHeight), 'the table scrolls at this size');
      await page.keyboard.press('PageDown');
      await page.waitForFunction(() => document.querySelector('.diff-scroll').scrollTop > 0);
      await settle(page);
      await page.screenshot({ path: join(screenshots, 'preview-table-focused-720x520.png') });
    } finally {
      await browser.close();
    }
  });
});
