// The records that cross the channel, as the core writes them (camelCase, optional
// fields left out).

// An HTTPS account a profile pushes as: `host` is "github.com", "github.com/acme",
// "git.example.com:8443" or a full http(s) URL.
export interface Account {
  host: string;
  username: string;
}

// An account the global configuration names (credential.<url>.username): `host` is the URL
// without "https://"; `managed` when Velmora wrote it, so an activation may change it.
export interface ActiveAccount extends Account {
  managed: boolean;
}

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
  /** What signs instead of gpg or ssh-keygen (gpg.program or gpg.ssh.program). */
  signingProgram?: string;
  directories?: string[];
  /** Remote address patterns (git's own), matched after every folder. */
  remotes?: string[];
  accounts?: Account[];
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
  /** The program of the signing format in use. */
  signingProgram?: string;
  matchedProfileId?: string | null;
  processingInProgress?: boolean;
  error?: boolean;
  message?: string;
  /** git could not read the global configuration: its message; every field is empty. */
  configError?: string;
  /** The stored profile whose signing key git has: a profile that leaves signing alone turns it off. */
  signingKeyOwnerId?: string;
  /** Present only when the global configuration names an account. */
  accounts?: ActiveAccount[];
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
  signingProgram: string;
  accounts: Account[];
}

export interface UpdateResult {
  success: boolean;
  error?: string;
  /** A success with something that did not follow the profile (an HTTPS account, gh). */
  warning?: string;
}

// A key the SSH agent holds (`list_agent_keys`).
export interface AgentKey {
  type: string;
  comment: string;
  /** "ssh-ed25519 AAAA… comment" */
  publicKey: string;
  /** "key::ssh-ed25519 AAAA…", what a signing key names it by */
  signingKey: string;
  /** The .pub file of ~/.ssh with the same key ("~/.ssh/id_x.pub"), if any. */
  pubFile: string | null;
}

export interface AgentKeys {
  available: boolean;
  /** Why no agent could be asked. */
  error: string | null;
  keys: AgentKey[];
}

export interface SshTestResult {
  success: boolean;
  message: string;
}

// A key file a profile names that is not there (`get_key_problems`, by profile id).
export interface KeyFileProblem {
  field: 'sshKey' | 'signingKey';
  path: string;
  /** What it means, in full. */
  text: string;
}
export type KeyProblems = Record<string, KeyFileProblem[]>;
