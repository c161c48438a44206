// A key the SSH agent holds, chosen beside a key field's own text and file picker. It shows
// the agent key the field names, if any; choosing one fills the field in.
import type { AgentKeyChoice } from './agent-keys';

export interface AgentKeyPickerProps {
  id: string;
  label: string;
  choices: readonly AgentKeyChoice[];
  // The field's text.
  value: string;
  onPick(value: string): void;
}

export function AgentKeyPicker({ id, label, choices, value, onPick }: AgentKeyPickerProps) {
  if (choices.length === 0) return null;
  const current = choices.some((c) => c.value === value.trim()) ? value.trim() : '';
  return (
    <select
      id={id}
      class="input select agent-pick"
      aria-label={label}
      title={label}
      value={current}
      onChange={(e) => {
        const picked = e.currentTarget.value;
        if (picked) onPick(picked);
      }}
    >
      <option value="" disabled={current !== ''}>
        Agent key…
      </option>
      {choices.map((c) => (
        <option key={c.value} value={c.value}>
          {c.text}
        </option>
      ))}
    </select>
  );
}
