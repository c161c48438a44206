// SSH key, its connection test, and commit signing, with the SSH agent's keys offered
// beside the file pickers.
import { useEffect, useRef, useState } from 'preact/hooks';
import type { AgentKeys, KeyFileProblem, SshTestResult } from '../types';
import { SIGNING_MODES, SSH_HOSTS } from '../kit/choices';
import type { EditorActions } from './editor-actions';
import { SelectField, TextField } from '../kit/fields';
import { PROFILE_FIELDS as F } from '../kit/profile-fields';
import type { FormState, MarkOf } from './form';
import { agentKeyChoices } from './agent-keys';
import { AgentKeyPicker } from './AgentKeyPicker';

export interface SshTabProps {
  form: FormState;
  set<K extends keyof FormState>(key: K, value: FormState[K]): void;
  actions: Pick<EditorActions, 'pickSshKeyFile' | 'testSsh' | 'listAgentKeys' | 'keyProblems'>;
  mark: MarkOf;
}

const PROGRAM_HINTS: Record<string, { placeholder: string; help: string }> = {
  ssh: {
    placeholder: '/opt/1Password/op-ssh-sign',
    help: 'Signs in place of ssh-keygen (git\'s gpg.ssh.program). 1Password: /opt/1Password/op-ssh-sign. Leave empty to keep the current setting.',
  },
  gpg: {
    placeholder: 'gpg2',
    help: 'Signs in place of gpg (git\'s gpg.program). Leave empty to keep the current setting.',
  },
};

export function SshTab({ form, set, actions, mark }: SshTabProps) {
  const [host, setHost] = useState<string>(SSH_HOSTS[0]);
  const [testing, setTesting] = useState(false);
  const [result, setResult] = useState<SshTestResult | null>(null);
  const [agent, setAgent] = useState<AgentKeys | null>(null);
  // Any edit of key or host makes an answer still on its way stale; closing drops it too.
  const generation = useRef(0);
  useEffect(() => () => void (generation.current = -1), []);
  useEffect(() => {
    void actions.listAgentKeys().then((keys) => generation.current >= 0 && setAgent(keys));
  }, []);

  // Whether the key files named are there, asked once typing pauses.
  const [missing, setMissing] = useState<KeyFileProblem[]>([]);
  useEffect(() => {
    let current = true;
    const wait = setTimeout(() => void actions.keyProblems(form).then((found) => current && setMissing(found)), 250);
    return () => {
      current = false;
      clearTimeout(wait);
    };
  }, [form.sshKey, form.signingMode, form.signingKey]);
  const missingText = (field: KeyFileProblem['field']) => {
    const problem = missing.find((k) => k.field === field);
    return problem ? (
      <p class="key-missing" role="status">
        {problem.text}
      </p>
    ) : null;
  };

  const setKey = (value: string) => {
    generation.current += 1;
    setResult(null);
    set('sshKey', value);
  };
  const browseKey = async () => {
    const path = await actions.pickSshKeyFile();
    if (path !== null && generation.current >= 0) setKey(path);
  };
  const browseSigningKey = async () => {
    const path = await actions.pickSshKeyFile();
    if (path !== null && generation.current >= 0) set('signingKey', path);
  };
  const test = async () => {
    const mine = ++generation.current;
    setTesting(true);
    setResult(null);
    const answer = await actions.testSsh(form.sshKey, host);
    if (generation.current < 0) return;
    setTesting(false);
    if (generation.current === mine) setResult(answer);
  };

  const mode = form.signingMode;
  const keys = agent?.keys ?? [];
  const pubFiles = agentKeyChoices(keys.filter((k) => k.pubFile !== null), (k) => k.pubFile!);
  const signingKeys = agentKeyChoices(keys, (k) => k.signingKey);
  const program = PROGRAM_HINTS[mode];
  return (
    <>
      <TextField
        id={F.sshKey.id}
        label="SSH Key Path"
        value={form.sshKey}
        onValue={setKey}
        placeholder="~/.ssh/id_ed25519"
        mono
        help="The private key file this profile pushes with, or the .pub file of a key your SSH agent holds. Leave empty to use your default SSH keys."
        {...mark('sshKey')}
        after={
          <>
            <button type="button" class="btn btn-chip" onClick={() => void browseKey()}>
              Browse
            </button>
            <AgentKeyPicker id="pf-ssh-key-agent" label="SSH key from the agent" choices={pubFiles} value={form.sshKey}
              onPick={setKey} />
          </>
        }
      />
      {missingText('sshKey')}
      <div class="field">
        <label class="field-label" for="pf-ssh-host">
          Test Connection
        </label>
        <div class="field-row">
          <input
            id="pf-ssh-host"
            class="input mono"
            value={host}
            placeholder={SSH_HOSTS[0]}
            list="ssh-hosts"
            autoComplete="off"
            spellcheck={false}
            aria-describedby="pf-ssh-test-line"
            onInput={(e) => {
              generation.current += 1;
              setResult(null);
              setHost(e.currentTarget.value);
            }}
          />
          <datalist id="ssh-hosts">
            {SSH_HOSTS.map((h) => (
              <option key={h} value={h} />
            ))}
          </datalist>
          <button
            type="button"
            class="btn btn-secondary"
            disabled={testing || !form.sshKey.trim() || !host.trim()}
            onClick={() => void test()}
          >
            {testing ? 'Testing…' : 'Test'}
          </button>
        </div>
        <div id="pf-ssh-test-line" class="test-line">
          <p role="status" class={result ? (result.success ? 'test-result is-ok' : 'test-result is-bad') : 'test-result'}>
            {result ? (result.success ? 'Connected. ' : 'Not authenticated. ') + result.message : ''}
          </p>
          {!result && (
            <p class="field-help">
              Signs in to the host with this key, as git would. A key with a passphrase must already be loaded in your
              SSH agent.
            </p>
          )}
        </div>
      </div>
      <SelectField
        id={F.signingMode.id}
        label="Commit Signing"
        value={mode}
        choices={SIGNING_MODES}
        onValue={(v) => set('signingMode', v)}
        error={mark('signingMode').error}
      />
      {mode === 'ssh' && (
        <TextField
          id={F.signingKey.id}
          label="SSH Public Key Path"
          value={form.signingKey}
          onValue={(v) => set('signingKey', v)}
          placeholder="~/.ssh/id_ed25519.pub"
          required
          {...mark('signingKey')}
          mono
          help="A .pub file, or key:: and a key your SSH agent holds. Every commit is signed with it (git's user.signingkey)."
          after={
            <>
              <button type="button" class="btn btn-chip" onClick={() => void browseSigningKey()}>
                Browse
              </button>
              <AgentKeyPicker id="pf-signing-key-agent" label="Signing key from the agent" choices={signingKeys}
                value={form.signingKey} onPick={(v) => set('signingKey', v)} />
            </>
          }
        />
      )}
      {mode === 'ssh' && missingText('signingKey')}
      {mode === 'gpg' && (
        <TextField
          id={F.signingKey.id}
          label="GPG Key ID"
          value={form.signingKey}
          onValue={(v) => set('signingKey', v)}
          placeholder="3AA5C34371567BD2"
          required
          {...mark('signingKey')}
          mono
          help="Every commit is signed with this key (git's user.signingkey). Find its ID with: gpg --list-secret-keys --keyid-format=long"
        />
      )}
      {program && (
        <TextField
          id={F.signingProgram.id}
          label="Signing program (optional)"
          value={form.signingProgram}
          onValue={(v) => set('signingProgram', v)}
          placeholder={program.placeholder}
          {...mark('signingProgram')}
          mono
          help={program.help}
        />
      )}
    </>
  );
}
