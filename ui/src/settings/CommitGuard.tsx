// The commit guard's switch: it acts at once (it is git's configuration, not a setting of
// the app's), so Cancel does not undo it.
import { useEffect, useRef, useState } from 'preact/hooks';
import { errorText } from '../channel';
import { GUARD_LABEL, type GuardView, guardHelp, guardSwitchEnabled } from './commit-guard';
import type { SettingsActions } from './settings-actions';

export function CommitGuard({ actions }: { actions: Pick<SettingsActions, 'getCommitGuard' | 'setCommitGuard'> }) {
  const [view, setView] = useState<GuardView>({ kind: 'loading' });
  // The state asked for, shown while the core carries it out.
  const [pending, setPending] = useState<boolean | null>(null);
  const busy = pending !== null;
  const [error, setError] = useState<string | null>(null);
  const alive = useRef(true);
  useEffect(() => {
    alive.current = true;
    actions
      .getCommitGuard()
      .then((state) => alive.current && setView({ kind: 'ready', state }))
      .catch((e) => alive.current && setView({ kind: 'failed', error: errorText(e) }));
    return () => void (alive.current = false);
  }, [actions]);

  const toggle = async (enabled: boolean) => {
    setPending(enabled);
    setError(null);
    try {
      const state = await actions.setCommitGuard(enabled);
      if (alive.current) setView({ kind: 'ready', state });
    } catch (e) {
      if (alive.current) setError(errorText(e));
    } finally {
      if (alive.current) setPending(null);
    }
  };

  const on = pending ?? (view.kind === 'ready' && view.state.installed);
  const enabled = guardSwitchEnabled(view, busy);
  return (
    <div class="guard-row">
      <label class={enabled ? 'check' : 'check is-disabled'} for="st-guard">
        <input
          id="st-guard"
          type="checkbox"
          role="switch"
          checked={on}
          disabled={!enabled}
          aria-describedby="st-guard-help"
          onChange={(e) => void toggle(e.currentTarget.checked)}
        />
        <span>{GUARD_LABEL}</span>
      </label>
      {error !== null ? (
        <p id="st-guard-help" class="field-error" role="alert">
          {error}
        </p>
      ) : (
        <p id="st-guard-help" class="field-help guard-help">
          {guardHelp(view)}
        </p>
      )}
    </div>
  );
}
