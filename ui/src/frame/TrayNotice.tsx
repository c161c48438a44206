import { useEffect, useState } from 'preact/hooks';
import { channel } from '../channel';
import type { AppSettings } from '../types';
import { trayNotice } from './tray-notice';

// Asked again whenever the window comes back: a panel started since brings the tray back.
export function TrayNotice({ settings }: { settings: AppSettings }) {
  const [missing, setMissing] = useState<string | null>(null);
  useEffect(() => {
    let live = true;
    const ask = () =>
      channel()
        .trayHost()
        .then((why) => live && setMissing(why))
        .catch(() => {});
    ask();
    window.addEventListener('focus', ask);
    return () => {
      live = false;
      window.removeEventListener('focus', ask);
    };
  }, []);
  const text = trayNotice(settings, missing);
  return text ? (
    <p class="tray-notice" role="status">
      {text}
    </p>
  ) : null;
}
