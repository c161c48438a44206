// Where this profile applies whatever profile is active: folders on this computer, and
// remote addresses the repositories come from; and the HTTPS accounts it pushes as there.
import type { ComponentChildren } from 'preact';
import { useRef, useState } from 'preact/hooks';
import type { Account } from '../types';
import { AccountsField } from './AccountsField';
import type { EditorActions } from './editor-actions';
import { addFolder, addRemote, type FolderAdd } from './folders';
import type { MarkOf } from './form';

export interface FoldersTabProps {
  folders: readonly string[];
  setFolders(list: string[]): void;
  remotes: readonly string[];
  setRemotes(list: string[]): void;
  owner: string;
  accounts: readonly Account[];
  setAccounts(list: Account[]): void;
  mark: MarkOf;
  actions: Pick<EditorActions, 'pickFolder'>;
}

interface ListFieldProps {
  id: string;
  label: string;
  placeholder: string;
  listLabel: string;
  empty: string;
  addLabel?: string;
  help: ComponentChildren;
  items: readonly string[];
  setItems(list: string[]): void;
  adder(list: readonly string[], text: string): FolderAdd;
  browse?: () => Promise<string | null>;
  // Why Save refuses an entry already in the list.
  refusal?: string | undefined;
}

// A draft field that adds to a list, and the list with a Remove per entry.
function ListField(props: ListFieldProps) {
  const { id, label, placeholder, listLabel, empty, addLabel, help, items, setItems, adder, browse, refusal } = props;
  const [draft, setDraft] = useState('');
  const [draftError, setError] = useState<string | null>(null);
  const error = draftError ?? refusal;
  // Read at the moment of adding: a picker answer may come after other edits.
  const latest = useRef(items);
  latest.current = items;
  const add = (text: string, fromDraft: boolean) => {
    const r = adder(latest.current, text);
    if (r.kind === 'ignored') return;
    if (r.kind === 'error') {
      setError(r.error);
      return;
    }
    setError(null);
    if (fromDraft) setDraft('');
    setItems(r.list);
  };

  return (
    <>
      <div class="field">
        <label class="field-label" for={`${id}-draft`}>
          {label}
        </label>
        <div class="field-row">
          <input
            id={`${id}-draft`}
            class="input mono"
            value={draft}
            placeholder={placeholder}
            autoComplete="off"
            spellcheck={false}
            aria-invalid={error ? 'true' : undefined}
            aria-describedby={`${id}-note`}
            onInput={(e) => setDraft(e.currentTarget.value)}
            onKeyDown={(e) => {
              // Enter here adds the entry; everywhere else in the form it saves.
              if (e.key !== 'Enter' || e.isComposing) return;
              e.preventDefault();
              add(draft, true);
            }}
          />
          <button
            type="button"
            class="btn btn-secondary"
            aria-label={addLabel}
            disabled={!draft.trim()}
            onClick={() => add(draft, true)}
          >
            Add
          </button>
          {browse && (
            <button
              type="button"
              class="btn btn-chip"
              onClick={async () => {
                const path = await browse();
                if (path !== null) add(path, false);
              }}
            >
              Browse
            </button>
          )}
        </div>
        {error ? (
          <p id={`${id}-note`} class="field-error" role="alert">
            {error}
          </p>
        ) : (
          <p id={`${id}-note`} class="field-help">
            {help}
          </p>
        )}
      </div>
      {items.length === 0 ? (
        <p class="folder-empty">{empty}</p>
      ) : (
        <ul class="folder-list" aria-label={listLabel}>
          {items.map((f) => (
            <li key={f} class="folder-item">
              <span class="folder-path" title={f}>
                {f}
              </span>
              <button
                type="button"
                class="btn-remove"
                aria-label={`Remove ${f}`}
                onClick={() => setItems(items.filter((x) => x !== f))}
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

export function FoldersTab(props: FoldersTabProps) {
  const { folders, setFolders, remotes, setRemotes, owner, accounts, setAccounts, mark, actions } = props;
  return (
    <>
      <ListField
        id="pf-folder"
        label="Use This Profile Automatically In"
        placeholder="~/work"
        listLabel="Folders"
        empty="No folders yet."
        help="Repositories inside these folders always commit as this profile, whichever profile is active."
        items={folders}
        setItems={setFolders}
        adder={addFolder}
        browse={actions.pickFolder}
        refusal={mark('directories').error}
      />
      <div class="remotes-section">
        <ListField
          id="pf-remote"
          label="Remote Addresses"
          placeholder="git@github.com:acme/**"
          listLabel="Remote addresses"
          empty="No remote addresses yet."
          addLabel="Add remote address"
          help={
            <>
              Repositories cloned from an address matching one of these commit as this profile wherever they are, e.g.{' '}
              <code>https://github.com/acme/**</code> or <code>git@github.com:acme/**</code>. Where a folder and an
              address disagree, the address wins. An older git (before 2.36) cannot follow these: saving says so.
            </>
          }
          items={remotes}
          setItems={setRemotes}
          adder={addRemote}
          refusal={mark('remotes').error}
        />
      </div>
      <div class="remotes-section">
        <AccountsField owner={owner} accounts={accounts} setAccounts={setAccounts} refusal={mark('accounts').error} />
      </div>
    </>
  );
}
