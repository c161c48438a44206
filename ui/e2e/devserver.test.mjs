// The development server's own rules, spoken to directly over HTTP.
import assert from 'node:assert/strict';
import http from 'node:http';
import { describe, test } from 'node:test';
import { startCore } from './support.mjs';

// node's fetch will not send a forged Host header; plain http.request will.
function request(origin, path, { method = 'GET', headers = {}, body } = {}) {
  const u = new URL(path, origin);
  return new Promise((resolve, reject) => {
    const req = http.request(
      { host: u.hostname, port: u.port, path: u.pathname + u.search, method, headers },
      (res) => {
        let text = '';
        res.setEncoding('utf8');
        res.on('data', (d) => (text += d));
        res.on('end', () => resolve({ status: res.statusCode, headers: res.headers, text }));
      },
    );
    req.on('error', reject);
    if (body !== undefined) req.write(body);
    req.end();
  });
}

const ipc = (core, message, headers = {}) =>
  request(core.origin, '/ipc', {
    method: 'POST',
    headers: { 'X-Velmora-Token': core.token, 'Content-Type': 'application/json', ...headers },
    body: JSON.stringify(message),
  });

describe('the development server', () => {
  test('serves the page with its policy, answers the page, refuses strangers', async () => {
    const core = await startCore();
    try {
      // Nothing is served without the token; the tokened load leaves a cookie for the rest.
      for (const path of ['/', '/index.html', '/theme-start.js', '/?token=0123'])
        assert.equal((await request(core.origin, path)).status, 403, path);
      const page = await request(core.origin, '/?token=' + core.token);
      assert.equal(page.status, 200);
      const cookie = page.headers['set-cookie']?.[0] ?? '';
      assert.match(cookie, /^velmora_token=[0-9a-f]{32}; Path=\/; HttpOnly; SameSite=Strict$/);
      const withCookie = { headers: { Cookie: 'other=1; ' + cookie.split(';')[0] } };
      assert.match(page.headers['content-type'], /^text\/html/);
      assert.match(page.headers['content-security-policy'], /script-src 'self'/);
      assert.match(page.text, /<title>Velmora<\/title>/);
      assert.match(page.text, /Loading Velmora…/);
      const script = /src="\.\/(assets\/[^"]+\.js)"/.exec(page.text)[1];
      const js = await request(core.origin, '/' + script, {
        headers: { ...withCookie.headers, 'Accept-Encoding': 'br, gzip' },
      });
      assert.match(js.headers['content-type'], /^text\/javascript/);
      assert.equal(js.headers['content-encoding'], undefined, 'assets travel uncompressed on loopback');
      assert.equal(Number(js.headers['content-length']), Buffer.byteLength(js.text));
      assert.match(js.text, /\S/);
      assert.equal((await request(core.origin, '/' + script)).status, 403);
      assert.equal((await request(core.origin, '/theme-start.js', withCookie)).status, 200);
      assert.equal((await request(core.origin, '/nothing-here.js', withCookie)).status, 404);
      const forged = { headers: { Cookie: 'velmora_token=' + '0'.repeat(32) } };
      assert.equal((await request(core.origin, '/theme-start.js', forged)).status, 403);

      const settings = await ipc(core, { kind: 'invoke', command: 'get_settings', args: {} }, {
        'Accept-Encoding': 'br, gzip',
      });
      assert.equal(settings.status, 200);
      assert.equal(settings.headers['content-encoding'], undefined, 'answers travel uncompressed on loopback');
      assert.equal(JSON.parse(settings.text).ok.theme, 'system');
      const version = await ipc(core, { kind: 'shell', op: 'app.version', args: {} });
      assert.deepEqual(JSON.parse(version.text), { ok: '1.1.1' });
      const hide = await ipc(core, { kind: 'shell', op: 'window.hide', args: {} });
      assert.match(JSON.parse(hide.text).error, /not allowed/);

      const port = new URL(core.origin).port;
      const refused = [
        ['no token', { 'X-Velmora-Token': '' }],
        ['a wrong token', { 'X-Velmora-Token': core.token.replace(/.$/, (c) => (c === '0' ? '1' : '0')) }],
        ['another host', { Host: `evil.example:${port}` }],
        ['another port', { Host: `127.0.0.1:${Number(port) + 1}` }],
        ['another origin', { Origin: 'http://evil.example' }],
      ];
      for (const [what, headers] of refused) {
        const r = await ipc(core, { kind: 'invoke', command: 'get_settings', args: {} }, headers);
        assert.equal(r.status, 403, what);
      }
      assert.equal((await request(core.origin, '/', { headers: { Host: 'evil.example' } })).status, 403);
      assert.equal((await request(core.origin, '/events')).status, 403);
      const fromLocalhost = await ipc(core, { kind: 'invoke', command: 'get_settings', args: {} }, {
        Host: `localhost:${port}`,
        Origin: `http://localhost:${port}`,
      });
      assert.equal(fromLocalhost.status, 200);

      // Without --test-controls the dialog queue does not exist.
      const dialog = await request(core.origin, '/test/dialog', {
        method: 'POST',
        headers: { 'X-Velmora-Token': core.token },
        body: '{"cancel":true}',
      });
      assert.equal(dialog.status, 404);
      const event = await request(core.origin, '/test/event', {
        method: 'POST',
        headers: { 'X-Velmora-Token': core.token },
        body: '{"event":"quick-switch"}',
      });
      assert.equal(event.status, 404);
    } finally {
      const { code } = await core.stop();
      assert.equal(code, 0, 'ends cleanly on SIGTERM');
    }
  });

  test('saving settings goes through the main thread and answers', async () => {
    const core = await startCore();
    try {
      const settings = {
        theme: 'dark',
        launchAtLogin: false,
        trayEnabled: true,
        runInBackground: true,
        globalShortcut: 'Control+Alt+G',
        showProfileInMenuBar: false,
      };
      const r = await ipc(core, { kind: 'invoke', command: 'save_settings', args: { settings } });
      const answer = JSON.parse(r.text);
      assert.equal(answer.ok?.settings?.theme, 'dark', r.text);
    } finally {
      await core.stop();
    }
  });

  test('with --test-controls the next native dialog answers what the test queued', async () => {
    const core = await startCore({ testControls: true });
    try {
      const queue = (body) =>
        request(core.origin, '/test/dialog', { method: 'POST', headers: { 'X-Velmora-Token': core.token }, body });
      assert.equal((await queue('{"answer":"/srv/chosen"}')).status, 200);
      assert.equal((await queue('{"cancel":true}')).status, 200);
      assert.equal((await queue('{"answer":7}')).status, 400);
      const noToken = await request(core.origin, '/test/dialog', { method: 'POST', body: '{"cancel":true}' });
      assert.equal(noToken.status, 403);

      const first = await ipc(core, { kind: 'invoke', command: 'select_directory', args: {} });
      assert.deepEqual(JSON.parse(first.text), { ok: '/srv/chosen' });
      const second = await ipc(core, { kind: 'invoke', command: 'select_directory', args: {} });
      assert.deepEqual(JSON.parse(second.text), { ok: null });
    } finally {
      await core.stop();
    }
  });
});
