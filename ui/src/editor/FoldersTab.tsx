// The folders whose repositories use this profile whatever profile is active.
import { useRef, useState } from 'preact/hooks';
import type { EditorActions } from './editor-actions';
import { addFolder } from './folders';

export interface FoldersTabProps {
  folders: readonly string[];
  setFolders(list: string[]): void;
  actions: Pick<EditorActions, 'pickFolder'>;
}

export function FoldersTab({ folders, setFolders, actions }: FoldersTabProps) {
  const [draft, setDraft] = useState('');
  const [error, setError] = useState<string | null>(null);
  // Read at the moment of adding: a picker answer may come after other edits.
  const latest = useRef(folders);
  latest.current = folders;
  const add = (text: string, fromDraft: boolean) => {
    const r = addFolder(latest.current, text);
    if (r.kind === 'ignored') return;
    if (r.kind === 'error') {
      setError(r.error);
      return;
    }
    setError(null);
    if (fromDraft) setDraft('');
    setFolders(r.list);
  };

  return (
    <>
      <div class="field">
        <label class="field-label" for="pf-folder-draft">
          Use This Profile Automatically In
        </label>
        <div class="field-row">
          <input
            id="pf-folder-draft"
            class="input mono"
            value={draft}
            placeholder="~/work"
            autoComplete="off"
            spellcheck={false}
            aria-invalid={error ? 'true' : undefined}
            aria-describedby="pf-folder-note"
            onInput={(e) => setDraft(e.currentTarget.value)}
            onKeyDown={(e) => {
              // Enter here adds the folder; everywhere else in the form it saves.
              if (e.key !== 'Enter' || e.isComposing) return;
              e.preventDefault();
              add(draft, true);
            }}
          />
          <button type="button" class="btn btn-secondary" disabled={!draft.trim()} onClick={() => add(draft, true)}>
            Add
          </button>
          <button
            type="button"
            class="btn btn-chip"
            onClick={async () => {
              const path = await actions.pickFolder();
              if (path !== null) add(path, false);
            }}
          >
            Browse
          </button>
        </div>
        {error ? (
          <p id="pf-folder-note" class="field-error" role="alert">
            {error}
          </p>
        ) : (
          <p id="pf-folder-note" class="field-help">
            Repositories inside these folders always use this profile, no matter which profile is active. Uses git
            includeIf in your global config.
          </p>
        )}
      </div>
      {folders.length === 0 ? (
        <p class="folder-empty">No folders yet.</p>
      ) : (
        <ul class="folder-list" aria-label="Folders">
          {folders.map((f) => (
            <li key={f} class="folder-item">
              <span class="folder-path" title={f}>
                {f}
              </span>
              <button
                type="button"
                class="btn-remove"
                aria-label={`Remove ${f}`}
                onClick={() => setFolders(folders.filter((x) => x !== f))}
              >
                Remove
              </button>
            </li>
          ))}
        </ul>
      )}
    </>
  );
}
