// The main window with 500 profiles, in Chromium through the development server, against
// its floor measured in the same run: a static page holding the same 500 rows with the same
// stylesheet and no script (the page's own DOM once it has drawn the list, scripts removed).
//
//   VELMORA_EXE=build/rel/velmora node bench/ui_list_bench.mjs [runs]   (default 15)
//
// Reported, as medians:
// - navigation to the full list painted (page and floor);
// - a keystroke in the search field to the updated list painted: one that narrows the list
//   to about a fifth and one that widens it back to all 500 (floor: a keystroke in the
//   static page's search field to its next paint), and the script's share of it;
// - a click on "New profile" to the editor's first painted frame and to the end of its rise
//   (floor: a click in the static page to its next paint);
// - the core's "quick-switch" event (from its arrival in the page) to the quick switcher's
//   filter field focused and painted, and a keystroke in that filter to the updated list
//   painted, narrowing and widening (floor: the static page's keystroke, as above).
// "Painted" is the end of the frame that shows the change: a message posted from the
// animation-frame callback after the change runs once that frame has been produced.
import { loadavg } from 'node:os';
import { launchBrowser, startCore } from '../ui/e2e/support.mjs';

const runs = Math.max(3, Number(process.argv[2]) || 15);
const COUNT = 500;

const profiles = Array.from({ length: COUNT }, (_, i) => {
  const n = String(i).padStart(3, '0');
  return {
    id: `bench-${n}`,
    name: `Person ${n}`,
    email: `person${n}@example.com`,
    ...(i % 3 === 0 ? { description: `Team ${i % 17} — project ${n}` } : {}),
    ...(i % 5 === 0 ? { directories: [`~/work/p${n}`, `/srv/repos/p${n}`] } : {}),
  };
});

// Installed before any page script: times the first frame that shows COUNT rows.
function watchList(count) {
  const painted = (resolve) =>
    requestAnimationFrame(() => {
      const channel = new MessageChannel();
      channel.port1.onmessage = () => resolve(performance.now());
      channel.port2.postMessage(0);
    });
  window.__listPainted = new Promise((resolve) => {
    const seen = () => document.querySelectorAll('.profile-row').length >= count;
    const observer = new MutationObserver(() => {
      if (!seen()) return;
      observer.disconnect();
      painted(resolve);
    });
    observer.observe(document, { childList: true, subtree: true });
  });
  window.__nextPaint = () => new Promise(painted);
  // When the last event from the core reached the page, before any listener ran.
  const Native = window.EventSource;
  if (Native) {
    window.EventSource = class extends Native {
      set onmessage(handler) {
        super.onmessage = (e) => {
          window.__eventAt = performance.now();
          handler(e);
        };
      }
      get onmessage() {
        return super.onmessage;
      }
    };
  }
}

// Where a keystroke is measured: the main list's search, or the quick switcher's filter.
const MAIN_LIST = { field: '.search-input', item: '.profile-row:not([hidden])', root: '.panel-profiles' };
const SWITCHER = { field: '.qs-filter', item: '.qs-entry:not([hidden])', root: '.quick-switch' };

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  const m = s.length >> 1;
  return s.length % 2 ? s[m] : (s[m - 1] + s[m]) / 2;
};

async function navigation(context, url) {
  const page = await context.newPage();
  await page.addInitScript(watchList, COUNT);
  await page.goto(url, { waitUntil: 'commit' });
  const ms = await page.evaluate(() => window.__listPainted);
  return { page, ms };
}

// Key press to the frame that shows the list as the field now filters it. `rows` is the
// number of rows expected afterwards (null: nothing changes, the floor).
function keystroke(page, key, rows, where = MAIN_LIST) {
  return page.evaluate(
    async ([key, rows, where]) => {
      const field = document.querySelector(where.field);
      field.focus();
      let pressed = 0;
      let changed = 0;
      const done = new Promise((resolve) => {
        field.addEventListener('keydown', (e) => (pressed = e.timeStamp), { once: true, capture: true });
        const settle = () => window.__nextPaint().then(resolve);
        if (rows === null) {
          field.addEventListener('input', settle, { once: true });
          return;
        }
        const observer = new MutationObserver(() => {
          if (document.querySelectorAll(where.item).length !== rows) return;
          changed = performance.now();
          observer.disconnect();
          settle();
        });
        observer.observe(document.querySelector(where.root), { childList: true, subtree: true, attributes: true });
        setTimeout(() => resolve(NaN), 10_000);
      });
      window.__press(key);
      const paintedAt = await done;
      if (Number.isNaN(paintedAt)) throw new Error(`the list never showed ${rows} rows`);
      return { total: paintedAt - pressed, script: changed ? changed - pressed : 0 };
    },
    [key, rows, where],
  );
}

// The core's event to the filter field focused, and to the frame that shows it.
async function quickSwitchOpens(page, core) {
  await page.evaluate(() => {
    window.__qsOpened = new Promise((resolve) => {
      const focused = (e) => {
        if (!e.target.classList?.contains('qs-filter')) return;
        document.removeEventListener('focusin', focused, true);
        const at = performance.now();
        window.__nextPaint().then((painted) => resolve({ focus: at - window.__eventAt, painted: painted - window.__eventAt }));
      };
      document.addEventListener('focusin', focused, true);
    });
  });
  await core.emit('quick-switch');
  return page.evaluate(() => window.__qsOpened);
}

async function main() {
  // On a shared machine the figures follow its load; it is printed beside them.
  const loadBefore = loadavg()[0];
  const active = profiles[0];
  const core = await startCore({
    git: { 'user.name': active.name, 'user.email': active.email },
    data: { 'profiles.json': profiles },
    testControls: true,
    // A release build checks the real update server: a closed port on loopback answers it.
    env: { https_proxy: 'http://127.0.0.1:9', http_proxy: 'http://127.0.0.1:9' },
  });
  const browser = await launchBrowser();
  try {
    const context = await browser.newContext({ viewport: { width: 1000, height: 800 } });
    // Key presses come from the test driver; the page only says when to send them.
    await context.exposeBinding('__press', ({ page }, key) => void page.keyboard.press(key));

    // The floor: the page's own DOM once the list is drawn, without its scripts.
    const first = await navigation(context, core.url);
    await first.page.waitForTimeout(800);
    const html = await first.page.evaluate(() => {
      const copy = document.documentElement.cloneNode(true);
      for (const s of copy.querySelectorAll('script')) s.remove();
      for (const v of copy.querySelectorAll('.veil, .toast-stack')) v.remove();
      copy.querySelector('.search-input')?.setAttribute('value', '');
      return '<!doctype html>\n' + copy.outerHTML;
    });
    await first.page.close();
    const floorUrl = `${core.origin}/floor.html`;
    await context.route(floorUrl, (route) => route.fulfill({ status: 200, contentType: 'text/html', body: html }));

    const nav = { page: [], floor: [] };
    const keys = { narrow: [], narrowScript: [], widen: [], widenScript: [], floor: [] };
    const editor = { frame: [], risen: [], floor: [] };
    const qs = { focus: [], painted: [], narrow: [], narrowScript: [], widen: [], widenScript: [] };
    const matching = (digit) => profiles.filter((p) => [p.name, p.email, p.description ?? ''].some((t) => t.includes(digit))).length;
    const fifths = matching('5');
    const narrowed = profiles.filter((p) => [p.name, p.email, p.description ?? ''].some((t) => t.includes('7'))).length;

    for (let i = 0; i < runs; i += 1) {
      // Side by side: the floor and the page alternate, in a different order every run.
      const order = i % 2 ? ['floor', 'page'] : ['page', 'floor'];
      for (const which of order) {
        const { page, ms } = await navigation(context, which === 'page' ? core.url : floorUrl);
        nav[which].push(ms);
        await page.waitForTimeout(700); // the rows' rise is over
        // The first key a page receives also wakes the browser's text input; that is not
        // what is measured here, so each page gets one (and its list is restored) first.
        if (which === 'floor') {
          await keystroke(page, '5', null);
          keys.floor.push((await keystroke(page, '7', null)).total);
          const click = await page.evaluate(async () => {
            const button = document.querySelector('.btn-new');
            let at = 0;
            document.addEventListener('click', (e) => (at = e.timeStamp), { once: true, capture: true });
            button.removeAttribute('disabled');
            button.click();
            return (await window.__nextPaint()) - at;
          });
          editor.floor.push(click);
        } else {
          await keystroke(page, '5', fifths);
          await keystroke(page, 'Backspace', COUNT);
          const narrow = await keystroke(page, '7', narrowed);
          const widen = await keystroke(page, 'Backspace', COUNT);
          keys.narrow.push(narrow.total);
          keys.narrowScript.push(narrow.script);
          keys.widen.push(widen.total);
          keys.widenScript.push(widen.script);
          const opened = await quickSwitchOpens(page, core);
          qs.focus.push(opened.focus);
          qs.painted.push(opened.painted);
          // The first profile is the active one and stays listed: every row has a button.
          await keystroke(page, '5', fifths, SWITCHER);
          await keystroke(page, 'Backspace', COUNT, SWITCHER);
          const qsNarrow = await keystroke(page, '7', narrowed, SWITCHER);
          const qsWiden = await keystroke(page, 'Backspace', COUNT, SWITCHER);
          qs.narrow.push(qsNarrow.total);
          qs.narrowScript.push(qsNarrow.script);
          qs.widen.push(qsWiden.total);
          qs.widenScript.push(qsWiden.script);
          await page.keyboard.press('Escape');
          const shown = await page.evaluate(async () => {
            let at = 0;
            document.addEventListener('click', (e) => (at = e.timeStamp), { once: true, capture: true });
            const shown = new Promise((resolve) => {
              const observer = new MutationObserver(() => {
                const box = document.querySelector('.form-popup');
                if (!box) return;
                observer.disconnect();
                const risen = new Promise((r) => box.addEventListener('animationend', () => r(performance.now()), { once: true }));
                window.__nextPaint().then((frame) => risen.then((end) => resolve({ frame, end })));
              });
              observer.observe(document.body, { childList: true, subtree: true });
            });
            document.querySelector('.btn-new').click();
            const { frame, end } = await shown;
            return { frame: frame - at, risen: end - at };
          });
          editor.frame.push(shown.frame);
          editor.risen.push(shown.risen);
        }
        await page.close();
      }
    }

    const row = (label, value, floor, target) => {
      const ratio = floor ? (value / floor).toFixed(2) + '×' : '';
      console.log(`${label.padEnd(44)} ${value.toFixed(1).padStart(8)} ${floor ? floor.toFixed(1).padStart(9) : ''.padStart(9)} ${ratio.padStart(7)}  ${target}`);
    };
    const load = `load average ${loadBefore.toFixed(1)} before, ${loadavg()[0].toFixed(1)} after`;
    console.log(`\n${COUNT} profiles, ${runs} runs each, medians in ms (Chromium ${browser.version()}; ${load})\n`);
    console.log(`${'measure'.padEnd(44)} ${'page'.padStart(8)} ${'floor'.padStart(9)} ${'ratio'.padStart(7)}  target`);
    const navPage = median(nav.page);
    const navFloor = median(nav.floor);
    row('navigation → full list painted', navPage, navFloor, `≤ 1.3× floor: ${navPage <= 1.3 * navFloor ? 'met' : 'MISSED'}`);
    const keyFloor = median(keys.floor);
    for (const [label, total, script, rows] of [
      ['keystroke narrowing', keys.narrow, keys.narrowScript, `${COUNT} → ${narrowed} rows`],
      ['keystroke widening', keys.widen, keys.widenScript, `${narrowed} → ${COUNT} rows`],
    ]) {
      const t = median(total);
      row(`${label} → list painted (${rows})`, t, keyFloor, `≤ 16 ms: ${t <= 16 ? 'met' : 'MISSED'}`);
      row(`  of which script until the list changed`, median(script), 0, '');
    }
    const editorFloor = median(editor.floor);
    row('"New profile" → editor first frame', median(editor.frame), editorFloor, '');
    const risen = median(editor.risen);
    row('"New profile" → editor risen (0.28 s rise)', risen, 0, `≤ 16 + 280 ms: ${risen <= 296 ? 'met' : 'MISSED'}`);
    const qsFocus = median(qs.focus);
    const qsPainted = median(qs.painted);
    row('"quick-switch" event → filter focused', qsFocus, 0, `≤ 50 ms: ${qsFocus <= 50 ? 'met' : 'MISSED'}`);
    row('"quick-switch" event → filter focused, painted', qsPainted, 0, `≤ 50 ms: ${qsPainted <= 50 ? 'met' : 'MISSED'}`);
    for (const [label, total, script, rows] of [
      ['filter keystroke narrowing', qs.narrow, qs.narrowScript, `${COUNT} → ${narrowed}`],
      ['filter keystroke widening', qs.widen, qs.widenScript, `${narrowed} → ${COUNT}`],
    ]) {
      const t = median(total);
      row(`${label} → list painted (${rows})`, t, keyFloor, `≤ 16 ms: ${t <= 16 ? 'met' : 'MISSED'}`);
      row(`  of which script until the list changed`, median(script), 0, '');
    }
  } finally {
    await browser.close();
    await core.stop();
  }
}

await main();
