// velmora credential's switch.
import { GitSwitch } from './GitSwitch';
import { CREDENTIAL_LABEL, credentialHelp, credentialSwitchEnabled } from './credential-helper';
import type { SettingsActions } from './settings-actions';

export function CredentialHelper({
  actions,
}: {
  actions: Pick<SettingsActions, 'getCredentialHelper' | 'setCredentialHelper'>;
}) {
  return (
    <GitSwitch
      id="st-credential"
      label={CREDENTIAL_LABEL}
      load={actions.getCredentialHelper}
      save={actions.setCredentialHelper}
      help={credentialHelp}
      usable={credentialSwitchEnabled}
    />
  );
}
