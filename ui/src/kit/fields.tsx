// Labelled controls of the editor: each label is tied to its control, each help text
// describes it.
import type { ComponentChildren, Ref } from 'preact';
import { type Choice, withCurrent } from './choices';

interface FieldFrameProps {
  id: string;
  label: string;
  help?: ComponentChildren;
  children: ComponentChildren;
}

export const helpId = (id: string) => `${id}-help`;

function FieldFrame({ id, label, help, children }: FieldFrameProps) {
  return (
    <div class="field">
      <label class="field-label" for={id}>
        {label}
      </label>
      {children}
      {help ? (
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
  mono?: boolean;
  list?: string;
  inputRef?: Ref<HTMLInputElement>;
  // A button beside the field (the pickers).
  after?: ComponentChildren;
}

export function TextField(props: TextFieldProps) {
  const { id, label, value, onValue, type = 'text', placeholder, help, required, invalid, mono, list, inputRef, after } =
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
      aria-invalid={invalid ? 'true' : undefined}
      aria-describedby={help ? helpId(id) : undefined}
      list={list}
      autoComplete="off"
      spellcheck={false}
      onInput={(e) => onValue(e.currentTarget.value)}
    />
  );
  return (
    <FieldFrame id={id} label={label} help={help}>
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
}

export function SelectField({ id, label, value, choices, onValue, help }: SelectFieldProps) {
  return (
    <FieldFrame id={id} label={label} help={help}>
      <select
        id={id}
        class="input select"
        value={value}
        aria-describedby={help ? helpId(id) : undefined}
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
