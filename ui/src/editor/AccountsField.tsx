// The HTTPS accounts a profile pushes as: a host and a username added as a pair, and the
// list with a Remove per account. They follow the profile's folders and remote addresses.
import { useState } from 'preact/hooks';
import type { Account } from '../types';
import { addAccount } from './accounts';

export interface AccountsFieldProps {
  // The profile's name as typed: the store's messages name it.
  owner: string;
  accounts: readonly Account[];
  setAccounts(list: Account[]): void;
  // Why Save refuses the list (one read from a file may break the rules).
  refusal?: string | undefined;
}

const ACCOUNTS_HELP = 'Pushes over HTTPS to this host sign in as this account';

export function AccountsField({ owner, accounts, setAccounts, refusal }: AccountsFieldProps) {
  const [host, setHost] = useState('');
  const [username, setUsername] = useState('');
  const [draftError, setDraftError] = useState<string | null>(null);
  const error = draftError ?? refusal;

  const add = () => {
    const r = addAccount(owner, accounts, host, username);
    if (r.kind === 'ignored') return;
    if (r.kind === 'error') {
      setDraftError(r.error);
      return;
    }
    setDraftError(null);
    setHost('');
    setUsername('');
    setAccounts(r.list);
  };
  // Enter in either draft adds the account; everywhere else in the form it saves.
  const onKeyDown = (e: KeyboardEvent) => {
    if (e.key !== 'Enter' || e.isComposing) return;
    e.preventDefault();
    add();
  };
  const draft = { invalid: !!error, onKeyDown };

  return (
    <>
      <div class="field" role="group" aria-labelledby="pf-account-label">
        <span id="pf-account-label" class="field-label">
          Accounts
        </span>
        <div class="field-row account-draft">
          <Draft id="pf-account-host" label="Account host" placeholder="github.com" value={host} onValue={setHost} {...draft} />
          <Draft id="pf-account-username" label="Account username" placeholder="username" value={username}
            onValue={setUsername} {...draft} />
          <button
            type="button"
            class="btn btn-secondary"
            aria-label="Add account"
            disabled={!host.trim() && !username.trim()}
            onClick={add}
          >
            Add
          </button>
        </div>
        {error ? (
          <p id="pf-account-note" class="field-error" role="alert">
            {error}
          </p>
        ) : (
          <p id="pf-account-note" class="field-help">
            {ACCOUNTS_HELP}
          </p>
        )}
      </div>
      {accounts.length === 0 ? (
        <p class="folder-empty">No accounts yet.</p>
      ) : (
        <ul class="folder-list" aria-label="Accounts">
          {accounts.map((a, i) => (
            <li key={`${i}:${a.host}`} class="folder-item account-item">
              <span class="folder-path account-host" title={a.host}>
                {a.host}
              </span>
              <span class="account-user" title={a.username}>
                {a.username}
              </span>
              <button
                type="button"
                class="btn-remove"
                aria-label={`Remove the account for ${a.host}`}
                onClick={() => setAccounts(accounts.filter((_, at) => at !== i))}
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

interface DraftProps {
  id: string;
  label: string;
  placeholder: string;
  value: string;
  onValue(text: string): void;
  invalid: boolean;
  onKeyDown(e: KeyboardEvent): void;
}

function Draft({ id, label, placeholder, value, onValue, invalid, onKeyDown }: DraftProps) {
  return (
    <input
      id={id}
      class="input mono"
      value={value}
      placeholder={placeholder}
      aria-label={label}
      autoComplete="off"
      spellcheck={false}
      aria-invalid={invalid ? 'true' : undefined}
      aria-describedby="pf-account-note"
      onInput={(e) => onValue(e.currentTarget.value)}
      onKeyDown={onKeyDown}
    />
  );
}
