// What the page costs: its JS and CSS gzipped, and the font files Chromium actually
// fetches for the first screen. Reads the built bundle (dist/, or VELMORA_UI_OUT).
//   npm run build && npm run size
import { createReadStream, existsSync, mkdtempSync, readdirSync, readFileSync, rmSync, statSync } from 'node:fs';
import { createServer } from 'node:http';
import { tmpdir } from 'node:os';
import { dirname, extname, join, normalize, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { gzipSync } from 'node:zlib';

const root = resolve(dirname(fileURLToPath(import.meta.url)), '..');
const dist = resolve(process.env.VELMORA_UI_OUT || join(root, 'dist'));
const TARGET_KB = 60;
if (!existsSync(join(dist, 'index.html'))) {
  console.error(`no bundle in ${dist}: run npm run build first`);
  process.exit(1);
}

const kb = (n) => (n / 1024).toFixed(1).padStart(7) + ' KB';
const files = (dir) =>
  readdirSync(dir, { recursive: true })
    .map(String)
    .filter((f) => statSync(join(dir, f)).isFile());
const gz = (file) => gzipSync(readFileSync(join(dist, file)), { level: 9 }).length;

const code = files(dist).filter((f) => /\.(js|css)$/.test(f));
let codeTotal = 0;
console.log('Page code (gzip -9):');
for (const f of code) {
  const size = gz(f);
  codeTotal += size;
  console.log(`  ${kb(size)}  ${f}`);
}
console.log(`  ${kb(codeTotal)}  JS + CSS in all (target under ${TARGET_KB} KB)${codeTotal > TARGET_KB * 1024 ? '  OVER TARGET' : ''}`);
console.log(`  ${kb(gz('index.html'))}  index.html`);

const fonts = files(dist).filter((f) => f.endsWith('.woff2'));
const fontBytes = fonts.reduce((n, f) => n + statSync(join(dist, f)).size, 0);
console.log(`\nFonts embedded: ${fonts.length} files, ${kb(fontBytes).trim()}`);

// The first screen, in Chromium, with a stand-in core answering from memory.
const mime = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.svg': 'image/svg+xml', '.woff2': 'font/woff2' };
const server = createServer((req, res) => {
  const path = normalize(decodeURIComponent(new URL(req.url, 'http://x').pathname)).replace(/^\/+/, '') || 'index.html';
  const file = join(dist, path);
  if (!file.startsWith(dist) || !existsSync(file)) return res.writeHead(404).end();
  res.writeHead(200, { 'Content-Type': mime[extname(file)] ?? 'application/octet-stream' });
  createReadStream(file).pipe(res);
});
await new Promise((r) => server.listen(0, '127.0.0.1', r));
const origin = `http://127.0.0.1:${server.address().port}`;

const { chromium } = await import('playwright-core');
const profileDir = mkdtempSync(join(tmpdir(), 'velmora-size-'));
const context = await chromium.launchPersistentContext(profileDir, {
  executablePath: '/usr/bin/chromium',
  headless: true,
  chromiumSandbox: false,
  viewport: { width: 1000, height: 800 },
  args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
    '--disable-background-networking', '--disable-component-update', '--disable-sync'],
});
try {
  await context.addInitScript(() => {
    const profiles = [
      { id: 'a', name: 'Ada Lovelace', email: 'ada@example.com', description: 'Work' },
      { id: 'b', name: 'Ada L.', email: 'ada@users.noreply.example.org' },
    ];
    const answers = {
      get_settings: { theme: 'system', launchAtLogin: false, trayEnabled: true, runInBackground: true,
        globalShortcut: 'Ctrl+Alt+Shift+G', showProfileInMenuBar: false },
      get_profiles: profiles,
      get_active_profile: { name: 'Ada Lovelace', email: 'ada@example.com', matchedProfileId: 'a' },
    };
    window.webkit = { messageHandlers: { velmora: { postMessage: async (text) => {
      const m = JSON.parse(text);
      return JSON.stringify({ ok: m.kind === 'invoke' ? answers[m.command] ?? null : null });
    } } } };
  });
  const page = context.pages()[0] ?? (await context.newPage());
  const loaded = [];
  page.on('response', async (r) => {
    if (r.url().endsWith('.woff2')) loaded.push({ name: r.url().split('/').pop(), size: (await r.body()).length });
  });
  await page.goto(origin + '/');
  await page.locator('.panel-profiles').waitFor();
  await page.evaluate(() => document.fonts.ready);
  await page.waitForLoadState('networkidle');
  let total = 0;
  console.log('\nFonts fetched for the first screen:');
  for (const f of loaded) {
    total += f.size;
    console.log(`  ${kb(f.size)}  ${f.name}`);
  }
  console.log(`  ${kb(total)}  in all (${loaded.length} files; woff2 is compressed already)`);
} finally {
  await context.close();
  server.close();
  rmSync(profileDir, { recursive: true, force: true });
}
