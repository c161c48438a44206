// Every view in both themes checked with axe-core in Chromium at the window's smallest size:
// no serious or critical finding. Text over the window's atmosphere or a translucent panel is
// beyond axe (it reports it as "needs review"): its contrast is measured here against the
// page's own pixels behind it, with the text itself made invisible.
import assert from 'node:assert/strict';
import { createServer } from 'node:http';
import { mkdirSync, readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';
import { launchBrowser, openPage, profile, screenshots, startCore } from './support.mjs';

const axeSource = readFileSync(createRequire(import.meta.url).resolve('axe-core/axe.min.js'), 'utf8');

let chromium;
before(async () => {
  chromium = await launchBrowser();
  mkdirSync(screenshots, { recursive: true });
});
after(() => chromium?.close());

const stored = [
  profile('p-ada', 'Ada Lovelace', 'ada@example.com', { description: 'Personal projects' }),
  profile('p-work', 'Ada at Work', 'ada@engines.example', {
    description: 'Day job',
    directories: ['~/work'],
    editor: 'nano',
    pullRebase: true,
    sshKey: '~/.ssh/id_work',
    signingMode: 'ssh',
    signingKey: '~/.ssh/id_work.pub',
  }),
  profile('p-grace', 'Grace Hopper', 'grace@navy.example'),
  profile('p-linus', 'Linus', 'linus@kernel.example'),
];

// An update channel that offers nothing until `offer` is set.
async function updateChannel() {
  const state = { offer: false };
  const server = createServer((req, res) => {
    if (req.url === '/velmora/channel.json') {
      res.writeHead(200, { 'Content-Type': 'application/json' });
      const link = { 'linux-x86_64': { url: 'https://downloads.example.org/velmora-1.2.0.tar.gz' } };
      const notes = 'Faster lists.\nThe preview scrolls with the keyboard.';
      return res.end(JSON.stringify(state.offer ? { version: '1.2.0', notes, downloads: link } : { version: '1.1.1' }));
    }
    res.writeHead(204);
    res.end();
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  return {
    state,
    origin: `http://localhost:${server.address().port}`,
    close: () => new Promise((r) => {
      server.close(r);
      server.closeAllConnections();
    }),
  };
}

const settle = (page) => page.evaluate(() => document.fonts.ready).then(() => page.waitForTimeout(500));
const editor = (page) => page.getByRole('dialog', { name: 'Edit Profile' });
const editorTab = (name, prepare) => ({
  scope: '.form-popup',
  async open(page) {
    if (!(await editor(page).isVisible())) {
      await page.locator('.profile-row', { hasText: 'Ada at Work' }).getByRole('button', { name: 'Edit' }).click();
      await editor(page).waitFor();
    }
    await editor(page).getByRole('tab', { name }).click();
    await prepare?.(editor(page));
  },
  // The entry typed on the Folders tab is a change: closing asks first.
  close: name === 'Folders'
    ? (page) => page.keyboard.press('Escape').then(() => page.getByRole('button', { name: 'Discard' }).click())
    : null,
});

// Each view: how to open it, what axe looks at (a dialog alone: the page under its backdrop
// is not what anyone reads), and how to leave it.
const views = [
  ['main list', {
    scope: null,
    open: (page) => page.getByRole('button', { name: 'Show advanced settings' }).click(),
    close: (page) => page.getByRole('button', { name: 'Hide advanced settings' }).click(),
  }],
  ['main list, wide', {
    scope: null,
    async open(page) {
      await page.setViewportSize({ width: 1000, height: 700 });
      await page.getByRole('button', { name: 'Show advanced settings' }).click();
    },
    async close(page) {
      await page.getByRole('button', { name: 'Hide advanced settings' }).click();
      await page.setViewportSize({ width: 720, height: 520 });
    },
  }],
  ['preview', {
    scope: '.diff-modal',
    open: (page) => page.locator('.profile-row', { hasText: 'Ada at Work' }).getByRole('button', { name: 'Activate' }).click(),
    close: (page) => page.keyboard.press('Escape'),
  }],
  ['editor: Basic Info', editorTab('Basic Info', (d) => d.getByLabel('Email', { exact: true }).fill('not-an-address').then(() => d.getByRole('button', { name: 'Save' }).click()))],
  ['editor: Git Config', editorTab('Git Config')],
  ['editor: SSH & Signing', editorTab('SSH & Signing')],
  ['editor: Folders', editorTab('Folders', (d) => d.getByPlaceholder('~/work').fill('relative/path').then(() => d.getByRole('button', { name: 'Add', exact: true }).click()))],
  ['settings', {
    scope: '.settings-modal',
    open: (page) => page.getByRole('button', { name: 'Settings', exact: true }).click(),
    close: (page) => page.keyboard.press('Escape'),
  }],
  ['about', {
    scope: '.about-modal',
    async open(page) {
      await page.getByRole('button', { name: 'About', exact: true }).click();
      await page.locator('.about-version', { hasText: '1.1.1' }).waitFor();
    },
    close: (page) => page.keyboard.press('Escape'),
  }],
  ['update', {
    scope: '.update-modal',
    async open(page, { channel }) {
      channel.state.offer = true;
      await page.getByRole('button', { name: 'Settings', exact: true }).click();
      await page.getByRole('button', { name: 'Check for updates' }).click();
      await page.locator('.update-modal').waitFor();
      // The toast that says so would sit over the dialog's corner.
      await page.locator('.toast', { hasText: 'Update 1.2.0 available' }).getByRole('button').click();
    },
    async close(page, { channel }) {
      channel.state.offer = false;
      await page.getByRole('button', { name: 'Later' }).click();
      await page.keyboard.press('Escape');
    },
  }],
  ['quick switcher', {
    scope: '.quick-switch',
    open: (page, { core }) => core.emit('quick-switch'),
    close: (page) => page.keyboard.press('Escape'),
  }],
];

function runAxe(page, scope) {
  return page.evaluate(async (scope) => {
    const results = await window.axe.run(scope ? { include: [[scope]] } : document, {
      resultTypes: ['violations', 'incomplete'],
    });
    const brief = (r) => ({ id: r.id, impact: r.impact, nodes: r.nodes.map((n) => ({ target: n.target[0], summary: n.failureSummary, data: n.any[0]?.data })) });
    return { violations: results.violations.map(brief), incomplete: results.incomplete.map(brief) };
  }, scope);
}

// The contrast of each element's own text against the pixels really behind it: a screenshot
// with every text made transparent, read back through a canvas. Answers, per element, the
// contrast of its text against the mean of those pixels and against the worst tenth of them
// (the grain of the atmosphere makes single pixels meaningless).
async function measureContrast(page, targets) {
  const results = [];
  let pending = [...targets];
  const colours = await page.evaluate((targets) => Object.fromEntries(targets.map((t) => {
    const el = document.querySelector(t);
    let opacity = 1;
    for (let e = el; e; e = e.parentElement) opacity *= Number(getComputedStyle(e).opacity);
    const style = getComputedStyle(el);
    const size = parseFloat(style.fontSize);
    const bold = Number(style.fontWeight) >= 700;
    return [t, { color: style.color, opacity, large: size >= 24 || (bold && size >= 18.66) }];
  })), pending);
  const hide = await page.addStyleTag({
    content: `*, *::before, *::after, ::placeholder {
      color: transparent !important; -webkit-text-fill-color: transparent !important;
      text-shadow: none !important; caret-color: transparent !important; transition: none !important; }`,
  });
  try {
    for (let round = 0; pending.length > 0 && round < 8; round += 1) {
      // Bring the first element not fully in view into view; measure every one that then is.
      await page.evaluate((first) => {
        const el = document.querySelector(first);
        const r = el.getBoundingClientRect();
        if (r.top < 0 || r.bottom > innerHeight) el.scrollIntoView({ block: 'center' });
      }, pending[0]);
      await page.waitForTimeout(50);
      const png = (await page.screenshot()).toString('base64');
      const measured = await page.evaluate(async ({ png, pending, colours }) => {
        const bytes = Uint8Array.from(atob(png), (c) => c.charCodeAt(0));
        const image = await createImageBitmap(new Blob([bytes], { type: 'image/png' }));
        const canvas = new OffscreenCanvas(image.width, image.height);
        const ctx = canvas.getContext('2d');
        ctx.drawImage(image, 0, 0);
        const { data, width, height } = ctx.getImageData(0, 0, image.width, image.height);
        const lin = (c) => (c /= 255) <= 0.04045 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4;
        const lum = (r, g, b) => 0.2126 * lin(r) + 0.7152 * lin(g) + 0.0722 * lin(b);
        const ratio = (a, b) => (Math.max(a, b) + 0.05) / (Math.min(a, b) + 0.05);
        const out = [];
        for (const t of pending) {
          const el = document.querySelector(t);
          const rects = [];
          for (const node of el.childNodes) {
            if (node.nodeType !== Node.TEXT_NODE || !node.textContent.trim()) continue;
            const range = document.createRange();
            range.selectNodeContents(node);
            rects.push(...range.getClientRects());
          }
          if (rects.length === 0) rects.push(el.getBoundingClientRect());
          if (rects.some((r) => r.top < 0 || r.left < 0 || r.bottom > height || r.right > width)) continue;
          const [tr, tg, tb, ta = 1] = colours[t].color.match(/[\d.]+/g).map(Number);
          const alpha = ta * colours[t].opacity;
          const ratios = [];
          let sum = [0, 0, 0];
          for (const r of rects) {
            for (let y = Math.floor(r.top); y < Math.ceil(r.bottom); y += 1) {
              for (let x = Math.floor(r.left); x < Math.ceil(r.right); x += 1) {
                const i = (y * width + x) * 4;
                const [br, bg, bb] = [data[i], data[i + 1], data[i + 2]];
                sum = [sum[0] + br, sum[1] + bg, sum[2] + bb];
                // Text drawn with opacity over this pixel.
                const fg = [tr * alpha + br * (1 - alpha), tg * alpha + bg * (1 - alpha), tb * alpha + bb * (1 - alpha)];
                ratios.push(ratio(lum(...fg), lum(br, bg, bb)));
              }
            }
          }
          ratios.sort((a, b) => a - b);
          const n = ratios.length;
          const mean = sum.map((v) => v / n);
          const fgMean = [tr * alpha + mean[0] * (1 - alpha), tg * alpha + mean[1] * (1 - alpha), tb * alpha + mean[2] * (1 - alpha)];
          out.push({
            target: t,
            text: el.textContent.trim().slice(0, 40),
            color: colours[t].color,
            background: `rgb(${mean.map(Math.round).join(', ')})`,
            mean: ratio(lum(...fgMean), lum(...mean)),
            worstTenth: ratios[Math.floor(n / 10)],
            needed: colours[t].large ? 3 : 4.5,
          });
        }
        return out;
      }, { png, pending, colours });
      results.push(...measured);
      const done = new Set(measured.map((m) => m.target));
      pending = pending.filter((t) => !done.has(t));
    }
  } finally {
    await hide.evaluate((el) => el.remove());
  }
  assert.deepEqual(pending, [], 'every element measured');
  return results;
}

describe('accessibility', () => {
  let channel;
  before(async () => (channel = await updateChannel()));
  after(() => channel?.close());

  const table = [];
  after(() => {
    // The figures behind the verdict, one line per view and theme.
    console.log(['view | theme | serious/critical | measured by pixels | lowest (needed)', ...table].join('\n'));
  });

  for (const theme of ['light', 'dark']) {
    test(`every view has no serious or critical finding (${theme})`, async () => {
      const core = await startCore({
        git: { 'user.name': 'Ada Lovelace', 'user.email': 'ada@example.com', 'core.editor': 'vim' },
        data: { 'profiles.json': stored, 'settings.json': { theme } },
        testControls: true,
        env: { VELMORA_TEST_UPDATE_ORIGIN: channel.origin },
      });
      const browser = await openPage(chromium, { colorScheme: theme });
      try {
        const { page, errors } = browser;
        await page.setViewportSize({ width: 720, height: 520 });
        // Put in place by the browser, as the page's own policy allows no inline script.
        await page.addInitScript({ content: axeSource });
        await page.goto(core.url);
        await page.locator('.app[data-ready]').waitFor();
        const failures = [];
        for (const [name, view] of views) {
          await view.open(page, { core, channel });
          await settle(page);
          const { width, height } = page.viewportSize();
          await page.screenshot({ path: join(screenshots, `a11y-${name.replace(/[^\w]+/g, '-')}-${theme}-${width}x${height}.png`) });
          const { violations, incomplete } = await runAxe(page, view.scope);
          const serious = violations.filter((v) => v.impact === 'serious' || v.impact === 'critical');
          for (const v of serious) failures.push(`${name}: ${v.id} at ${v.nodes.map((n) => n.target).join(', ')}`);
          const unsure = incomplete.find((r) => r.id === 'color-contrast')?.nodes.map((n) => n.target) ?? [];
          const measured = await measureContrast(page, unsure);
          for (const m of measured) {
            if (m.mean < m.needed || m.worstTenth < m.needed)
              failures.push(`${name}: "${m.text}" (${m.target}) ${m.color} on ${m.background}: ${m.mean.toFixed(2)}, worst tenth ${m.worstTenth.toFixed(2)}, needs ${m.needed}`);
          }
          const lowest = measured.reduce((low, m) => (m.worstTenth < low.worstTenth ? m : low), { worstTenth: Infinity });
          table.push(`${name} | ${theme} | ${serious.length} | ${measured.length} | ${
            measured.length ? `${lowest.worstTenth.toFixed(2)} (${lowest.needed}) "${lowest.text}"` : '-'}`);
          await view.close?.(page, { core, channel });
          await page.waitForTimeout(300);
        }
        assert.deepEqual(failures, []);
        assert.deepEqual(errors, []);
      } finally {
        await browser.close();
        await core.stop();
      }
    });
  }
});
