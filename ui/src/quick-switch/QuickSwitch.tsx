// The quick switcher: a filter field and the profiles, chosen with the keyboard alone.
import { useLayoutEffect, useMemo, useRef, useState } from 'preact/hooks';
import { Dialog } from '../frame/Dialog';
import { isActive } from '../profiles/active-rule';
import type { ActiveProfile, Profile } from '../types';
import { chosen, filterProfiles, firstHighlight, moveHighlight } from './switcher';

export interface QuickSwitchProps {
  profiles: readonly Profile[];
  active: ActiveProfile | null;
  onChoose(profile: Profile): void;
  onClose(): void;
}

export function QuickSwitch({ profiles, active, onChoose, onClose }: QuickSwitchProps) {
  const [filter, setFilter] = useState('');
  const shown = useMemo(() => filterProfiles(profiles, filter), [profiles, filter]);
  const activeOf = useMemo(() => (p: Profile) => isActive(p, active), [active]);
  // A highlight belongs to the list and active record it was set on; when either changes
  // it starts again at the first profile that is not active.
  const [moved, setMoved] = useState<{ list: readonly Profile[]; active: ActiveProfile | null; index: number } | null>(null);
  const index = moved && moved.list === shown && moved.active === active ? moved.index : firstHighlight(shown, activeOf);
  const highlight = (i: number) => setMoved({ list: shown, active, index: i });

  const field = useRef<HTMLInputElement>(null);
  useLayoutEffect(() => field.current?.focus(), []);
  const list = useRef<HTMLUListElement>(null);
  useLayoutEffect(() => {
    const el = list.current?.children[index] as HTMLElement | undefined;
    el?.scrollIntoView({ block: 'nearest' });
  }, [index, shown]);

  // Pointer moves, not entries: a list scrolled under a resting pointer keeps the keyboard's highlight.
  const choose = (p: Profile) => {
    onClose();
    onChoose(p);
  };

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
      {profiles.length === 0 ? (
        <p class="qs-empty">No profiles yet.</p>
      ) : (
        <>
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
          {shown.length === 0 ? (
            <p class="qs-empty">No profiles match.</p>
          ) : (
            <ul class="qs-list" ref={list}>
              {shown.map((p, i) => {
                const on = activeOf(p);
                return (
                  <li key={p.id}>
                    <button
                      type="button"
                      class={!on && i === index ? 'qs-item is-highlighted' : 'qs-item'}
                      tabIndex={-1}
                      disabled={on}
                      onMouseMove={() => i !== index && highlight(i)}
                      onClick={() => choose(p)}
                    >
                      <span class="qs-name-line">
                        <span class="qs-name">{p.name}</span>
                        {on && <span class="pill-active">Active</span>}
                      </span>
                      <span class="qs-email">{p.email}</span>
                    </button>
                  </li>
                );
              })}
            </ul>
          )}
        </>
      )}
    </Dialog>
  );
}
