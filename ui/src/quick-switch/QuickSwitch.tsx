// The quick switcher: a filter field and the profiles, chosen with the keyboard alone.
import { Component, createRef } from 'preact';
import { useLayoutEffect, useMemo, useRef, useState } from 'preact/hooks';
import { Dialog, FocusOnMount } from '../kit/Dialog';
import { isActive } from '../kit/active-rule';
import type { ActiveProfile, Profile } from '../types';
import { chosen, filterProfiles, firstHighlight, moveHighlight } from './switcher';
import { useTypedAhead } from './typed-ahead';

export interface QuickSwitchProps {
  profiles: readonly Profile[];
  active: ActiveProfile | null;
  // The list is still being read (the window was just woken): the filter is there already,
  // so what is typed lands in it, and filters the list once it has come.
  loading?: boolean;
  onChoose(profile: Profile): void;
  onClose(): void;
}

interface ItemProps {
  profile: Profile;
  // Left out by the filter.
  hidden: boolean;
  active: boolean;
  highlighted: boolean;
  // Both stay the same function for the switcher's life.
  hover(p: Profile): void;
  choose(p: Profile): void;
}

// A class so that a keystroke re-renders only the entries whose inputs changed; one only
// hidden or shown again changes its attribute and nothing else.
class Item extends Component<ItemProps> {
  private readonly entry = createRef<HTMLLIElement>();

  override shouldComponentUpdate(next: ItemProps) {
    const p = this.props;
    if (next.hidden !== p.hidden) this.showHidden(next.hidden);
    return next.profile !== p.profile || next.active !== p.active || next.highlighted !== p.highlighted;
  }

  // Set here, never rendered: a render the filter skipped would leave a rendered one stale.
  private showHidden(hidden: boolean) {
    if (this.entry.current) this.entry.current.hidden = hidden;
  }

  override componentDidMount() {
    this.showHidden(this.props.hidden);
  }

  override render({ profile: p, active, highlighted, hover, choose }: ItemProps) {
    return (
      <li ref={this.entry} class="qs-entry" data-id={p.id}>
        <button
          type="button"
          class={highlighted ? 'qs-item is-highlighted' : 'qs-item'}
          tabIndex={-1}
          disabled={active}
          // Pointer moves, not entries: a list scrolled under a resting pointer keeps the
          // keyboard's highlight.
          onMouseMove={() => !highlighted && hover(p)}
          onClick={() => choose(p)}
        >
          <span class="qs-name-line">
            <span class="qs-name">{p.name}</span>
            {active && <span class="pill-active">Active</span>}
          </span>
          <span class="qs-email">{p.email}</span>
        </button>
      </li>
    );
  }
}

export function QuickSwitch({ profiles, active, loading = false, onChoose, onClose }: QuickSwitchProps) {
  const [filter, setFilter] = useState('');
  const shown = useMemo(() => filterProfiles(profiles, filter), [profiles, filter]);
  const activeOf = useMemo(() => (p: Profile) => isActive(p, active), [active]);
  // A highlight belongs to the list and active record it was set on; when either changes
  // it starts again at the first profile that is not active.
  const [moved, setMoved] = useState<{ list: readonly Profile[]; active: ActiveProfile | null; index: number } | null>(null);
  const wasMoved = moved !== null && moved.list === shown && moved.active === active;
  const index = wasMoved ? moved.index : firstHighlight(shown, activeOf);
  // Every profile stays mounted and the filter only hides entries: widening the list again
  // shows entries instead of building hundreds anew.
  const positions = useMemo(() => new Map(shown.map((p, i) => [p, i])), [shown]);
  const highlight = (i: number) => setMoved({ list: shown, active, index: i });
  // The entries' hover handler never changes, so a keystroke does not re-render every entry.
  const hoverLatest = useRef({ highlight, positions });
  hoverLatest.current = { highlight, positions };
  const hover = useMemo(() => (p: Profile) => {
    const at = hoverLatest.current.positions.get(p);
    if (at !== undefined) hoverLatest.current.highlight(at);
  }, []);

  const field = useRef<HTMLInputElement>(null);
  const hasFilter = loading || profiles.length > 0;
  useTypedAhead(() => field.current?.focus(), !loading);
  const list = useRef<HTMLUListElement>(null);
  // The highlight is kept in view: at once when it is moved, and at the next frame when the
  // filter starts it again, so that a keystroke lays the list out with that frame, once.
  useLayoutEffect(() => {
    const p = shown[index];
    if (!p) return;
    const show = () => list.current?.querySelector(`[data-id="${CSS.escape(p.id)}"]`)?.scrollIntoView({ block: 'nearest' });
    if (wasMoved) return void show();
    const frame = requestAnimationFrame(show);
    return () => cancelAnimationFrame(frame);
  }, [index, shown]);

  const latest = useRef({ onClose, onChoose });
  latest.current = { onClose, onChoose };
  const choose = useMemo(
    () => (p: Profile) => {
      latest.current.onClose();
      latest.current.onChoose(p);
    },
    [],
  );

  const onKeyDown = (e: KeyboardEvent) => {
    if (shown.length === 0) return;
    if (e.key === 'ArrowDown' || e.key === 'ArrowUp') {
      e.preventDefault();
      highlight(moveHighlight(index, shown.length, e.key === 'ArrowDown' ? 1 : -1));
    } else if (e.key === 'Enter') {
      e.preventDefault();
      const p = chosen(shown, index, activeOf);
      if (p) choose(p);
    }
  };

  return (
    <Dialog layer="quick-switch" box="quick-switch" onClose={onClose} labelledBy="qs-title">
      <div class="dialog-head">
        <div>
          <p class="eyebrow">Quick switch</p>
          <h2 id="qs-title" class="dialog-title">
            Choose a profile
          </h2>
        </div>
        <button type="button" class="btn-close" aria-label="Close" onClick={onClose}>
          ×
        </button>
      </div>
      {!hasFilter ? (
        <p class="qs-empty">No profiles yet.</p>
      ) : (
        <>
          {/* The caret goes to the filter at the first paint, and whenever the filter appears. */}
          <FocusOnMount target={field} />
          <input
            ref={field}
            type="search"
            class="qs-filter"
            value={filter}
            placeholder="Type to filter, ↑↓ to move, Enter to switch"
            aria-label="Filter profiles"
            autoComplete="off"
            spellcheck={false}
            onInput={(e) => setFilter(e.currentTarget.value)}
            onKeyDown={onKeyDown}
          />
          {shown.length === 0 && !loading && <p class="qs-empty">No profiles match.</p>}
          <ul class="qs-list" ref={list} hidden={shown.length === 0}>
            {profiles.map((p) => {
              const at = positions.get(p);
              const on = activeOf(p);
              return (
                <Item
                  key={p.id}
                  profile={p}
                  hidden={at === undefined}
                  active={on}
                  highlighted={at === index && !on}
                  hover={hover}
                  choose={choose}
                />
              );
            })}
          </ul>
        </>
      )}
    </Dialog>
  );
}
