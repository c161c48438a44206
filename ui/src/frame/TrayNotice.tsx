import { useEffect, useState } from 'preact/hooks';
import type { AppSettings } from '../types';
import { trayNotice } from './tray-notice';

// Asked again whenever the window comes back: a panel started since brings the tray back.
// `trayHost` answers null while a tray host shows the icon, otherwise why not.
export function TrayNotice({ settings, trayHost }: { settings: AppSettings; trayHost: () => Promise<string | null> }) {
  const [missing, setMissing] = useState<string | null>(null);
  useEffect(() => {
    let live = true;
    const ask = () =>
      trayHost()
        .then((why) => live && setMissing(why))
        .catch(() => {});
    ask();
    window.addEventListener('focus', ask);
    return () => {
      live = false;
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
