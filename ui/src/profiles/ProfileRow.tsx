// One profile in the list. A class so that, while the search narrows or widens the list,
// rows whose inputs did not change are skipped, and rows that are only hidden or shown
// again change their attribute and nothing else.
import { Component, createRef } from 'preact';
import type { KeyFileProblem, Profile } from '../types';
import { keyProblemShort } from './key-problems';
import { riseDelayMs, rises } from './rise';

export interface RowActions {
  requestActivation(p: Profile): void;
  edit(p: Profile): void;
  remove(id: string): void;
  // The empty list's buttons: a new profile, blank or filled in from git's identity.
  create(seed: Omit<Profile, 'id'> | null): void;
}

export interface ProfileRowProps {
  profile: Profile;
  // Left out by the search.
  hidden: boolean;
  active: boolean;
  activating: boolean;
  // Position among the rows shown, when the row comes into the list: the rise delay grows
  // with it, up to the ninth row.
  position: number;
  actions: RowActions;
  // Key files it names that are not there.
  keyProblems?: KeyFileProblem[];
  // The folders as the user reads them ("~/work").
  folderText?: (folder: string) => string;
}

export class ProfileRow extends Component<ProfileRowProps> {
  // How the row entered the list: decided when it is first shown, or shown again after the
  // search had hidden it, and kept while it stays; a row that merely moves does not rise.
  private entered: { rises: boolean; delay: number } | null = null;
  // Whether the row on screen carries the rise.
  private drawnRising = false;
  private readonly row = createRef<HTMLLIElement>();

  override shouldComponentUpdate(next: ProfileRowProps) {
    const p = this.props;
    if (
      next.profile !== p.profile ||
      next.active !== p.active ||
      next.activating !== p.activating ||
      next.actions !== p.actions ||
      next.keyProblems !== p.keyProblems ||
      next.folderText !== p.folderText
    )
      return true;
    if (next.hidden === p.hidden) return false;
    // A row shown again where it rises, or that must lose the rise it had, is drawn anew.
    if (!next.hidden && (rises(next.position) || this.drawnRising)) return true;
    this.entered = next.hidden ? null : { rises: false, delay: riseDelayMs(next.position) };
    this.showHidden(next.hidden);
    return false;
  }

  // Set here, never rendered: a render the search skipped would leave a rendered one stale.
  private showHidden(hidden: boolean) {
    if (this.row.current) this.row.current.hidden = hidden;
  }

  override componentDidMount() {
    this.showHidden(this.props.hidden);
  }

  override componentDidUpdate() {
    this.showHidden(this.props.hidden);
  }

  override render({ profile: p, hidden, active, activating, position, actions, keyProblems, folderText }: ProfileRowProps) {
    if (hidden) this.entered = null;
    else this.entered ??= { rises: rises(position), delay: riseDelayMs(position) };
    const entry = this.entered;
    this.drawnRising = !!entry?.rises;
    // Folders and remote addresses: both make the profile apply on its own.
    const folders = [...(p.directories ?? []).map((f) => (folderText ? folderText(f) : f)), ...(p.remotes ?? [])];
    return (
      <li
        ref={this.row}
        class={`profile-row${active ? ' is-active' : ''}${entry?.rises ? ' rises' : ''}`}
        data-id={p.id}
        // Takes the focus after its activation, when its Activate button goes away.
        tabIndex={-1}
        style={entry?.rises ? { animationDelay: `${entry.delay}ms` } : undefined}
      >
        <div class="row-text">
          <div class="row-title">
            <h3 class="row-name" title={p.name}>
              {p.name}
            </h3>
            {active && (
              <span class="pill-active" role="img" aria-label="Active: git commits as this profile" title="git commits as this profile now">
                Active
              </span>
            )}
          </div>
          <p class="row-email" title={p.email}>
            {p.email}
          </p>
          {p.description ? (
            <p class="row-description" title={p.description}>
              {p.description}
            </p>
          ) : null}
          {keyProblems?.map((k) => (
            <p key={k.field} class="row-warning" title={k.text}>
              {keyProblemShort(k)}
            </p>
          ))}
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
