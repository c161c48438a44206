// Journeys through the update check, the update dialog and the about dialog, against a
// local update server with a channel document, a manifest and a package signed at test
// time with the minisign tool.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { createServer } from 'node:http';
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';
import { launchBrowser, openPage, screenshots, startCore } from './support.mjs';

let chromium;
let work;
let key;
let pkg;
let pkgSignature;

before(async () => {
  chromium = await launchBrowser();
  work = mkdtempSync(join(tmpdir(), 'velmora-update-e2e-'));
  execFileSync('minisign', ['-G', '-f', '-W', '-p', join(work, 'k.pub'), '-s', join(work, 'k.key')], { stdio: 'ignore' });
  key = readFileSync(join(work, 'k.pub')).toString('base64');
  mkdirSync(join(work, 'pkg'));
  // Large enough for several progress events.
  writeFileSync(join(work, 'pkg', 'velmora'), 'new velmora\n'.repeat(60_000), { mode: 0o755 });
  execFileSync('tar', ['-czf', join(work, 'pkg.tar.gz'), '-C', join(work, 'pkg'), 'velmora']);
  pkg = readFileSync(join(work, 'pkg.tar.gz'));
  execFileSync('minisign', ['-S', '-s', join(work, 'k.key'), '-m', join(work, 'pkg.tar.gz'), '-x', join(work, 'pkg.sig')]);
  pkgSignature = readFileSync(join(work, 'pkg.sig')).toString('base64');
});
after(async () => {
  await chromium?.close();
  rmSync(work, { recursive: true, force: true });
});

// The update server: `channel` and `manifest` (null: 204) as given; the package sent in
// slices so that the download reports progress, `tamper` flips one byte of it.
async function updateServer({ channel, manifest, tamper = false, sliceMs = 0 }) {
  const server = createServer(async (req, res) => {
    if (req.url === '/velmora/channel.json') {
      res.writeHead(200, { 'Content-Type': 'application/json' });
      return res.end(JSON.stringify(channel));
    }
    if (req.url === '/velmora/latest.json') {
      if (!manifest) {
        res.writeHead(204);
        return res.end();
      }
      res.writeHead(200, { 'Content-Type': 'application/json' });
      return res.end(JSON.stringify(manifest(origin)));
    }
    if (req.url === '/pkg.tar.gz') {
      const body = Buffer.from(pkg);
      if (tamper) body[body.length >> 1] ^= 1;
      res.writeHead(200, { 'Content-Type': 'application/gzip', 'Content-Length': body.length });
      const slice = Math.ceil(body.length / 8);
      for (let at = 0; at < body.length; at += slice) {
        res.write(body.subarray(at, at + slice));
        if (sliceMs) await new Promise((r) => setTimeout(r, sliceMs));
      }
      return res.end();
    }
    res.writeHead(404);
    res.end();
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  // "localhost": the only plain-http host the channel command accepts.
  const origin = `http://localhost:${server.address().port}`;
  let closed;
  return {
    origin,
    close: () => (closed ??= new Promise((r) => {
      server.close(r);
      server.closeAllConnections();
    })),
  };
}

const manifestWithPackage = (origin) => ({
  version: '1.2.0',
  notes: 'From the manifest.',
  pub_date: '2026-12-01T10:00:00Z',
  platforms: { 'linux-x86_64': { url: `${origin}/pkg.tar.gz`, signature: pkgSignature } },
});

// A core that checks `server` and installs into a folder of its own.
async function start(server, { bin = {} } = {}) {
  const install = mkdtempSync(join(tmpdir(), 'velmora-install-'));
  writeFileSync(join(install, 'velmora'), 'old velmora\n', { mode: 0o755 });
  const core = await startCore({
    bin,
    env: {
      VELMORA_TEST_UPDATE_ORIGIN: server.origin,
      VELMORA_TEST_UPDATE_PUBLIC_KEY: key,
      VELMORA_TEST_INSTALL_DIR: install,
    },
  });
  return {
    core,
    installed: () => readFileSync(join(install, 'velmora'), 'utf8'),
    async stop() {
      await core.stop();
      await server.close();
      rmSync(install, { recursive: true, force: true });
    },
  };
}

const shot = (page, name) => page.screenshot({ path: join(screenshots, `${name}.png`) });

// The settings dialog's "Check for updates", clicked as the user does; the dialog is opened
// first when it is not already.
async function checkFromSettings(page) {
  const settings = page.getByRole('dialog', { name: 'Settings' });
  if (!(await settings.isVisible())) {
    await page.getByRole('button', { name: 'Settings', exact: true }).click();
    await settings.waitFor();
  }
  await settings.getByRole('button', { name: 'Check for updates' }).click();
}

describe('update dialog', () => {
  test('a forced offer found at start-up installs by itself and cannot be dismissed', async () => {
    const server = await updateServer({
      channel: { version: '1.2.0', notes: 'Security fixes.\nPlease update now.', update: { mode: 'forced' } },
      manifest: manifestWithPackage,
      sliceMs: 250,
    });
    const run = await start(server);
    for (const scheme of ['dark', 'light']) {
      const browser = await openPage(chromium, { colorScheme: scheme });
      try {
        const { page, errors } = browser;
        const texts = [];
        await page.exposeFunction('recordProgress', (t) => texts.push(t));
        const restartAsked = page.waitForRequest((r) => r.url().endsWith('/ipc') && r.postDataJSON()?.command === 'restart_app', {
          timeout: 30_000,
        });
        await page.goto(run.core.url);
        const dialog = page.locator('.update-modal');
        await dialog.waitFor();
        assert.equal(await dialog.locator('.dialog-title').textContent(), 'Required update');
        assert.equal(await dialog.locator('.eyebrow').first().textContent(), 'Required');
        assert.equal(await dialog.locator('.update-versions').textContent(), '1.1.1 → 1.2.0');
        assert.equal(await dialog.locator('.update-notes-text').textContent(), 'Security fixes.\nPlease update now.');
        assert.equal(await dialog.getByRole('button', { name: 'Later' }).count(), 0);
        assert.equal(await dialog.getByRole('button', { name: 'Close' }).count(), 0);
        // No toast for a silent check's offer.
        assert.equal(await page.locator('.toast').count(), 0);

        await page.evaluate(() => {
          const el = document.querySelector('.update-progress')?.parentElement ?? document.body;
          new MutationObserver(() => {
            const t = document.querySelector('.update-progress')?.textContent;
            if (t) window.recordProgress(t);
          }).observe(el, { subtree: true, childList: true, characterData: true });
        });
        await dialog.locator('.update-progress', { hasText: /Downloading… \d+%/ }).waitFor();
        assert.equal(await dialog.getByRole('button', { name: 'Updating…' }).isDisabled(), true);
        await shot(page, `update-forced-progress-${scheme}`);
        await page.keyboard.press('Escape');
        await page.mouse.click(5, 5);
        assert.ok(await dialog.isVisible());

        await dialog.locator('.update-progress', { hasText: 'Installing and restarting…' }).waitFor();
        const percents = texts.map((t) => /(\d+)%/.exec(t)?.[1]).filter(Boolean).map(Number);
        assert.ok(percents.length >= 2, `progress texts: ${texts}`);
        assert.deepEqual([...percents].sort((a, b) => a - b), percents);
        // Installed over the program, then the page asks for the restart.
        await restartAsked;
        assert.equal(run.installed(), 'new velmora\n'.repeat(60_000));
        assert.ok(await dialog.isVisible());
        assert.deepEqual(errors, []);
      } finally {
        await browser.close();
      }
    }
    await run.stop();
  });

  test('an optional offer waits for the user and goes away with "Later"', async () => {
    const server = await updateServer({ channel: { version: 'v1.2.0', notes: 'Faster lists.' }, manifest: manifestWithPackage });
    const run = await start(server);
    for (const scheme of ['light', 'dark']) {
      const browser = await openPage(chromium, { colorScheme: scheme });
      try {
        const { page } = browser;
        await page.goto(run.core.url);
        const dialog = page.locator('.update-modal');
        await dialog.waitFor();
        assert.equal(await dialog.locator('.dialog-title').textContent(), 'Update available');
        assert.equal(await dialog.getByRole('button', { name: 'Update now' }).isEnabled(), true);
        assert.equal(await dialog.locator('.update-progress').count(), 0);
        await shot(page, `update-optional-${scheme}`);
        if (scheme === 'light') {
          await dialog.getByRole('button', { name: 'Later' }).click();
        } else {
          await page.keyboard.press('Escape');
        }
        await dialog.waitFor({ state: 'detached' });
        assert.equal(run.installed(), 'old velmora\n');
        // Asked again from the settings dialog's row: the offer comes back, with its toast.
        await checkFromSettings(page);
        await page.locator('.toast-info', { hasText: 'Update 1.2.0 available' }).waitFor();
        await dialog.waitFor();
      } finally {
        await browser.close();
      }
    }
    await run.stop();
  });

  test('a recommended offer whose package was tampered with is refused, and can then be dismissed', async () => {
    const server = await updateServer({
      channel: { version: '1.2.0', update: { mode: 'recommended' }, latest: { linux: 'https://downloads.example.org/v.tar.gz' } },
      manifest: manifestWithPackage,
      tamper: true,
    });
    const run = await start(server);
    for (const scheme of ['light', 'dark']) {
      const browser = await openPage(chromium, { colorScheme: scheme });
      try {
        const { page } = browser;
        await page.goto(run.core.url);
        const dialog = page.locator('.update-modal');
        await dialog.waitFor();
        assert.equal(await dialog.locator('.dialog-title').textContent(), 'Update recommended');
        // No notes in the channel: the manifest's.
        assert.equal(await dialog.locator('.update-notes-text').textContent(), 'From the manifest.');
        const error = dialog.locator('.update-error');
        await error.waitFor();
        assert.match(await error.textContent(), /^Update package refused: /);
        assert.equal(await dialog.locator('.update-progress').count(), 0);
        // The package is refused: the installer from the website is offered instead.
        assert.equal(await dialog.getByRole('button', { name: 'Download update' }).isEnabled(), true);
        assert.equal(await dialog.getByRole('button', { name: 'Update now' }).count(), 0);
        assert.equal(run.installed(), 'old velmora\n');
        await shot(page, `update-failed-${scheme}`);
        await dialog.getByRole('button', { name: 'Close' }).click();
        await dialog.waitFor({ state: 'detached' });
      } finally {
        await browser.close();
      }
    }
    await run.stop();
  });

  test('without a package the download link opens in the browser', async () => {
    const link = 'https://downloads.example.org/velmora-1.2.0-linux.tar.gz';
    const server = await updateServer({
      channel: { version: '1.2.0', downloads: { 'linux-x86_64': { url: link } } },
      manifest: null,
    });
    const opened = join(work, 'opened.txt');
    const run = await start(server, { bin: { 'xdg-open': `#!/bin/sh\nprintf '%s' "$1" > '${opened}'\n` } });
    const browser = await openPage(chromium);
    try {
      const { page } = browser;
      await page.goto(run.core.url);
      const dialog = page.locator('.update-modal');
      await dialog.waitFor();
      assert.equal(
        await dialog.locator('.update-note').textContent(),
        'In-app install is not ready for this platform yet. Use Download update to get the installer.',
      );
      await dialog.getByRole('button', { name: 'Download update' }).click();
      await dialog.locator('.update-progress', { hasText: 'Download opened in your browser.' }).waitFor();
      assert.equal(readFileSync(opened, 'utf8'), link);
      assert.equal(await dialog.getByRole('button', { name: 'Later' }).isEnabled(), true);
    } finally {
      await browser.close();
      await run.stop();
    }
  });

  test('a check from the settings row with nothing newer says so; a failing one warns', async () => {
    const server = await updateServer({ channel: { version: '1.1.1' }, manifest: null });
    const run = await start(server);
    const browser = await openPage(chromium);
    try {
      const { page } = browser;
      await page.goto(run.core.url);
      await checkFromSettings(page);
      await page.locator('.toast-success', { hasText: 'You are on the latest version' }).waitFor();
      await server.close();
      await checkFromSettings(page);
      await page.locator('.toast-warning', { hasText: /^Update check failed/ }).waitFor();
      assert.equal(await page.locator('.update-modal').count(), 0);
    } finally {
      await browser.close();
      await run.stop();
    }
  });
});

describe('about dialog', () => {
  test('shows the running version and the maker, and closes every way', async () => {
    const server = await updateServer({ channel: {}, manifest: null });
    const run = await start(server);
    for (const scheme of ['light', 'dark']) {
      const browser = await openPage(chromium, { colorScheme: scheme });
      try {
        const { page, errors } = browser;
        await page.goto(run.core.url);
        await page.locator('.app[data-ready]').waitFor();
        await page.getByRole('button', { name: 'About' }).click();
        const dialog = page.locator('.about-modal');
        await dialog.locator('.about-version', { hasText: '1.1.1' }).waitFor();
        assert.equal(await dialog.locator('.dialog-title').textContent(), 'Velmora');
        const table = await dialog.locator('.about-table').first().innerText();
        assert.match(table, /Developer\s+tarnwick/);
        assert.match(table, /Licence\s+Proprietary/);
        // The application id waits behind "Details".
        assert.ok(!(await dialog.getByText('com.tarnwick.velmora').isVisible()));
        await dialog.getByText('Details', { exact: true }).click();
        assert.ok(await dialog.getByText('com.tarnwick.velmora').isVisible());
        const mail = dialog.locator('a[href^="mailto:"]');
        assert.match(await mail.getAttribute('href'), /^mailto:[^@]+@[^@]+$/);
        const site = dialog.locator('a[href^="https://"]');
        assert.equal(await site.textContent(), new URL(await site.getAttribute('href')).hostname.replace(/^www\./, ''));
        await shot(page, `about-${scheme}`);
        await page.keyboard.press('Escape');
        await dialog.waitFor({ state: 'detached' });
        await page.getByRole('button', { name: 'About' }).click();
        await dialog.getByRole('button', { name: 'Close', exact: true }).last().click();
        await dialog.waitFor({ state: 'detached' });
        assert.deepEqual(errors, []);
      } finally {
        await browser.close();
      }
    }
    await run.stop();
  });
});
