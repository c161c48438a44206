// The commit guard's switch.
import { GitSwitch } from './GitSwitch';
import { GUARD_LABEL, guardHelp, guardSwitchEnabled } from './commit-guard';
import type { SettingsActions } from './settings-actions';

export function CommitGuard({ actions }: { actions: Pick<SettingsActions, 'getCommitGuard' | 'setCommitGuard'> }) {
  return (
    <GitSwitch
      id="st-guard"
      label={GUARD_LABEL}
      load={actions.getCommitGuard}
      save={actions.setCommitGuard}
      help={guardHelp}
      usable={guardSwitchEnabled}
    />
  );
}
