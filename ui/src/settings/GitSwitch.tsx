// A switch for something of git's configuration (the commit guard, velmora credential): it
// acts at once, not a setting of the app's, so Cancel does not undo it.
import { useEffect, useRef, useState } from 'preact/hooks';
import { errorText } from '../channel';
import type { SwitchView } from './git-switch';

interface GitSwitchProps<T extends { installed: boolean }> {
  id: string;
  label: string;
  load: () => Promise<T>;
  save: (enabled: boolean) => Promise<T>;
  help: (view: SwitchView<T>) => string;
  usable: (view: SwitchView<T>, busy: boolean) => boolean;
}

export function GitSwitch<T extends { installed: boolean }>({ id, label, load, save, help, usable }: GitSwitchProps<T>) {
  const [view, setView] = useState<SwitchView<T>>({ kind: 'loading' });
  // The state asked for, shown while the core carries it out.
  const [pending, setPending] = useState<boolean | null>(null);
  const busy = pending !== null;
  const [error, setError] = useState<string | null>(null);
  const alive = useRef(true);
  useEffect(() => {
    alive.current = true;
    load()
      .then((state) => alive.current && setView({ kind: 'ready', state }))
      .catch((e) => alive.current && setView({ kind: 'failed', error: errorText(e) }));
    return () => void (alive.current = false);
  }, [load]);

  const toggle = async (enabled: boolean) => {
    setPending(enabled);
    setError(null);
    try {
      const state = await save(enabled);
      if (alive.current) setView({ kind: 'ready', state });
    } catch (e) {
      if (alive.current) setError(errorText(e));
    } finally {
      if (alive.current) setPending(null);
    }
  };

  const on = pending ?? (view.kind === 'ready' && view.state.installed);
  const enabled = usable(view, busy);
  return (
    <div class="guard-row">
      <label class={enabled ? 'check' : 'check is-disabled'} for={id}>
        <input
          id={id}
          type="checkbox"
          role="switch"
          checked={on}
          disabled={!enabled}
          aria-describedby={`${id}-help`}
          onChange={(e) => void toggle(e.currentTarget.checked)}
        />
        <span>{label}</span>
      </label>
      {error !== null ? (
        <p id={`${id}-help`} class="field-error" role="alert">
          {error}
        </p>
      ) : (
        <p id={`${id}-help`} class="field-help guard-help">
          {help(view)}
        </p>
      )}
    </div>
  );
}
