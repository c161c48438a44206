// The editor command: one of the presets, or any command git can run ("Other command…").
import { useState } from 'preact/hooks';
import { EDITORS } from '../kit/choices';
import { SelectField, TextField } from '../kit/fields';

// No stored value can be this: a select needs a value for "Other command…" itself.
export const OTHER_EDITOR = '\u0000other';

export const isPresetEditor = (value: string) => EDITORS.some(([v]) => v === value);

export interface EditorFieldProps {
  id: string;
  value: string;
  onValue(value: string): void;
  error?: string;
}

export function EditorField({ id, value, onValue, error }: EditorFieldProps) {
  // Chosen but not yet typed: an empty command is still "Other", not "System Default".
  const [other, setOther] = useState(() => !isPresetEditor(value));
  const custom = other || !isPresetEditor(value);
  return (
    <>
      <SelectField
        id={id}
        label="Editor"
        help="Opens for commit messages (git's core.editor)."
        value={custom ? OTHER_EDITOR : value}
        choices={[...EDITORS, [OTHER_EDITOR, 'Other command…']]}
        onValue={(v) => {
          setOther(v === OTHER_EDITOR);
          onValue(v === OTHER_EDITOR ? '' : v);
        }}
        error={error}
      />
      {custom ? (
        <TextField
          id={`${id}-command`}
          label="Editor command"
          value={value}
          onValue={onValue}
          placeholder="emacs -nw"
          mono
          help="Any command git can run to edit a message, such as nvim or code --wait"
        />
      ) : null}
    </>
  );
}
