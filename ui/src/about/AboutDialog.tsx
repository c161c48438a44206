// The about dialog: the application's identity, its version from the shell and the maker.
import { useEffect, useRef, useState } from 'preact/hooks';
import type { BuildInfo } from '../channel';
import { Dialog, DialogBody } from '../kit/Dialog';
import iconUrl from '../look/icon.svg';
import { FALLBACK_VERSION, siteLabel } from './about';

export type AboutInfo = Pick<BuildInfo, 'contactEmail' | 'website' | 'technology'>;

export interface AboutActions {
  version(): Promise<string>;
  info(): Promise<AboutInfo>;
  // Hands a web address to the user's browser.
  openUrl(url: string): void;
}

export function AboutDialog({ actions, onClose }: { actions: AboutActions; onClose: () => void }) {
  const [version, setVersion] = useState('…');
  const [info, setInfo] = useState<AboutInfo | null>(null);
  const closeButton = useRef<HTMLButtonElement>(null);
  useEffect(() => {
    let live = true;
    actions.version().then(
      (v) => live && setVersion(typeof v === 'string' && v ? v : FALLBACK_VERSION),
      () => live && setVersion(FALLBACK_VERSION),
    );
    actions.info().then(
      (i) => live && setInfo(i),
      () => {},
    );
    closeButton.current?.focus();
    return () => {
      live = false;
    };
  }, []);
  return (
    <Dialog layer="about" box="about-modal" onClose={onClose} labelledBy="about-title">
      <div class="dialog-head">
        <div class="about-identity">
          <img class="about-icon" src={iconUrl} width={48} height={48} alt="" draggable={false} />
          <div>
            <p class="eyebrow">About</p>
            <h2 id="about-title" class="dialog-title">
              Velmora
            </h2>
            <p class="about-tagline">
              Keeps the names and e-mail addresses you commit as with git, and switches between them.
            </p>
          </div>
        </div>
        <button type="button" class="btn-close" aria-label="Close" onClick={onClose}>
          ×
        </button>
      </div>
      <DialogBody class="about-body" label="About Velmora">
        <dl class="about-table">
          <dt>Version</dt>
          <dd class="about-version">{version}</dd>
          <dt>Developer</dt>
          <dd>tarnwick</dd>
          <dt>Email</dt>
          <dd>{info ? <a href={`mailto:${info.contactEmail}`}>{info.contactEmail}</a> : '…'}</dd>
          <dt>Website</dt>
          <dd>
            {info ? (
              <a
                href={info.website}
                onClick={(e) => {
                  e.preventDefault();
                  actions.openUrl(info.website);
                }}
              >
                {siteLabel(info.website)}
              </a>
            ) : (
              '…'
            )}
          </dd>
          <dt>Licence</dt>
          <dd>Proprietary</dd>
        </dl>
        {/* For developers and bug reports: what a user need not read. */}
        <details class="about-details">
          <summary>Details</summary>
          <dl class="about-table">
            <dt>Built with</dt>
            <dd>{info ? info.technology : '…'}</dd>
            <dt>Application ID</dt>
            <dd class="about-mono">com.tarnwick.velmora</dd>
          </dl>
        </details>
      </DialogBody>
      <div class="dialog-actions">
        <button type="button" class="btn btn-secondary" ref={closeButton} onClick={onClose}>
          Close
        </button>
      </div>
    </Dialog>
  );
}
