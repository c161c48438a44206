// The main view's state and the operations every panel and dialog shares: first load,
// loading and refreshing, the serialised profile-list save, toasts and confirmation.
// Plain code over an injected channel, so it runs the same under tests.
import { errorText, type Settled } from '../channel';
import type { ActiveProfile, AppSettings, Profile, ThemeSetting } from '../types';
import { createSaveChain } from './save-chain';
import { themeSetting } from './theme';
import { createToasts, type Toast, type ToastType } from './toasts';

export interface ConfirmRequest {
  title: string;
  message: string;
  confirmLabel: string;
  // "Cancel" unless it says otherwise.
  cancelLabel?: string;
  danger?: boolean;
}

export interface ViewState {
  profiles: readonly Profile[];
  activeProfile: ActiveProfile | null;
  settings: AppSettings;
  syncing: boolean;
  activating: boolean;
  // The list is there: the veil lifts, though input waits for `ready`.
  listed: boolean;
  // Everything of the first load is there: the page takes input.
  ready: boolean;
  toasts: readonly Toast[];
  confirmation: ConfirmRequest | null;
  editorOpen: boolean;
  // The profile in the editor; null with the editor open means a new profile.
  editingProfile: Profile | null;
  // The profile whose change preview is shown.
  pendingActivation: Profile | null;
  settingsOpen: boolean;
  quickSwitchOpen: boolean;
}

export interface FrameDeps {
  invoke<T>(command: string, args?: Record<string, unknown>): Promise<T>;
  // What the core wrote into the page for a first question, if anything (taken once).
  firstAnswer?<T>(command: string): Settled<T> | undefined;
  applyTheme(setting: ThemeSetting): void;
  // The diagnostic log: for the developer, never shown to the user.
  log(text: string, error: unknown): void;
  isMac: boolean;
}

export function defaultSettings(isMac: boolean): AppSettings {
  return {
    theme: 'system',
    launchAtLogin: false,
    trayEnabled: true,
    runInBackground: true,
    globalShortcut: isMac ? 'Command+Control+G' : 'Ctrl+Alt+Shift+G',
    showProfileInMenuBar: false,
  };
}

export type Frame = ReturnType<typeof createFrame>;

export function createFrame(deps: FrameDeps) {
  let state: ViewState = {
    profiles: [],
    activeProfile: null,
    settings: defaultSettings(deps.isMac),
    syncing: false,
    activating: false,
    listed: false,
    ready: false,
    toasts: [],
    confirmation: null,
    editorOpen: false,
    editingProfile: null,
    pendingActivation: null,
    settingsOpen: false,
    quickSwitchOpen: false,
  };
  const subscribers = new Set<(s: ViewState) => void>();
  const update = (patch: Partial<ViewState>) => {
    state = { ...state, ...patch };
    for (const s of subscribers) s(state);
  };

  // Read and written synchronously, outside any redraw.
  const values = {
    // True from the first step of an activation to its last.
    activationGuard: false,
    // What operations that build a new list start from: the list last saved, or loaded.
    latestProfiles: [] as readonly Profile[],
  };
  const saveChain = createSaveChain();
  const toasts = createToasts((list) => update({ toasts: list }));
  let answerConfirmation: ((yes: boolean) => void) | null = null;

  const showToast = (message: string, type: ToastType = 'info', duration?: number) =>
    toasts.show(message, type, duration);

  const setProfiles = (list: readonly Profile[]) => {
    values.latestProfiles = list;
    update({ profiles: list });
  };

  const takeProfiles = (answer: Settled<Profile[] | null>) => {
    if ('ok' in answer) return setProfiles(Array.isArray(answer.ok) ? answer.ok : []);
    setProfiles([]);
    deps.log('Failed to load profiles:', answer.error);
    showToast('Error loading profiles', 'error');
  };

  // `asked` is the core's answer when the call has already been made.
  async function loadProfiles(asked?: Promise<Profile[] | null>) {
    try {
      takeProfiles({ ok: await (asked ?? deps.invoke<Profile[] | null>('get_profiles')) });
    } catch (e) {
      takeProfiles({ error: errorText(e) });
    }
  }

  async function loadActiveProfile(asked?: Promise<ActiveProfile>) {
    // A running activation stores its own result.
    if (values.activationGuard) return;
    update({ syncing: true });
    try {
      const record = await (asked ?? deps.invoke<ActiveProfile>('get_active_profile'));
      if (record?.processingInProgress === true) return;
      if (record?.error) {
        showToast('Could not retrieve active profile', 'error');
        return;
      }
      update({ activeProfile: record ?? null });
    } catch (e) {
      deps.log('Failed to load active profile:', e);
      showToast('Could not retrieve active profile', 'error');
    } finally {
      update({ syncing: false });
    }
  }

  return {
    get state() {
      return state;
    },
    subscribe(listener: (s: ViewState) => void) {
      subscribers.add(listener);
      return () => {
        subscribers.delete(listener);
      };
    },
    values,
    update,
    showToast,
    dismissToast: (id: number) => toasts.dismiss(id),
    loadProfiles: () => loadProfiles(),
    loadActiveProfile: () => loadActiveProfile(),

    // The three questions go out together; their answers are taken in order: settings and
    // theme first, then the list, which lifts the veil, and the active profile, after which
    // the page takes input. What the core wrote into the page is taken before this returns,
    // so a view made after it draws the list in its first frame.
    async firstLoad() {
      const first = {
        settings: deps.firstAnswer?.<AppSettings>('get_settings'),
        profiles: deps.firstAnswer?.<Profile[] | null>('get_profiles'),
      };
      const asked = {
        settings: first.settings ? undefined : deps.invoke<AppSettings>('get_settings'),
        profiles: first.profiles ? undefined : deps.invoke<Profile[] | null>('get_profiles'),
        active: deps.invoke<ActiveProfile>('get_active_profile'),
      };
      // Answers awaited later must not count as unhandled meanwhile.
      for (const answer of [asked.profiles, asked.active]) answer?.catch(() => {});
      let settings = first.settings;
      if (!settings) {
        try {
          settings = { ok: await asked.settings! };
        } catch (e) {
          settings = { error: errorText(e) };
        }
      }
      let theme: ThemeSetting = 'system';
      if ('error' in settings) deps.log('Failed to load settings:', settings.error);
      else if (settings.ok && typeof settings.ok === 'object') {
        update({ settings: settings.ok });
        theme = themeSetting(settings.ok.theme);
      }
      deps.applyTheme(theme);
      let listed: Promise<void> | undefined;
      if (first.profiles) {
        takeProfiles(first.profiles);
        update({ listed: true });
      } else {
        listed = loadProfiles(asked.profiles).then(() => update({ listed: true }));
      }
      await Promise.allSettled([listed, loadActiveProfile(asked.active)]);
      update({ listed: true, ready: true });
    },

    // A saved settings record becomes the view's, and its theme the window's.
    adoptSettings(settings: AppSettings) {
      update({ settings });
      deps.applyTheme(themeSetting(settings.theme));
    },

    refresh() {
      if (values.activationGuard) {
        showToast('Please wait, an operation is in progress', 'info');
        return Promise.resolve();
      }
      return loadActiveProfile();
    },

    // Rejects with the error text when the save failed; the caller then stops.
    saveProfiles(list: readonly Profile[]): Promise<void> {
      return saveChain(async () => {
        try {
          await deps.invoke('save_profiles', { profiles: list });
        } catch (e) {
          deps.log('Failed to save profiles:', e);
          showToast('Error saving profiles', 'error');
          throw errorText(e);
        }
        setProfiles(list);
      });
    },

    onProfileActivated() {
      void loadActiveProfile();
      void loadProfiles();
    },

    confirm(request: ConfirmRequest): Promise<boolean> {
      // One question at a time: a newer one answers the older with no.
      answerConfirmation?.(false);
      return new Promise<boolean>((resolve) => {
        const answer = (yes: boolean) => {
          if (answerConfirmation !== answer) return;
          answerConfirmation = null;
          update({ confirmation: null });
          resolve(yes);
        };
        answerConfirmation = answer;
        update({ confirmation: { danger: false, ...request } });
      });
    },
    answerConfirmation(yes: boolean) {
      answerConfirmation?.(yes);
    },

    dispose() {
      toasts.dispose();
      subscribers.clear();
    },
  };
}
