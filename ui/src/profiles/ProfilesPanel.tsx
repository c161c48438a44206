// The searchable list of every profile.
import { useEffect, useLayoutEffect, useMemo, useRef, useState } from 'preact/hooks';
import type { ActiveProfile, Profile } from '../types';
import { isActive } from '../kit/active-rule';
import { EmptyList } from './EmptyList';
import { useKeyProblems } from './key-problems';
import { ProfileRow, type RowActions } from './ProfileRow';
import { emptyListText, filterProfiles } from './search';

// More rows than the tallest window shows before the list scrolls.
const FIRST_SCREEN = 24;

export interface ProfilesPanelProps {
  profiles: readonly Profile[];
  active: ActiveProfile | null;
  activating: boolean;
  actions: RowActions;
}

// The list's floor is three whole rows of what it shows: a description or folders make a row
// taller than the plain one the stylesheet's floor (--list-min) is made for.
function useThreeRowFloor(list: { current: HTMLUListElement | null }, shown: unknown) {
  useLayoutEffect(() => {
    const el = list.current;
    if (!el) return;
    const measure = () => {
      const rows = [...el.children].filter((r): r is HTMLElement => r instanceof HTMLElement && !r.hidden).slice(0, 3);
      if (rows.length < 3) return void el.style.removeProperty('min-height');
      const style = getComputedStyle(el);
      const gaps = 2 * (parseFloat(style.rowGap) || 0);
      const pads = parseFloat(style.paddingTop) + parseFloat(style.paddingBottom);
      const height = rows.reduce((sum, r) => sum + r.getBoundingClientRect().height, gaps + pads);
      el.style.minHeight = `max(var(--list-min), ${Math.ceil(height)}px)`;
      return rows;
    };
    const rows = measure();
    // Rows change height with the window's width and its breakpoints.
    if (!rows || typeof ResizeObserver === 'undefined') return;
    const sizes = new ResizeObserver(() => void measure());
    for (const r of rows) sizes.observe(r);
    return () => sizes.disconnect();
  }, [shown]);
}

export function ProfilesPanel({ profiles, active, activating, actions }: ProfilesPanelProps) {
  // Lives as long as the main view; dialogs opening and closing leave it alone.
  const [query, setQuery] = useState('');
  const shown = useMemo(() => new Set(filterProfiles(profiles, query)), [profiles, query]);
  const keyProblems = useKeyProblems(profiles);
  // The first screenful is drawn alone, the rest in the frame after it: a person sees rows
  // as soon as a static page would show them, and the whole list comes one frame later.
  const [whole, setWhole] = useState(false);
  const first = !whole && profiles.length > FIRST_SCREEN;
  useEffect(() => {
    if (!first) return;
    const frame = requestAnimationFrame(() => setTimeout(() => setWhole(true)));
    return () => cancelAnimationFrame(frame);
  }, [first]);
  const mounted = first ? profiles.slice(0, FIRST_SCREEN) : profiles;
  const list = useRef<HTMLUListElement>(null);
  useThreeRowFloor(list, shown);
  // Every row stays mounted and the search only hides rows: a keystroke that widens the list
  // again then shows rows instead of building hundreds anew. A long list is mounted in two
  // steps, the first screenful and then the rest at once: rows out of view cost their
  // building only (see .profile-row), while mounting it in many steps gave each step a frame
  // of its own and the list came hundreds of ms later.
  let position = 0;
  return (
    <section class="panel panel-profiles profile-list" aria-labelledby="profiles-title">
      <div class="panel-head">
        <h2 id="profiles-title" class="panel-title">
          Profiles
        </h2>
        {/* A plain span may not carry a name of its own: as an image, it is read as named. */}
        <span class="profile-count" role="img" aria-label={`${profiles.length} profiles`} title={`${profiles.length} profiles`}>
          {profiles.length}
        </span>
      </div>
      {/* Nothing to search before the first profile. */}
      <div class="search" hidden={profiles.length === 0}>
        <svg class="search-icon" viewBox="0 0 16 16" aria-hidden="true">
          <circle cx="7" cy="7" r="4.75" />
          <path d="m10.5 10.5 3.5 3.5" />
        </svg>
        <input
          type="search"
          class="search-input"
          placeholder="Search name, email, description…"
          aria-label="Search profiles"
          value={query}
          onInput={(e) => setQuery(e.currentTarget.value)}
        />
        {query !== '' && (
          <button type="button" class="search-clear" aria-label="Clear search" onClick={() => setQuery('')}>
            Clear
          </button>
        )}
      </div>
      {profiles.length === 0 ? (
        <EmptyList active={active} create={actions.create} />
      ) : (
        shown.size === 0 && <p class="panel-note list-empty">{emptyListText(profiles.length)}</p>
      )}
      <ul ref={list} class="profile-rows" aria-label="Profiles" hidden={shown.size === 0}>
        {mounted.map((p) => {
          const visible = shown.has(p);
          return (
            <ProfileRow
              key={p.id}
              profile={p}
              hidden={!visible}
              active={isActive(p, active)}
              activating={activating}
              position={visible ? position++ : 0}
              actions={actions}
              keyProblems={keyProblems[p.id]}
            />
          );
        })}
      </ul>
    </section>
  );
}
