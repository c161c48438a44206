// The main window with 500 profiles, in Chromium through the development server, against
// floors measured in the same run, in alternated rounds. The floors are static copies of the
// page's own DOM (scripts removed) with the same 500 rows and stylesheet, and a dozen lines
// of plain script: one copied once the list is drawn, one copied with the quick switcher
// open. Their script hides and shows the same rows by the same match as the page (a
// case-insensitive substring of name, e-mail or description), and a click on "New profile"
// inserts a dialog box with a handful of fields, in the page's own dialog classes.
//
//   VELMORA_EXE=build/rel/velmora node bench/ui_list_bench.mjs [runs]   (default 15)
//
// Reported, as medians of the rounds, with page / floor and the median of the ratios taken
// within each round:
// - navigation to the first screenful of rows painted (what a person sees first: rows down
//   to the window's bottom edge, nothing veiling them), and to the full list painted;
// - a keystroke in the search field to the updated list painted: one that narrows the list
//   to about a fifth and one that widens it back to all 500, and the script's share of it;
// - a click on "New profile" to the editor's first painted frame, and to the end of its rise;
// - the core's "quick-switch" event (from its arrival in the page) to the quick switcher's
//   filter field focused and painted, and a keystroke in that filter to the updated list
//   painted, narrowing and widening.
// "Painted" is the end of the frame that shows the change: a user-blocking task posted from
// the animation-frame callback after the change runs once that frame has been produced,
// ahead of the tasks the page queued for after it (a plain message would wait behind them).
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

// Installed before any page script: times the first frame that shows a screenful of rows,
// and the first that shows COUNT rows.
function watchList(count) {
  const painted = (resolve) =>
    requestAnimationFrame(() => scheduler.postTask(() => resolve(performance.now()), { priority: 'user-blocking' }));
  // Checked in each frame's own callback, where the frame lays the page out anyway: a row
  // reaching the bottom edge (or every row there is), and no veil over them.
  window.__screenPainted = new Promise((resolve) => {
    const check = () => {
      const rows = document.getElementsByClassName('profile-row');
      const n = rows.length;
      const full = n >= count || (n > 0 && rows[n - 1].getBoundingClientRect().top >= innerHeight);
      if (full && !document.querySelector('.veil')) {
        scheduler.postTask(() => resolve(performance.now()), { priority: 'user-blocking' });
        return;
      }
      requestAnimationFrame(check);
    };
    requestAnimationFrame(check);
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

// The floors' whole script. `haystacks` pairs each profile's id with its name, e-mail and
// description, lowercased, one per line (no typed text holds a line break).
function floorScript(haystacks) {
  const hay = new Map(haystacks);
  for (const [field, item] of [['.search-input', '.profile-row'], ['.qs-filter', '.qs-entry']]) {
    const input = document.querySelector(field);
    const rows = [...document.querySelectorAll(item)];
    input?.addEventListener('input', () => {
      const needle = input.value.trim().toLowerCase();
      for (const row of rows) row.hidden = needle !== '' && !hay.get(row.dataset.id).includes(needle);
    });
  }
  const field = (id, label) =>
    `<div class="field"><label class="field-label" for="${id}">${label}</label><input id="${id}" class="input"></div>`;
  document.querySelector('.btn-new').addEventListener('click', () => {
    document.querySelector('.app').insertAdjacentHTML(
      'beforeend',
      `<div class="backdrop layer-editor"><div class="dialog-box form-popup" role="dialog" aria-modal="true">` +
        `<form class="profile-form"><div class="form-head"><h2 class="dialog-title">Add New Profile</h2></div>` +
        `<div class="tab-stack"><div class="tab-panel">${field('f-name', 'Name')}${field('f-email', 'Email')}` +
        `${field('f-desc', 'Description')}${field('f-branch', 'Default Branch Name')}${field('f-key', 'Signing Key')}</div></div>` +
        `<div class="form-foot"><div class="dialog-actions"><button type="button" class="btn btn-secondary">Cancel</button>` +
        `<button class="btn btn-primary">Save</button></div></div></form></div></div>`,
    );
    document.getElementById('f-name').focus();
  });
}

// The page's DOM as it stands, without its scripts, and with the floor's script.
function snapshot(page) {
  const haystacks = profiles.map((p) => [p.id, `${p.name}\n${p.email}\n${p.description ?? ''}`.toLowerCase()]);
  return page.evaluate((script) => {
    const copy = document.documentElement.cloneNode(true);
    for (const s of copy.querySelectorAll('script')) s.remove();
    for (const v of copy.querySelectorAll('.veil, .toast-stack')) v.remove();
    copy.querySelector('.search-input')?.setAttribute('value', '');
    const own = document.createElement('script');
    own.textContent = script;
    copy.querySelector('body').append(own);
    return '<!doctype html>\n' + copy.outerHTML;
  }, `(${floorScript})(${JSON.stringify(haystacks)});`);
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
  const [screen, ms] = await page.evaluate(() => Promise.all([window.__screenPainted, window.__listPainted]));
  return { page, ms, screen };
}

// Key press to the frame that shows the list as the field now filters it, `rows` long.
function keystroke(page, key, rows, where) {
  return page.evaluate(
    async ([key, rows, where]) => {
      const field = document.querySelector(where.field);
      field.focus();
      let pressed = 0;
      let changed = 0;
      const done = new Promise((resolve) => {
        field.addEventListener('keydown', (e) => (pressed = e.timeStamp), { once: true, capture: true });
        const observer = new MutationObserver(() => {
          if (document.querySelectorAll(where.item).length !== rows) return;
          changed = performance.now();
          observer.disconnect();
          window.__nextPaint().then(resolve);
        });
        observer.observe(document.querySelector(where.root), { childList: true, subtree: true, attributes: true });
        setTimeout(() => resolve(NaN), 10_000);
      });
      window.__press(key);
      const paintedAt = await done;
      if (Number.isNaN(paintedAt)) throw new Error(`the list never showed ${rows} rows`);
      return { total: paintedAt - pressed, script: changed - pressed };
    },
    [key, rows, where],
  );
}

// The same keys in every page: the first key a page receives also wakes the browser's text
// input, which is not what is measured, so each page gets one (and its list back) first.
async function keystrokes(page, where, into) {
  await keystroke(page, '5', fifths, where);
  await keystroke(page, 'Backspace', COUNT, where);
  const narrow = await keystroke(page, '7', sevens, where);
  const widen = await keystroke(page, 'Backspace', COUNT, where);
  into.narrow.push(narrow.total);
  into.narrowScript.push(narrow.script);
  into.widen.push(widen.total);
  into.widenScript.push(widen.script);
}

// A click on "New profile" to the first frame that shows the dialog box, and to the end of
// its rise.
function editorOpens(page) {
  return page.evaluate(async () => {
    let at = 0;
    document.addEventListener('click', (e) => (at = e.timeStamp), { once: true, capture: true });
    const shown = new Promise((resolve) => {
      const observer = new MutationObserver(() => {
        const box = document.querySelector('.form-popup');
        if (!box) return;
        observer.disconnect();
        const risen = new Promise((r) =>
          box.addEventListener('animationend', (e) => e.target === box && r(performance.now())),
        );
        window.__nextPaint().then((frame) => risen.then((end) => resolve({ frame, end })));
      });
      observer.observe(document.body, { childList: true, subtree: true });
    });
    document.querySelector('.btn-new').click();
    const { frame, end } = await shown;
    return { frame: frame - at, risen: end - at };
  });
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

const matching = (digit) =>
  profiles.filter((p) => [p.name, p.email, p.description ?? ''].some((t) => t.includes(digit))).length;
const fifths = matching('5');
const sevens = matching('7');

const series = () => ({ narrow: [], narrowScript: [], widen: [], widenScript: [] });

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
    // Key presses come from the test driver; the page only says when to send them. A page
    // may be closed before the driver has heard the press through.
    await context.exposeBinding('__press', ({ page }, key) => void page.keyboard.press(key).catch(() => {}));

    // The floors: the page's own DOM once the list is drawn, then with the switcher open.
    const first = await navigation(context, core.url);
    await first.page.waitForTimeout(800);
    const listHtml = await snapshot(first.page);
    await quickSwitchOpens(first.page, core);
    await first.page.waitForTimeout(500);
    const switcherHtml = await snapshot(first.page);
    await first.page.close();
    const floors = { floor: `${core.origin}/floor.html`, floorQs: `${core.origin}/floor-switcher.html` };
    for (const [url, body] of [[floors.floor, listHtml], [floors.floorQs, switcherHtml]])
      await context.route(url, (route) => route.fulfill({ status: 200, contentType: 'text/html', body }));

    const nav = { page: [], floor: [] };
    const screen = { page: [], floor: [] };
    const keys = { page: series(), floor: series() };
    const qsKeys = { page: series(), floor: series() };
    const editor = { page: { frame: [], risen: [] }, floor: { frame: [], risen: [] } };
    const qs = { focus: [], painted: [] };

    for (let i = 0; i < runs; i += 1) {
      // Side by side: the floors and the page take turns, in a different order every round.
      const turns = ['page', 'floor', 'floorQs'];
      const order = [...turns.slice(i % 3), ...turns.slice(0, i % 3)];
      if (i % 2) order.reverse();
      for (const which of order) {
        const { page, ms, screen: firstScreen } = await navigation(context, which === 'page' ? core.url : floors[which]);
        await page.waitForTimeout(700); // the rows' rise is over
        if (which === 'floorQs') {
          await keystrokes(page, SWITCHER, qsKeys.floor);
        } else {
          const side = which === 'page' ? 'page' : 'floor';
          nav[side].push(ms);
          screen[side].push(firstScreen);
          await keystrokes(page, MAIN_LIST, keys[side]);
          // The rows shown again rise again: the switcher's and the editor's frames are not
          // to carry their animation, which no floor has.
          await page.waitForTimeout(700);
          if (which === 'page') {
            const opened = await quickSwitchOpens(page, core);
            qs.focus.push(opened.focus);
            qs.painted.push(opened.painted);
            await keystrokes(page, SWITCHER, qsKeys.page);
            await page.keyboard.press('Escape');
            await page.waitForTimeout(300); // the switcher has gone
          }
          const shown = await editorOpens(page);
          editor[side].frame.push(shown.frame);
          editor[side].risen.push(shown.risen);
        }
        await page.close();
      }
    }

    // Page and floor series are paired by round. The target is judged on the ratio of the
    // medians; the median of the ratios within each round is shown beside it, as it shrugs
    // off a burst of load on this shared machine that hit one side more than the other.
    const verdicts = [];
    const row = (label, page, floor = [], limit = 0) => {
      const [value, base] = [median(page), floor.length ? median(floor) : 0];
      const ratio = base ? value / base : 0;
      const perRound = base ? median(page.map((v, i) => v / floor[i])) : 0;
      let target = '';
      if (limit) {
        const met = ratio <= limit;
        target = `≤ ${limit}× floor: ${met ? 'met' : 'MISSED'}`;
        verdicts.push(met);
      }
      const x = (r) => (r ? r.toFixed(2) + '×' : '');
      const cells = [value.toFixed(1).padStart(8), base ? base.toFixed(1).padStart(9) : ''.padStart(9), x(ratio).padStart(7), x(perRound).padStart(9)];
      console.log(`${label.padEnd(46)} ${cells.join(' ')}  ${target}`);
    };
    const load = `load average ${loadBefore.toFixed(1)} before, ${loadavg()[0].toFixed(1)} after`;
    console.log(`\n${COUNT} profiles, ${runs} rounds, medians in ms (Chromium ${browser.version()}; ${load})\n`);
    console.log(`${'measure'.padEnd(46)} ${'page'.padStart(8)} ${'floor'.padStart(9)} ${'ratio'.padStart(7)} ${'per round'.padStart(9)}  target`);
    row('navigation → first screenful painted', screen.page, screen.floor, 1.3);
    row('navigation → full list painted', nav.page, nav.floor, 1.3);
    const typed = (title, s) => {
      for (const [label, total, script, rows] of [
        ['narrowing', 'narrow', 'narrowScript', `${COUNT} → ${sevens}`],
        ['widening', 'widen', 'widenScript', `${sevens} → ${COUNT}`],
      ]) {
        row(`${title} ${label} (${rows} rows)`, s.page[total], s.floor[total], 1.5);
        row('  of which script until the list changed', s.page[script], s.floor[script]);
      }
    };
    typed('search keystroke', keys);
    row('"New profile" → editor first frame', editor.page.frame, editor.floor.frame, 1.5);
    row('"New profile" → editor risen', editor.page.risen, editor.floor.risen);
    row('"quick-switch" event → filter focused', qs.focus);
    row('"quick-switch" event → filter focused, painted', qs.painted);
    typed('switcher keystroke', qsKeys);
    console.log(`\n${verdicts.filter(Boolean).length} of ${verdicts.length} targets met`);
  } finally {
    await browser.close();
    await core.stop();
  }
}

await main();
