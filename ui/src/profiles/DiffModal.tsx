// The change preview: every setting the activation touches, now and after.
import { useLayoutEffect, useMemo, useRef } from 'preact/hooks';
import { Dialog } from '../frame/Dialog';
import type { ActiveProfile, Profile } from '../types';
import { changeCountText, previewRows } from './preview';

export interface DiffModalProps {
  record: ActiveProfile | null;
  profile: Profile;
  onCancel(): void;
  onActivate(): void;
}

export function DiffModal({ record, profile, onCancel, onActivate }: DiffModalProps) {
  const rows = useMemo(() => previewRows(record, profile), [record, profile]);
  const changed = rows.filter((r) => r.changed).length;
  const activate = useRef<HTMLButtonElement>(null);
  // Enter confirms at once.
  useLayoutEffect(() => activate.current?.focus(), []);
  return (
    <Dialog layer="preview" box="diff-modal" onClose={onCancel} labelledBy="diff-title">
      <div class="dialog-head">
        <div>
          <p class="eyebrow">Activate preview</p>
          <h2 id="diff-title" class="dialog-title">
            Review changes
          </h2>
          <p class="diff-count">{changeCountText(changed)}</p>
        </div>
        <button type="button" class="btn-close" aria-label="Close" onClick={onCancel}>
          ×
        </button>
      </div>
      <div class="diff-scroll">
        <table class="diff-table">
          <thead>
            <tr>
              <th scope="col">Field</th>
              <th scope="col">Current</th>
              <th scope="col">New</th>
            </tr>
          </thead>
          <tbody>
            {rows.map((r) => (
              <tr key={r.label} class={r.changed ? 'is-changed' : r.next === 'unchanged' ? 'is-kept' : undefined}>
                <th scope="row">{r.label}</th>
                <td>{r.current}</td>
                <td>{r.next}</td>
              </tr>
            ))}
          </tbody>
        </table>
      </div>
      <div class="dialog-actions">
        <button type="button" class="btn btn-secondary" onClick={onCancel}>
          Cancel
        </button>
        <button type="button" class="btn btn-primary" ref={activate} onClick={onActivate}>
          Activate
        </button>
      </div>
    </Dialog>
  );
}
