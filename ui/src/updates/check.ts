// The update check: the channel document and the self-updater combined into one offer.
import { errorText } from '../channel';
import { dropV } from './version';

// The self-updater's handle as the core describes it; `rid` names it in the core.
export interface UpdaterHandle {
  rid: number;
  version: string;
  currentVersion: string;
  date: string | null;
  body: string;
  rawJson: unknown;
}

export interface UpdateOffer {
  currentVersion: string;
  latestVersion: string;
  notes: string;
  mode: string;
  forced: boolean;
  recommended: boolean;
  channel: unknown;
  updater: UpdaterHandle | null;
  downloadUrl: string | null;
}

export type Platform = 'macos' | 'windows' | 'linux';

export const NO_SOURCE_MESSAGE = 'Could not check for updates. Check your network and CDN configuration.';
export const GENERIC_FAILURE = 'Could not check for updates';

// A failure of the check. `own` marks the text of a source (shown as is); any other
// failure is reported with the generic text.
export class CheckFailure extends Error {
  constructor(
    message: string,
    readonly own: boolean,
  ) {
    super(message);
  }
}

export interface CheckDeps {
  // The running version and the channel document's address, from the shell.
  buildInfo(): Promise<{ version: string; channelUrl: string }>;
  fetchChannel(url: string): Promise<unknown>;
  updaterCheck(): Promise<UpdaterHandle | null>;
  log(text: string, error: unknown): void;
  platform: Platform;
}

export function platformFromUserAgent(userAgent: string): Platform {
  const ua = userAgent.toLowerCase();
  if (ua.includes('mac')) return 'macos';
  if (ua.includes('win')) return 'windows';
  return 'linux';
}

function member(value: unknown, key: string): unknown {
  return value !== null && typeof value === 'object' && !Array.isArray(value)
    ? (value as Record<string, unknown>)[key]
    : undefined;
}

function text(value: unknown): string | null {
  return typeof value === 'string' && value !== '' ? value : null;
}

export function downloadUrlFor(channel: unknown, platform: Platform): string | null {
  if (channel === null || channel === undefined) return null;
  const [target, os] =
    platform === 'macos' ? ['darwin-aarch64', 'macos'] : platform === 'windows' ? ['windows-x86_64', 'windows'] : ['linux-x86_64', 'linux'];
  return text(member(member(member(channel, 'downloads'), target), 'url')) ?? text(member(member(channel, 'latest'), os));
}

// Pure: the offer, from what both sources gave.
export function decideOffer(
  current: string,
  channel: unknown,
  handle: UpdaterHandle | null,
  platform: Platform,
  isOlder: (a: string, b: string) => boolean,
): UpdateOffer | null {
  const latest = dropV(text(member(channel, 'version')) ?? text(handle?.version) ?? current);
  const mode = text(member(member(channel, 'update'), 'mode')) ?? 'optional';
  const minimum = text(member(member(channel, 'update'), 'minVersion')) ?? '0.0.0';
  const belowMinimum = isOlder(current, minimum);
  const outdated = isOlder(current, latest);
  const forced = handle !== null && (mode === 'forced' || belowMinimum);
  if (!outdated && !(forced && belowMinimum)) return null;
  return {
    currentVersion: current,
    latestVersion: latest,
    notes: text(member(channel, 'notes')) ?? text(handle?.body) ?? '',
    mode: forced ? 'forced' : mode,
    forced,
    recommended: !forced && mode === 'recommended',
    channel: channel ?? null,
    updater: handle,
    downloadUrl: downloadUrlFor(channel, platform),
  };
}

export async function checkForUpdate(
  deps: CheckDeps,
  isOlder: (a: string, b: string) => boolean,
): Promise<UpdateOffer | null> {
  let info: { version: string; channelUrl: string };
  try {
    info = await deps.buildInfo();
    if (typeof info?.version !== 'string' || typeof info.channelUrl !== 'string') throw 'malformed build information';
  } catch (e) {
    throw new CheckFailure(errorText(e), false);
  }
  const current = dropV(info.version);
  let channel: unknown = null;
  let channelError: string | null = null;
  try {
    channel = await deps.fetchChannel(info.channelUrl);
  } catch (e) {
    channelError = errorText(e);
    deps.log('Update channel failed:', e);
  }
  let handle: UpdaterHandle | null = null;
  let updaterError: string | null = null;
  try {
    const answer = await deps.updaterCheck();
    handle = answer && typeof answer === 'object' ? answer : null;
  } catch (e) {
    updaterError = errorText(e);
    deps.log('Updater check failed:', e);
  }
  if ((channel === null || channel === undefined) && !handle)
    throw new CheckFailure(channelError ?? updaterError ?? NO_SOURCE_MESSAGE, true);
  return decideOffer(current, channel, handle, deps.platform, isOlder);
}
