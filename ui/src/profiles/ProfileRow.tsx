// One profile in the list. A class so that, while the search narrows or widens the list,
// rows whose inputs did not change are skipped.
import { Component } from 'preact';
import type { Profile } from '../types';
import { riseDelayMs } from './rise';

export interface RowActions {
  requestActivation(p: Profile): void;
  edit(p: Profile): void;
  remove(id: string): void;
}

export interface ProfileRowProps {
  profile: Profile;
  // Left out by the search.
  hidden: boolean;
  active: boolean;
  activating: boolean;
  // Position among the rows shown: the rise delay grows with it, up to the ninth row.
  position: number;
  actions: RowActions;
}

export class ProfileRow extends Component<ProfileRowProps> {
  override shouldComponentUpdate(next: ProfileRowProps) {
    const p = this.props;
    return (
      next.profile !== p.profile ||
      next.hidden !== p.hidden ||
      next.active !== p.active ||
      next.activating !== p.activating ||
      next.actions !== p.actions ||
      riseDelayMs(next.position) !== riseDelayMs(p.position)
    );
  }

  override render({ profile: p, hidden, active, activating, position, actions }: ProfileRowProps) {
    const folders = p.directories ?? [];
    const nameId = `row-name-${p.id}`;
    return (
      <li
        class={active ? 'profile-row is-active' : 'profile-row'}
        hidden={hidden}
        style={{ animationDelay: `${riseDelayMs(position)}ms` }}
        aria-labelledby={nameId}
      >
        <div class="row-text">
          <div class="row-title">
            <h3 id={nameId} class="row-name" title={p.name}>
              {p.name}
            </h3>
            {active && <span class="pill-active">Active</span>}
          </div>
          <p class="row-email" title={p.email}>
            {p.email}
          </p>
          {p.description ? (
            <p class="row-description" title={p.description}>
              {p.description}
            </p>
          ) : null}
          {folders.length > 0 && (
            <p class="row-folders" title={folders.join('\n')}>
              Automatic in {folders.join(', ')}
            </p>
          )}
        </div>
        <div class="row-actions">
          {!active && (
            <button
              type="button"
              class="btn btn-primary btn-row"
              disabled={activating}
              onClick={() => actions.requestActivation(p)}
            >
              {activating ? 'Wait…' : 'Activate'}
            </button>
          )}
          <button type="button" class="btn btn-secondary btn-row" onClick={() => actions.edit(p)}>
            Edit
          </button>
          <button type="button" class="btn btn-danger-quiet btn-row" disabled={active} onClick={() => actions.remove(p.id)}>
            Delete
          </button>
        </div>
      </li>
    );
  }
}
