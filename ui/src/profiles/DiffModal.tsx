// The change preview: every setting the activation touches, now and after.
import { Fragment } from 'preact';
import { useLayoutEffect, useMemo, useRef } from 'preact/hooks';
import { Dialog, DialogBody } from '../kit/Dialog';
import type { ActiveProfile, Profile } from '../types';
import { useKeyProblems } from './key-problems';
import { breakPoints, changeCountText, previewRows } from './preview';

// Rendered as text, with a break opportunity at each natural point only.
function Value({ text }: { text: string }) {
  return (
    <>
      {breakPoints(text).map((part, i) => (
        <Fragment key={i}>
          {i > 0 && <wbr />}
          {part}
        </Fragment>
      ))}
    </>
  );
}

export interface DiffModalProps {
  record: ActiveProfile | null;
  profile: Profile;
  onCancel(): void;
  onActivate(): void;
  // Where the focus goes after Activate: the button pressed is gone, or disabled until the
  // activation ends, and the focus would fall to the page.
  focusAfterActivate?: (p: Profile) => HTMLElement | null;
}

export function DiffModal({ record, profile, onCancel, onActivate, focusAfterActivate }: DiffModalProps) {
  const only = useMemo(() => [profile], [profile]);
  const missing = useKeyProblems(only, 'these')[profile.id] ?? [];
  const keyMissing = missing.some((k) => k.field === 'sshKey');
  const rows = useMemo(() => previewRows(record, profile, keyMissing), [record, profile, keyMissing]);
  const changed = rows.filter((r) => r.changed).length;
  const activate = useRef<HTMLButtonElement>(null);
  // Enter confirms at once.
  useLayoutEffect(() => activate.current?.focus(), []);
  const activated = useRef(false);
  return (
    <Dialog
      layer="preview"
      box="diff-modal"
      onClose={onCancel}
      labelledBy="diff-title"
      returnFocus={() => (activated.current && focusAfterActivate ? focusAfterActivate(profile) : null)}
    >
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
      {missing.map((k) => (
        // Said, not blocking: who commits is right without the key.
        <p key={k.field} class="diff-warning" role="note">
          {k.text}
        </p>
      ))}
      <DialogBody class="diff-scroll" label="Setting changes" alwaysFocusable>
        <table class="diff-table">
          <thead>
            <tr>
              <th scope="col">Setting</th>
              <th scope="col">Now</th>
              <th scope="col">After activating</th>
            </tr>
          </thead>
          <tbody>
            {rows.map((r) => (
              <tr key={r.label} class={r.changed ? 'is-changed' : 'is-kept'}>
                <th scope="row">{r.label}</th>
                <td>
                  <Value text={r.current} />
                </td>
                <td>
                  <Value text={r.next} />
                </td>
              </tr>
            ))}
          </tbody>
        </table>
      </DialogBody>
      <div class="dialog-actions">
        <button type="button" class="btn btn-secondary" onClick={onCancel}>
          Cancel
        </button>
        <button
          type="button"
          class="btn btn-primary"
          ref={activate}
          onClick={() => {
            activated.current = true;
            onActivate();
          }}
        >
          Activate
        </button>
      </div>
    </Dialog>
  );
}
