// The about dialog's calls to the core.
import { channel } from '../channel';
import type { AboutActions } from './AboutDialog';

export function aboutActions(log: (text: string, error: unknown) => void): AboutActions {
  const ch = channel();
  return {
    version: () => ch.appVersion(),
    info: () => ch.buildInfo(),
    openUrl: (url) => {
      ch.invoke('open_external_url', { url }).catch((e) => log('Could not open the link:', e));
    },
  };
}
