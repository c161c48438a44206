// What the global git configuration holds now, with its settings on demand.
import { useLayoutEffect, useState } from 'preact/hooks';
import type { ActiveProfile } from '../types';
import { identityDetails } from './display';

export function ActivePanel({ record }: { record: ActiveProfile | null }) {
  // Closed again whenever the identity changes: the open grid would describe another one.
  const identity = record ? `${record.name}\n${record.email}` : '';
  const [open, setOpen] = useState(false);
  const [shownFor, setShownFor] = useState(identity);
  useLayoutEffect(() => {
    if (shownFor === identity) return;
    setShownFor(identity);
    setOpen(false);
  }, [identity, shownFor]);
  const expanded = open && shownFor === identity;
  const nobody = !!record && !record.name && !record.email;

  return (
    // Focusable for the page to put the focus on after an activation, when no row can have it.
    <section class="panel panel-active active-profile" aria-labelledby="active-heading" tabIndex={-1}>
      <p id="active-heading" class="eyebrow">
        Active identity
      </p>
      {!record ? (
        <p class="panel-note">No active git identity found</p>
      ) : record.configError ? (
        // Not "Not set": the identity is unknown, and git's own words say why.
        <div class="config-error" role="alert">
          <h2 class="panel-title">Git cannot read your global configuration</h2>
          <p class="config-error-text">{record.configError}</p>
        </div>
      ) : (
        <>
          <div class="identity-head">
            <div class="identity">
              <h2 class="panel-title identity-name" title={record.name || undefined}>
                {nobody ? 'No identity yet' : record.name || 'Not set'}
              </h2>
              <p class="identity-email" title={record.email || undefined}>
                {nobody ? 'git has no name or e-mail address to commit with' : record.email || 'Not set'}
              </p>
            </div>
            {/* Named as an image: a plain span's own name is not read. */}
            <span
              class="badge-live"
              role="img"
              aria-label="Live: read from git just now"
              title="Read from git just now: who your commits are made as outside a profile's folders"
            >
              Live
            </span>
          </div>
          {record.sshKey ? (
            <p class="identity-ssh">
              <span class="identity-ssh-label">SSH</span>
              <span class="identity-ssh-path" title={record.sshKey}>
                {record.sshKey}
              </span>
            </p>
          ) : null}
          {/* Nothing to show for an identity git does not have yet. */}
          {!nobody && (
            <button
              type="button"
              class="btn-link advanced-toggle"
              aria-expanded={expanded}
              aria-controls="active-advanced"
              onClick={() => {
                setShownFor(identity);
                setOpen(!expanded);
              }}
            >
              {expanded ? 'Hide advanced settings' : 'Show advanced settings'}
            </button>
          )}
          {expanded && (
            <dl id="active-advanced" class="advanced-grid">
              {identityDetails(record).map((d) => (
                <div key={d.label} class="advanced-item">
                  <dt>{d.label}</dt>
                  <dd title={d.value}>{d.value}</dd>
                </div>
              ))}
            </dl>
          )}
        </>
      )}
    </section>
  );
}
