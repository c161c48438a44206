// The update flow's calls to the core, over the page's channel.
import type { Channel } from '../channel';
import { checkForUpdate, platformFromUserAgent, type CheckDeps, type UpdaterHandle } from './check';
import type { DownloadEvent, InstallDeps } from './install';
import { isOlder } from './version';

export function checkDeps(ch: Channel, log: CheckDeps['log'], userAgent: string): CheckDeps {
  return {
    buildInfo: () => ch.buildInfo(),
    fetchChannel: (url) => ch.invoke('fetch_update_channel', { url }),
    updaterCheck: () => ch.shell<UpdaterHandle | null>('updater.check'),
    log,
    platform: platformFromUserAgent(userAgent),
  };
}

export const runCheck = (deps: CheckDeps) => checkForUpdate(deps, isOlder);

export function installDeps(ch: Channel): InstallDeps {
  return {
    async downloadAndInstall(rid, onEvent) {
      const stop = ch.listen('updater-download', (payload) => {
        const p = payload as { rid?: unknown } & DownloadEvent;
        if (p && p.rid === rid) onEvent(p);
      });
      try {
        await ch.shell('updater.download_and_install', { rid });
      } finally {
        stop();
      }
    },
    restart: async () => {
      await ch.invoke('restart_app');
    },
    openUrl: async (url) => {
      await ch.invoke('open_external_url', { url });
    },
  };
}

