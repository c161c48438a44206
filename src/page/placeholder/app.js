// Stand-in page: talks to the core through the same channel as the real interface, in the
// desktop window (script message handler) and through the development server (HTTP).
(() => {
  'use strict';
  const token = new URLSearchParams(location.search).get('token') || '';
  const bridge = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.velmora;

  async function call(message) {
    const text = JSON.stringify(message);
    const answer = bridge
      ? await bridge.postMessage(text)
      : await (await fetch('/ipc', { method: 'POST', headers: { 'X-Velmora-Token': token }, body: text })).text();
    const parsed = JSON.parse(answer);
    if ('error' in parsed) throw new Error(parsed.error);
    return parsed.ok;
  }

  const show = (id, text) => { document.getElementById(id).textContent = text; };

  window.__VELMORA__ = {
    dispatch(message) {
      show('event', message.payload === null ? message.event : `${message.event}: ${JSON.stringify(message.payload)}`);
    },
  };
  if (!bridge && token) {
    const events = new EventSource(`/events?token=${encodeURIComponent(token)}`);
    events.onmessage = (e) => window.__VELMORA__.dispatch(JSON.parse(e.data));
  }

  const app = document.querySelector('.app');
  Promise.allSettled([
    call({ kind: 'shell', op: 'app.version' }).then((v) => show('version', v)),
    call({ kind: 'invoke', command: 'get_active_profile', args: {} }).then((p) => {
      const who = [p.name, p.email && `<${p.email}>`].filter(Boolean).join(' ');
      show('identity', who || 'no global git identity');
    }),
  ]).then((results) => {
    results.filter((r) => r.status === 'rejected').forEach((r) => show('event', `error: ${r.reason.message}`));
    app.dataset.ready = 'true';
  });
})();
