import { useEffect, useState } from 'preact/hooks';
import { channel } from '../channel';
import type { AppSettings } from '../types';
import { askLatest, trayNotice } from './tray-notice';

// Follows the tray host: asked at the start, whenever the core says a tray host came or
// went (a panel started after Velmora, or one that quit), and when the window comes back.
// `trayHost` answers null while a tray host shows the icon, otherwise why not.
export function TrayNotice({ settings, trayHost }: { settings: AppSettings; trayHost: () => Promise<string | null> }) {
  const [missing, setMissing] = useState<string | null>(null);
  useEffect(() => {
    let live = true;
    const ask = askLatest(trayHost, (why) => live && setMissing(why));
    ask();
    const stop = channel().listen('tray-host', ask);
    window.addEventListener('focus', ask);
    return () => {
      live = false;
      stop();
      window.removeEventListener('focus', ask);
    };
  }, [trayHost]);
  const text = trayNotice(settings, missing);
  return text ? (
    <p class="tray-notice" role="status">
      {text}
    </p>
  ) : null;
}
