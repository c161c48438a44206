// The main view: header, status strip, the two panels, the ready veil, the confirmation
// dialog and the toast stack.
import { createContext } from 'preact';
import { useEffect, useMemo, useState } from 'preact/hooks';
import { channel } from '../channel';
import iconUrl from '../look/icon.svg';
import type { ActiveProfile, Profile } from '../types';
import { ConfirmDialog, EscapeContext } from './Dialog';
import { createEscapeStack } from './escape';
import { createFrame, type Frame as FrameApi } from './frame-state';
import { applyTheme, DARK_QUERY, followSystem, type ThemeHost } from './theme';
import { ToastStack } from './Toasts';

// What the panels and dialogs use: toasts, loads, the save, confirmation.
export const FrameContext = createContext<FrameApi | null>(null);

// Switching themes repaints at once: colour transitions are held off for that frame, or
// buttons would fade into the new theme while everything else has already changed.
function markTheme(name: string, value: string) {
  const root = document.documentElement;
  if (root.getAttribute(name) === value) return;
  root.classList.add('theme-switching');
  root.setAttribute(name, value);
  requestAnimationFrame(() => requestAnimationFrame(() => root.classList.remove('theme-switching')));
}

function pageThemeHost(): ThemeHost {
  const ch = channel();
  return {
    root: { setAttribute: markTheme, style: document.documentElement.style },
    storage: () => window.localStorage,
    prefersDark: () => window.matchMedia?.(DARK_QUERY).matches ?? false,
    setWindowAppearance: (s) => ch.setWindowAppearance(s),
    setBackgroundColor: (rgb) => ch.setBackgroundColor(rgb),
  };
}

declare global {
  interface Window {
    __velmoraFrame?: FrameApi & { escapeDepth(): number; registerEscape(close: () => void): () => void };
  }
}

export function Frame() {
  const escape = useMemo(createEscapeStack, []);
  const frame = useMemo(() => {
    const host = pageThemeHost();
    return createFrame({
      invoke: (command, args) => channel().invoke(command, args),
      applyTheme: (setting) => applyTheme(setting, host),
      log: (text, error) => console.error(text, error),
      isMac: /Mac/i.test(navigator.platform || navigator.userAgent),
    });
  }, []);
  const [state, setState] = useState(frame.state);

  useEffect(() => {
    const stop = frame.subscribe(setState);
    const ch = channel();
    const unlisten = [
      ch.listen('tray-toast', (payload) => frame.showToast(String(payload ?? ''), 'info')),
      ch.listen('profile-activated', () => frame.onProfileActivated()),
    ];
    const onKey = (e: KeyboardEvent) => escape.handle(e);
    window.addEventListener('keydown', onKey);
    // The development server is a browser page: let its journeys reach the frame.
    if (ch.transport === 'dev-server') {
      window.__velmoraFrame = Object.assign(Object.create(frame) as FrameApi, {
        escapeDepth: () => escape.depth,
        registerEscape: (close: () => void) => escape.register(close),
      });
    }
    void frame.firstLoad();
    return () => {
      stop();
      for (const u of unlisten) u();
      window.removeEventListener('keydown', onKey);
      delete window.__velmoraFrame;
      frame.dispose();
    };
  }, [frame, escape]);

  const theme = state.settings.theme;
  useEffect(() => {
    const host = pageThemeHost();
    return followSystem(theme, window.matchMedia?.(DARK_QUERY) ?? null, (s) => applyTheme(s, host));
  }, [theme]);

  const busy = state.syncing || state.activating;
  return (
    <FrameContext.Provider value={frame}>
      <EscapeContext.Provider value={escape}>
        <div class="app" data-ready={state.ready ? 'true' : undefined} onDragStart={(e) => e.preventDefault()}>
          <div class={state.ready ? 'main' : 'main is-loading'}>
            <header class="header">
              <div class="brand">
                <img class="brand-icon" src={iconUrl} width={36} height={36} alt="" draggable={false} />
                <h1 class="brand-title">Velmora</h1>
              </div>
              <div class="header-actions">
                {/* Their dialogs arrive with their own modules; until then they stay off. */}
                <div class="toolbar" role="toolbar" aria-label="Tools">
                  <button type="button" class="btn btn-quiet" disabled>Import</button>
                  <button type="button" class="btn btn-quiet" disabled>Export</button>
                  <button type="button" class="btn btn-quiet" disabled>Settings</button>
                  <button type="button" class="btn btn-quiet" disabled>About</button>
                </div>
                <button type="button" class="btn btn-toolbar" disabled={busy} onClick={() => void frame.refresh()}>
                  {state.syncing ? 'Syncing…' : 'Refresh'}
                </button>
                <button type="button" class="btn btn-primary btn-new" disabled>
                  New profile
                </button>
              </div>
            </header>
            {busy && (
              <div class="status-strip" role="status">
                <span class="pulse-dot" aria-hidden="true" />
                {state.activating ? 'Applying profile to git…' : 'Reading git config…'}
              </div>
            )}
            <main class="panels">
              <ActivePanel record={state.activeProfile} />
              <ProfilesPanel profiles={state.profiles} />
            </main>
          </div>
          {!state.ready && <div class="veil" aria-hidden="true" />}
          {state.confirmation && (
            <ConfirmDialog request={state.confirmation} answer={(yes) => frame.answerConfirmation(yes)} />
          )}
          <ToastStack toasts={state.toasts} dismiss={(id) => frame.dismissToast(id)} />
        </div>
      </EscapeContext.Provider>
    </FrameContext.Provider>
  );
}

function ActivePanel({ record }: { record: ActiveProfile | null }) {
  return (
    <section class="panel panel-active" aria-label="Active identity">
      <p class="eyebrow">Active identity</p>
      {record ? (
        <div class="identity">
          <h2 class="panel-title">{record.name || 'Not set'}</h2>
          <p class="identity-email">{record.email || 'Not set'}</p>
        </div>
      ) : (
        <p class="panel-note">No active git identity found</p>
      )}
    </section>
  );
}

function ProfilesPanel({ profiles }: { profiles: readonly Profile[] }) {
  return (
    <section class="panel panel-profiles" aria-labelledby="profiles-title">
      <div class="panel-head">
        <h2 id="profiles-title" class="panel-title">
          Profiles
        </h2>
        <span class="profile-count" aria-label={`${profiles.length} profiles`}>
          {profiles.length}
        </span>
      </div>
      {profiles.length === 0 ? (
        <p class="panel-note">No profiles yet. Create one to get started.</p>
      ) : (
        <ul class="profile-names">
          {profiles.map((p) => (
            <li key={p.id} class="profile-name-row">
              <span class="profile-name">{p.name}</span>
              <span class="profile-email">{p.email}</span>
            </li>
          ))}
        </ul>
      )}
    </section>
  );
}
