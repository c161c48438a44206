// Labelled controls of the editor: each label is tied to its control, each help text
// describes it.
import type { ComponentChildren, Ref } from 'preact';
import { type Choice, withCurrent } from './choices';

interface FieldFrameProps {
  id: string;
  label: string;
  help?: ComponentChildren;
  // Why the value is refused; shown in the help's place, so the control keeps one description.
  error?: string;
  children: ComponentChildren;
}

export const helpId = (id: string) => `${id}-help`;

function FieldFrame({ id, label, help, error, children }: FieldFrameProps) {
  return (
    <div class="field">
      <label class="field-label" for={id}>
        {label}
      </label>
      {children}
      {error ? (
        <p id={helpId(id)} class="field-error">
          {error}
        </p>
      ) : help ? (
        <p id={helpId(id)} class="field-help">
          {help}
        </p>
      ) : null}
    </div>
  );
}

export interface TextFieldProps {
  id: string;
  label: string;
  value: string;
  onValue(value: string): void;
  type?: 'text' | 'email';
  placeholder?: string;
  help?: ComponentChildren;
  required?: boolean;
  invalid?: boolean;
  error?: string;
  mono?: boolean;
  list?: string;
  inputRef?: Ref<HTMLInputElement>;
  // A button beside the field (the pickers).
  after?: ComponentChildren;
}

export function TextField(props: TextFieldProps) {
  const { id, label, value, onValue, type = 'text', placeholder, help, required, invalid, error, mono, list, inputRef, after } =
    props;
  const input = (
    <input
      id={id}
      ref={inputRef}
      type={type}
      class={mono ? 'input mono' : 'input'}
      value={value}
      placeholder={placeholder}
      required={required}
      aria-required={required ? 'true' : undefined}
      aria-invalid={invalid || error ? 'true' : undefined}
      aria-describedby={help || error ? helpId(id) : undefined}
      list={list}
      autoComplete="off"
      spellcheck={false}
      onInput={(e) => onValue(e.currentTarget.value)}
    />
  );
  return (
    <FieldFrame id={id} label={label} help={help} error={error}>
      {after ? (
        <div class="field-row">
          {input}
          {after}
        </div>
      ) : (
        input
      )}
    </FieldFrame>
  );
}

export interface SelectFieldProps {
  id: string;
  label: string;
  value: string;
  choices: readonly Choice[];
  onValue(value: string): void;
  help?: ComponentChildren;
  error?: string;
}

export function SelectField({ id, label, value, choices, onValue, help, error }: SelectFieldProps) {
  return (
    <FieldFrame id={id} label={label} help={help} error={error}>
      <select
        id={id}
        class="input select"
        value={value}
        aria-invalid={error ? 'true' : undefined}
        aria-describedby={help || error ? helpId(id) : undefined}
        onChange={(e) => onValue(e.currentTarget.value)}
      >
        {withCurrent(choices, value).map(([v, text]) => (
          <option key={v} value={v}>
            {text}
          </option>
        ))}
      </select>
    </FieldFrame>
  );
}
