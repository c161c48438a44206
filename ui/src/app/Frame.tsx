// The main view: header, status strip, the two panels, the ready veil, the confirmation
// dialog and the toast stack.
import { createContext } from 'preact';
import { useEffect, useLayoutEffect, useMemo, useState } from 'preact/hooks';
import { channel } from '../channel';
import { aboutActions } from '../about/About';
import { AboutDialog } from '../about/AboutDialog';
import iconUrl from '../look/icon.svg';
import { createEditorActions } from '../editor/editor-actions';
import { ProfileEditor } from '../editor/ProfileEditor';
import { ActivePanel } from '../profiles/ActivePanel';
import { focusAfterActivation } from '../profiles/after-activation';
import { DiffModal } from '../profiles/DiffModal';
import { createProfileActions } from '../profiles/profile-actions';
import type { RowActions } from '../profiles/ProfileRow';
import { ProfilesPanel } from '../profiles/ProfilesPanel';
import { QuickSwitch } from '../quick-switch/QuickSwitch';
import { createSettingsActions } from '../settings/settings-actions';
import { SettingsModal } from '../settings/SettingsModal';
import { createTransferActions } from '../transfer/transfer-actions';
import { ConfirmDialog, EscapeContext } from '../kit/Dialog';
import { createEscapeStack } from '../kit/escape';
import { createFrame, type Frame as FrameApi } from '../kit/frame-state';
import { applyTheme, DARK_QUERY, followSystem, type ThemeHost } from '../kit/theme';
import { ToastStack } from '../kit/Toasts';
import { unsavedWork } from '../kit/unsaved';
import { TrayNotice } from './TrayNotice';
import { UpdateLayer, useUpdateActions } from '../updates/Updates';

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
  const { frame, profileActions, editorActions, rowActions, settingsActions, transferActions, isMac } = useMemo(() => {
    const host = pageThemeHost();
    const isMac = /Mac/i.test(navigator.platform || navigator.userAgent);
    const invoke = <T,>(command: string, args?: Record<string, unknown>) => channel().invoke<T>(command, args);
    const log = (text: string, error: unknown) => console.error(text, error);
    const frame = createFrame({
      invoke,
      firstAnswer: (command) => channel().firstAnswer(command),
      applyTheme: (setting) => applyTheme(setting, host),
      log,
      isMac,
    });
    const profileActions = createProfileActions({ frame, invoke, log });
    const editorActions = createEditorActions({ frame, profiles: profileActions, invoke, log });
    const rowActions: RowActions = {
      requestActivation: profileActions.requestActivation,
      edit: (p) => editorActions.open(p),
      remove: (id) => void profileActions.deleteProfile(id),
      create: (seed) => (seed ? editorActions.openNew(seed) : editorActions.open(null)),
    };
    const settingsActions = createSettingsActions({ frame, invoke });
    const transferActions = createTransferActions({ frame, invoke, log });
    // Before the view's first render: with the answers the core wrote into the page, that
    // render already draws the list, instead of an empty one and then another.
    void frame.firstLoad();
    return { frame, profileActions, editorActions, rowActions, settingsActions, transferActions, isMac };
  }, []);
  const [state, setState] = useState(frame.state);
  const updates = useUpdateActions(frame.showToast, state.ready);
  const trayHost = useMemo(() => () => channel().trayHost(), []);
  const about = useMemo(() => aboutActions((text, e) => console.error(text, e)), []);
  const [aboutOpen, setAboutOpen] = useState(false);

  // Before the first paint rather than after it: events the core held for the page reach it
  // with the first frame, not a frame (or more) later.
  useLayoutEffect(() => {
    const stop = frame.subscribe(setState);
    const ch = channel();
    const unlisten = [
      ch.listen('tray-toast', (payload) => frame.showToast(String(payload ?? ''), 'info')),
      ch.listen('profile-activated', () => frame.onProfileActivated()),
      // A second event while it is open leaves it as it is, filter included.
      ch.listen('quick-switch', () => frame.update({ quickSwitchOpen: true })),
      // The window is closing or quitting while a dialog holds changes: it asks, the core waits.
      ch.listen('end-requested', () => {
        void unsavedWork.beforeEnd().then((discard) => ch.shell('window.end_answer', { discard }).catch(() => {}));
      }),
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
  // The same element while what the panels show stays the same: a dialog or a toast coming
  // and going then leaves the 500 rows of a long list alone instead of visiting each.
  const panels = useMemo(
    () => (
      <main class="panels">
        <ActivePanel record={state.activeProfile} />
        <ProfilesPanel
          profiles={state.profiles}
          active={state.activeProfile}
          activating={state.activating}
          actions={rowActions}
        />
      </main>
    ),
    [state.activeProfile, state.profiles, state.activating, rowActions],
  );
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
                {/* About arrives with its own module; until then it stays off. */}
                <div class="toolbar" role="toolbar" aria-label="Tools">
                  <button type="button" class="btn btn-quiet" onClick={() => void transferActions.importProfiles()}>
                    Import
                  </button>
                  <button
                    type="button"
                    class="btn btn-quiet"
                    // Nothing to export yet.
                    disabled={state.profiles.length === 0}
                    title={state.profiles.length === 0 ? 'No profiles to export yet' : undefined}
                    onClick={() => void transferActions.exportProfiles()}
                  >
                    Export
                  </button>
                  <button type="button" class="btn btn-quiet" onClick={settingsActions.open}>
                    Settings
                  </button>
                  <button type="button" class="btn btn-quiet" onClick={() => setAboutOpen(true)}>
                    About
                  </button>
                </div>
                <button type="button" class="btn btn-toolbar" disabled={busy} onClick={() => void frame.refresh()}>
                  {state.syncing ? 'Syncing…' : 'Refresh'}
                </button>
                <button type="button" class="btn btn-primary btn-new" onClick={() => editorActions.open(null)}>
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
            <TrayNotice settings={state.settings} trayHost={trayHost} />
            {panels}
          </div>
          {!state.listed && <div class="veil" aria-hidden="true" />}
          {state.editorOpen && (
            <ProfileEditor key={state.editingProfile?.id ?? ''} editing={state.editingProfile} actions={editorActions} />
          )}
          {state.pendingActivation && (
            <DiffModal
              record={state.activeProfile}
              profile={state.pendingActivation}
              onCancel={profileActions.cancelActivation}
              onActivate={() => void profileActions.confirmActivation()}
              focusAfterActivate={focusAfterActivation}
            />
          )}
          {state.quickSwitchOpen && (
            <QuickSwitch
              profiles={state.profiles}
              active={state.activeProfile}
              loading={!state.ready}
              onClose={() => frame.update({ quickSwitchOpen: false })}
              onChoose={profileActions.requestActivation}
            />
          )}
          {state.settingsOpen && (
            <SettingsModal
              settings={state.settings}
              actions={settingsActions}
              isMac={isMac}
              checkForUpdates={() => updates.check(false)}
            />
          )}
          {state.confirmation && (
            <ConfirmDialog request={state.confirmation} answer={(yes) => frame.answerConfirmation(yes)} />
          )}
          <UpdateLayer actions={updates} />
          {aboutOpen && <AboutDialog actions={about} onClose={() => setAboutOpen(false)} />}
          <ToastStack toasts={state.toasts} dismiss={(id) => frame.dismissToast(id)} />
        </div>
      </EscapeContext.Provider>
    </FrameContext.Provider>
  );
}
