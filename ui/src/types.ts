// The records that cross the channel, as the core writes them (camelCase, optional
// fields left out).

export interface Profile {
  id: string;
  name: string;
  email: string;
  description?: string;
  editor?: string;
  pullRebase?: boolean;
  autocrlf?: string;
  defaultBranch?: string;
  pushDefault?: string;
  colorUi?: string;
  sshKey?: string;
  signingMode?: string;
  signingKey?: string;
  directories?: string[];
  /** Remote address patterns (git's own), matched after every folder. */
  remotes?: string[];
}

export interface ActiveProfile {
  name: string;
  email: string;
  editor?: string;
  pullRebase?: boolean;
  autocrlf?: string;
  defaultBranch?: string;
  pushDefault?: string;
  colorUi?: string;
  sshKey?: string;
  signingMode?: string;
  signingKey?: string;
  matchedProfileId?: string | null;
  processingInProgress?: boolean;
  error?: boolean;
  message?: string;
  /** git could not read the global configuration: its message; every field is empty. */
  configError?: string;
  /** The stored profile whose signing key git has: a profile that leaves signing alone turns it off. */
  signingKeyOwnerId?: string;
}

export type ThemeSetting = 'system' | 'light' | 'dark';

export interface AppSettings {
  theme: ThemeSetting;
  launchAtLogin: boolean;
  trayEnabled: boolean;
  runInBackground: boolean;
  globalShortcut: string;
  showProfileInMenuBar: boolean;
}

// What `update_profile` applies: every text always present, `pullRebase` only when set.
export interface UpdateProfileInput {
  name: string;
  email: string;
  editor: string;
  pullRebase?: boolean;
  autocrlf: string;
  defaultBranch: string;
  pushDefault: string;
  colorUi: string;
  sshKey: string;
  signingMode: string;
  signingKey: string;
}

export interface UpdateResult {
  success: boolean;
  error?: string;
}

export interface SshTestResult {
  success: boolean;
  message: string;
}
