// The page's only way to the core: commands and shell operations out, events in.
// In the desktop window messages go through the web view's "velmora" handler and events
// arrive as window.__VELMORA__.dispatch(...); in a browser they go to the development
// server (POST /ipc, GET /events) with the token from the page's address.

export type Appearance = 'light' | 'dark' | 'system';
export type EventHandler = (payload: unknown) => void;

interface EventMessage {
  event: string;
  payload: unknown;
}

interface DesktopHandler {
  postMessage(message: string): Promise<unknown>;
}

declare global {
  interface Window {
    webkit?: { messageHandlers?: { velmora?: DesktopHandler } };
    __VELMORA__?: { dispatch(message: EventMessage): void };
  }
}

// What the channel needs from its surroundings; the real window in the page, fakes in tests.
export interface ChannelHost {
  window: Window;
  fetch: typeof fetch;
  EventSource?: typeof EventSource;
}

// What the application was built as: its version, update channel and maker.
export interface BuildInfo {
  version: string;
  channelUrl: string;
  contactEmail: string;
  website: string;
  technology: string;
}

// An answer already in hand: its value, or the error text.
export type Settled<T> = { ok: T } | { error: string };

export interface Channel {
  readonly transport: 'desktop' | 'dev-server';
  // Resolves with the command's result; rejects with the error text.
  invoke<T = unknown>(command: string, args?: Record<string, unknown>): Promise<T>;
  // The answer the core wrote into the page as it served it (get_settings, get_profiles),
  // taken once and at once; undefined when there is none, and the page asks as usual.
  firstAnswer<T = unknown>(command: string): Settled<T> | undefined;
  listen(event: string, handler: EventHandler): () => void;
  appName(): Promise<string>;
  appVersion(): Promise<string>;
  buildInfo(): Promise<BuildInfo>;
  // Null while a tray host shows the icon; otherwise why not.
  trayHost(): Promise<string | null>;
  // Any allowed shell operation; resolves with its answer, rejects with the error text.
  shell<T = unknown>(op: string, args?: Record<string, unknown>): Promise<T>;
  setWindowAppearance(appearance: Appearance): Promise<void>;
  setBackgroundColor(rgb: readonly [number, number, number]): Promise<void>;
  // The page holds unsaved work: a hidden window keeps it instead of letting it go.
  keepAlive(keep: boolean): Promise<void>;
}

export function errorText(error: unknown): string {
  if (typeof error === 'string') return error;
  if (error instanceof Error) return error.message;
  return String(error);
}

function unreachable(error: unknown): string {
  return 'Could not reach the Velmora core: ' + errorText(error);
}

// {"ok":v} gives v; {"error":t} and anything malformed reject with a text.
function readAnswer(text: unknown): unknown {
  if (typeof text !== 'string') throw 'Malformed answer from the core';
  let answer: unknown;
  try {
    answer = JSON.parse(text);
  } catch {
    throw 'Malformed answer from the core';
  }
  return answerValue(answer);
}

function answerValue(answer: unknown): unknown {
  if (answer && typeof answer === 'object') {
    if ('error' in answer) throw errorText((answer as { error: unknown }).error);
    if ('ok' in answer) return (answer as { ok: unknown }).ok;
  }
  throw 'Malformed answer from the core';
}

// The answers in the page's "velmora-first" block, keyed by command; {} when it is absent
// or unreadable. The block is read once and removed.
function readFirstAnswers(win: Window): Record<string, unknown> {
  const block = win.document?.getElementById('velmora-first');
  if (!block) return {};
  block.remove();
  try {
    const answers: unknown = JSON.parse(block.textContent ?? '');
    return answers && typeof answers === 'object' && !Array.isArray(answers) ? (answers as Record<string, unknown>) : {};
  } catch {
    return {};
  }
}

export function createChannel(host: ChannelHost): Channel {
  const win = host.window;
  const firstAnswers = readFirstAnswers(win);
  const listeners = new Map<string, Set<EventHandler>>();
  // An event that comes before the page has ever listened for it (the page is still
  // starting: the quick switch asked for by the shortcut that showed the window, the toast
  // of what brought it forward) waits for the first listener instead of being lost.
  const heard = new Set<string>();
  const held = new Map<string, unknown[]>();
  const run = (handler: EventHandler, payload: unknown) => {
    try {
      handler(payload);
    } catch (e) {
      console.error('Event handler failed:', e);
    }
  };
  const deliver = (message: EventMessage) => {
    if (!message || typeof message.event !== 'string') return;
    if (!heard.has(message.event)) {
      const waiting = held.get(message.event) ?? [];
      if (waiting.length < 16) waiting.push(message.payload);
      held.set(message.event, waiting);
      return;
    }
    for (const handler of [...(listeners.get(message.event) ?? [])]) run(handler, message.payload);
  };

  const desktop = win.webkit?.messageHandlers?.velmora;
  let send: (message: string) => Promise<string>;
  let openEvents = () => {};

  if (desktop) {
    send = (message) => desktop.postMessage(message).then((t) => t as string, (e) => Promise.reject(unreachable(e)));
    win.__VELMORA__ = { dispatch: deliver };
  } else {
    // Read once at start: the page keeps the token in memory only.
    const token = new URLSearchParams(win.location.search).get('token') ?? '';
    send = async (message) => {
      let response: Response;
      try {
        response = await host.fetch('/ipc', {
          method: 'POST',
          headers: { 'Content-Type': 'application/json', 'X-Velmora-Token': token },
          body: message,
        });
      } catch (e) {
        throw unreachable(e);
      }
      if (!response.ok) throw `The core refused the request (HTTP ${response.status})`;
      return response.text();
    };
    let source: EventSource | undefined;
    openEvents = () => {
      if (source || !host.EventSource) return;
      source = new host.EventSource('/events?token=' + encodeURIComponent(token));
      source.onmessage = (e: MessageEvent<string>) => {
        try {
          deliver(JSON.parse(e.data) as EventMessage);
        } catch {
          // A line that is not an event is not ours to show.
        }
      };
    };
  }

  const call = async (message: object): Promise<unknown> => readAnswer(await send(JSON.stringify(message)));
  const shell = (op: string, args: Record<string, unknown> = {}) => call({ kind: 'shell', op, args });

  return {
    transport: desktop ? 'desktop' : 'dev-server',
    invoke: <T>(command: string, args: Record<string, unknown> = {}) =>
      call({ kind: 'invoke', command, args }) as Promise<T>,
    firstAnswer<T>(command: string) {
      if (!Object.hasOwn(firstAnswers, command)) return undefined;
      const answer = firstAnswers[command];
      delete firstAnswers[command];
      try {
        return { ok: answerValue(answer) as T };
      } catch (e) {
        return { error: errorText(e) };
      }
    },
    listen(event, handler) {
      openEvents();
      let set = listeners.get(event);
      if (!set) listeners.set(event, (set = new Set()));
      // Each registration is its own entry, so the same function may listen twice.
      const entry: EventHandler = (payload) => handler(payload);
      set.add(entry);
      heard.add(event);
      const waiting = held.get(event);
      held.delete(event);
      // After the caller has finished registering, as a dispatch from outside would come.
      if (waiting) queueMicrotask(() => waiting.forEach((payload) => set.has(entry) && run(entry, payload)));
      return () => {
        set.delete(entry);
      };
    },
    appName: () => shell('app.name') as Promise<string>,
    appVersion: () => shell('app.version') as Promise<string>,
    buildInfo: () => shell('app.build_info') as Promise<BuildInfo>,
    trayHost: () => shell('app.tray_host') as Promise<string | null>,
    shell: <T>(op: string, args: Record<string, unknown> = {}) => shell(op, args) as Promise<T>,
    setWindowAppearance: async (appearance) => {
      await shell('window.set_appearance', { appearance });
    },
    setBackgroundColor: async (rgb) => {
      await shell('window.set_background_color', { rgb: [...rgb] });
    },
    keepAlive: async (keep) => {
      await shell('window.keep_alive', { keep });
    },
  };
}

let current: Channel | undefined;

// The page's channel, made on first use.
export function channel(): Channel {
  return (current ??= createChannel({
    window,
    fetch: window.fetch.bind(window),
    EventSource: window.EventSource,
  }));
}

export const invoke = <T = unknown>(command: string, args?: Record<string, unknown>) => channel().invoke<T>(command, args);
export const listen = (event: string, handler: EventHandler) => channel().listen(event, handler);
