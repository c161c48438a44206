// Journeys through the profile editor against the real core, with native dialogs answered
// through the development server's test controls and a stand-in `ssh` on the search path.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { copyFileSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';
import { launchBrowser, openPage, profile, screenshots, startCore } from './support.mjs';

let chromium;
before(async () => {
  chromium = await launchBrowser();
  mkdirSync(screenshots, { recursive: true });
});
after(() => chromium?.close());

const ada = { 'user.name': 'Ada Lovelace', 'user.email': 'ada@example.com' };
const stored = [
  profile('p-ada', 'Ada Lovelace', 'ada@example.com', { editor: '', pushDefault: '' }),
  profile('p-work', 'Ada at Work', 'ada@engines.example', { directories: ['~/work', '~/old'] }),
];

// Says what a host's sshd would: a greeting for github.com, a refusal elsewhere.
const fakeSsh = `#!/bin/sh
for a; do last="$a"; done
case "$last" in
  git@github.com) echo "Hi ada! You've successfully authenticated, but there is no shell access." >&2 ;;
  *) echo "Warning: Permanently added '$last' to the list of known hosts." >&2; echo "$last: Permission denied (publickey)." >&2; exit 255 ;;
esac
`;

async function start(extra = {}) {
  const core = await startCore({ git: ada, data: { 'profiles.json': stored }, testControls: true, bin: { ssh: fakeSsh }, ...extra });
  const key = join(core.home, '.ssh', 'id_work');
  mkdirSync(join(core.home, '.ssh'), { recursive: true });
  writeFileSync(key, 'not really a key\n', { mode: 0o600 });
  return { core, key };
}

async function open(core, colorScheme = 'light') {
  const browser = await openPage(chromium, { colorScheme });
  await browser.page.goto(core.url);
  await browser.page.locator('.app[data-ready]').waitFor();
  return browser;
}

const row = (page, name) => page.locator('.profile-row').filter({ has: page.getByRole('heading', { name, exact: true }) });
const editor = (page) => page.locator('.form-popup');
const toast = (page, type, text) => page.locator(`.toast-${type}`, { hasText: text });
const focused = (page) =>
  page.evaluate(() => {
    const el = document.activeElement;
    return el ? el.id || el.getAttribute('aria-label') || el.textContent : null;
  });

describe('creating', () => {
  test('a profile filled on every tab is stored as typed and activates through the preview', async () => {
    const { core } = await start();
    const browser = await open(core);
    try {
      const { page, errors } = browser;
      await page.getByRole('button', { name: 'New profile' }).click();
      const dialog = page.getByRole('dialog', { name: 'Add New Profile' });
      await dialog.waitFor();
      assert.deepEqual(await dialog.getByRole('tab').allTextContents(), ['Basic Info', 'Git Config', 'SSH & Signing', 'Folders']);
      assert.equal(await dialog.getByRole('tab', { selected: true }).textContent(), 'Basic Info');
      assert.equal(await focused(page), 'pf-name');

      await dialog.getByLabel('Name', { exact: true }).fill('Grace Hopper');
      await dialog.getByLabel('Email', { exact: true }).fill('  grace@navy.example ');
      await dialog.getByLabel('Description (optional)').fill('COBOL days');
      await page.screenshot({ path: join(screenshots, 'editor-basic-light.png') });

      await dialog.getByRole('tab', { name: 'Git Config' }).click();
      const panel = dialog.getByRole('tabpanel', { name: 'Git Config' });
      assert.ok(await panel.isVisible());
      await panel.getByLabel('Editor', { exact: true }).selectOption({ label: 'Nano' });
      await panel.getByLabel('When pulling').selectOption({ label: 'Rebase' });
      await panel.getByLabel('Line endings').selectOption({ label: 'No conversion' });
      await panel.getByLabel('First branch of new repositories').fill('trunk');
      await panel.getByLabel('When pushing').selectOption({ label: 'Simple: same-named upstream branch' });
      await panel.getByLabel('Colour output').selectOption({ label: 'Never' });
      await page.screenshot({ path: join(screenshots, 'editor-git-config-light.png') });

      await dialog.getByRole('tab', { name: 'SSH & Signing' }).click();
      await dialog.getByLabel('Commit Signing').selectOption({ label: 'Sign with a GPG key' });
      assert.equal(await dialog.getByLabel('GPG Key ID').getAttribute('placeholder'), '3AA5C34371567BD2');
      await dialog.getByLabel('GPG Key ID').fill('  ABCDEF0123456789 ');
      await page.screenshot({ path: join(screenshots, 'editor-ssh-light.png') });
      await dialog.getByRole('tab', { name: 'Folders' }).click();
      assert.ok(await dialog.getByText('No folders yet.').isVisible());
      await page.screenshot({ path: join(screenshots, 'editor-folders-light.png') });

      await dialog.getByRole('button', { name: 'Save' }).click();
      await toast(page, 'success', 'Profile "Grace Hopper" added').waitFor();
      await dialog.waitFor({ state: 'detached' });
      const saved = core.profiles().at(-1);
      assert.match(saved.id, /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
      assert.deepEqual(saved, {
        id: saved.id, name: 'Grace Hopper', email: 'grace@navy.example', description: 'COBOL days', editor: 'nano',
        pullRebase: true, autocrlf: 'false', defaultBranch: 'trunk', pushDefault: 'simple', colorUi: 'never',
        sshKey: '', signingMode: 'gpg', signingKey: 'ABCDEF0123456789',
      });

      await row(page, 'Grace Hopper').getByRole('button', { name: 'Activate' }).click();
      const preview = page.getByRole('dialog', { name: 'Review changes' });
      const next = Object.fromEntries(
        await preview.locator('tbody tr').evaluateAll((trs) => trs.map((tr) => [tr.cells[0].textContent, tr.cells[2].textContent])),
      );
      assert.equal(await preview.locator('.diff-count').textContent(), '10 settings will change.');
      await preview.getByRole('button', { name: 'Activate' }).click();
      await toast(page, 'success', 'Profile "Grace Hopper" activated').waitFor();
      assert.deepEqual(
        ['user.name', 'user.email', 'core.editor', 'pull.rebase', 'core.autocrlf', 'init.defaultBranch', 'push.default',
          'color.ui', 'user.signingkey'].map((k) => core.gitValue(k)),
        ['Grace Hopper', 'grace@navy.example', 'nano', 'true', 'false', 'trunk', 'simple', 'never', 'ABCDEF0123456789'],
      );
      // The preview said the same in the editor's words.
      assert.deepEqual(
        ['Name', 'Email', 'Editor', 'When pulling', 'Line endings', 'First branch', 'When pushing', 'Colour output',
          'Signing key', 'Commit signing'].map((label) => next[label]),
        ['Grace Hopper', 'grace@navy.example', 'Nano', 'Rebase', 'No conversion', 'trunk', 'Simple', 'Never',
          'ABCDEF0123456789', 'With a GPG key'],
      );
      assert.deepEqual([core.gitValue('gpg.format'), core.gitValue('commit.gpgsign')], ['openpgp', 'true']);
      assert.equal(await row(page, 'Grace Hopper').locator('.pill-active').count(), 1);
      assert.deepEqual(errors, []);
    } finally {
      await browser.close();
      await core.stop();
    }
  });

  test('Save refuses missing fields, keeps the editor open when the core refuses, and stores nothing', async () => {
    const { core } = await start();
    const browser = await open(core);
    try {
      const { page } = browser;
      const before = core.profiles();
      await page.getByRole('button', { name: 'New profile' }).click();
      const dialog = page.getByRole('dialog', { name: 'Add New Profile' });
      const save = dialog.getByRole('button', { name: 'Save' });

      // Empty: both marked, the caret in the first.
      await save.click();
      assert.equal(await dialog.getByLabel('Name', { exact: true }).getAttribute('aria-invalid'), 'true');
      assert.equal(await dialog.getByLabel('Email', { exact: true }).getAttribute('aria-invalid'), 'true');
      assert.equal(await focused(page), 'pf-name');
      await dialog.getByLabel('Name', { exact: true }).fill('Clash');
      await dialog.getByLabel('Email', { exact: true }).fill('clash@');
      await save.click();
      assert.equal(await dialog.getByLabel('Name', { exact: true }).getAttribute('aria-invalid'), null);
      assert.equal(await dialog.getByLabel('Email', { exact: true }).getAttribute('aria-invalid'), 'true');
      await dialog.getByLabel('Email', { exact: true }).fill('clash@example.com');

      // Signing on with a key of blanks: its tab comes forward, nothing is saved.
      await dialog.getByRole('tab', { name: 'SSH & Signing' }).click();
      await dialog.getByLabel('Commit Signing').selectOption('ssh');
      await dialog.getByLabel('SSH Public Key Path').fill('   ');
      await dialog.getByRole('tab', { name: 'Basic Info' }).click();
      await save.click();
      assert.equal(await dialog.getByRole('tab', { selected: true }).textContent(), 'SSH & Signing');
      assert.equal(await focused(page), 'pf-signing-key');
      await dialog.getByLabel('Commit Signing').selectOption('');

      // A folder another profile owns: the core refuses; its reason stays in the editor.
      await dialog.getByRole('tab', { name: 'Folders' }).click();
      await dialog.getByLabel('Use This Profile Automatically In').fill('~/work');
      await dialog.getByRole('button', { name: 'Add', exact: true }).click();
      await save.click();
      await toast(page, 'error', 'Error saving profiles').waitFor();
      const reason = dialog.getByRole('alert');
      await reason.waitFor();
      assert.match(await reason.textContent(), /^Folder ~\/work is assigned to both "Ada at Work" and "Clash"$/);
      assert.ok(await dialog.isVisible());
      await dialog.getByRole('tab', { name: 'Basic Info' }).click();
      assert.equal(await dialog.getByLabel('Name', { exact: true }).inputValue(), 'Clash');
      assert.deepEqual(core.profiles(), before);
      assert.equal(await page.locator('.profile-count').textContent(), '2');

      // Escape, then Discard, closes without saving.
      await page.keyboard.press('Escape');
      await page.getByRole('button', { name: 'Discard' }).click();
      await dialog.waitFor({ state: 'detached' });
      assert.deepEqual(core.profiles(), before);
    } finally {
      await browser.close();
      await core.stop();
    }
  });
});

describe('editing', () => {
  test('the active profile: a key picked and tested, saved and applied at once without a preview', async () => {
    const { core, key } = await start();
    const browser = await open(core);
    try {
      const { page } = browser;
      await row(page, 'Ada Lovelace').getByRole('button', { name: 'Edit' }).click();
      const dialog = page.getByRole('dialog', { name: 'Edit Profile' });
      await dialog.getByRole('tab', { name: 'SSH & Signing' }).click();
      const test = dialog.getByRole('button', { name: 'Test' });
      const host = dialog.getByLabel('Test Connection');
      assert.equal(await host.inputValue(), 'github.com');
      assert.deepEqual(
        await page.locator('datalist#ssh-hosts option').evaluateAll((os) => os.map((o) => o.value)),
        ['github.com', 'gitlab.com', 'bitbucket.org'],
      );
      assert.ok(await test.isDisabled(), 'no key yet');
      // A cancelled picker changes nothing.
      await core.queueDialog(null);
      await dialog.getByRole('button', { name: 'Browse' }).click();
      await page.waitForTimeout(300);
      assert.equal(await dialog.getByLabel('SSH Key Path').inputValue(), '');

      await core.queueDialog(key);
      await dialog.getByRole('button', { name: 'Browse' }).click();
      await page.waitForFunction((k) => document.getElementById('pf-ssh-key').value === k, key);
      await test.click();
      const line = dialog.locator('.test-result');
      await line.filter({ hasText: 'Connected. ' }).waitFor();
      assert.equal(await line.textContent(), "Connected. Hi ada! You've successfully authenticated, but there is no shell access.");
      assert.equal(await line.getAttribute('role'), 'status');
      await page.screenshot({ path: join(screenshots, 'editor-ssh-test-light.png') });

      // Another host refuses; editing the host or the key clears the verdict.
      await host.fill('gitlab.com');
      assert.equal(await line.textContent(), '');
      await test.click();
      await line.filter({ hasText: 'Not authenticated. ' }).waitFor();
      assert.equal(await line.textContent(), 'Not authenticated. git@gitlab.com: Permission denied (publickey).');
      await host.fill('');
      assert.ok(await test.isDisabled());

      await dialog.getByRole('button', { name: 'Save' }).click();
      await toast(page, 'success', 'Profile "Ada Lovelace" updated').waitFor();
      await toast(page, 'success', 'Profile "Ada Lovelace" activated').waitFor();
      const messages = await page.locator('.toast-message').allTextContents();
      assert.ok(messages.indexOf('Profile "Ada Lovelace" updated') < messages.indexOf('Profile "Ada Lovelace" activated'));
      assert.equal(await page.getByRole('dialog').count(), 0, 'no preview');
      assert.equal(core.gitValue('core.sshCommand'), `ssh -i '${key}' -o IdentitiesOnly=yes`);
      assert.equal(core.profiles()[0].sshKey, key);
      assert.equal(await page.locator('.identity-ssh-path').textContent(), key);
    } finally {
      await browser.close();
      await core.stop();
    }
  });

  test('an older profile with a direction override and an escape is refused on the fields until mended', async () => {
    const older = profile('p-old', 'Old', 'old@example.com', { description: 'Team \u202eaciremA', editor: 'vim\u001b' });
    const { core } = await start({ data: { 'profiles.json': [...stored, older] } });
    const browser = await open(core);
    try {
      const { page } = browser;
      const before = core.profiles();
      await row(page, 'Old').getByRole('button', { name: 'Edit' }).click();
      const dialog = page.getByRole('dialog', { name: 'Edit Profile' });
      const save = dialog.getByRole('button', { name: 'Save' });
      const refusal = (field, what) =>
        `Profile "Old": the ${field} contains ${what}; control characters and text-direction overrides are not allowed`;

      await save.click();
      const description = dialog.getByLabel('Description (optional)');
      assert.equal(await focused(page), 'pf-description');
      assert.equal(await description.getAttribute('aria-invalid'), 'true');
      assert.equal(await dialog.locator('#pf-description-help').textContent(), refusal('description', 'a text-direction override (U+202E)'));
      await description.fill('Team America');

      await save.click();
      assert.equal(await dialog.getByRole('tab', { selected: true }).textContent(), 'Git Config');
      assert.equal(await focused(page), 'pf-editor');
      assert.equal(await dialog.locator('#pf-editor-help').textContent(), refusal('editor', 'a control character (U+001B)'));
      assert.deepEqual(core.profiles(), before);
      await dialog.getByLabel('Editor', { exact: true }).selectOption('vim');
      assert.equal(await dialog.locator('.field-error').count(), 0);

      await save.click();
      await dialog.waitFor({ state: 'detached' });
      const saved = core.profiles()[2];
      assert.deepEqual([saved.description, saved.editor], ['Team America', 'vim']);
    } finally {
      await browser.close();
      await core.stop();
    }
  });

  test('keys the SSH agent holds: picked for signing and pushing, with a signing program, and applied', async () => {
    // An agent of this test's own, holding a key whose private half is nowhere on disk.
    const dir = mkdtempSync(join(tmpdir(), 'velmora-agent-'));
    const sock = join(dir, 'agent.sock');
    const agentPid = Number(/SSH_AGENT_PID=(\d+)/.exec(execFileSync('ssh-agent', ['-s', '-a', sock], { encoding: 'utf8' }))[1]);
    const comment = 'ana@' + 'a-very-long-host-name-that-goes-on'.repeat(4);
    execFileSync('ssh-keygen', ['-q', '-t', 'ed25519', '-N', '', '-C', comment, '-f', join(dir, 'id_agent')]);
    execFileSync('ssh-add', ['-q', join(dir, 'id_agent')], { env: { ...process.env, SSH_AUTH_SOCK: sock } });
    const [type, blob] = readFileSync(join(dir, 'id_agent.pub'), 'utf8').split(' ');
    const { core } = await start({ env: { SSH_AUTH_SOCK: sock } });
    copyFileSync(join(dir, 'id_agent.pub'), join(core.home, '.ssh', 'id_agent.pub'));
    rmSync(join(dir, 'id_agent'));
    const browser = await open(core);
    try {
      const { page } = browser;
      await row(page, 'Ada Lovelace').getByRole('button', { name: 'Edit' }).click();
      const dialog = page.getByRole('dialog', { name: 'Edit Profile' });
      await dialog.getByRole('tab', { name: 'SSH & Signing' }).click();
      const sshPick = dialog.getByLabel('SSH key from the agent');
      await sshPick.waitFor();
      // The comment is cut short in the list, and the picker keeps a chip's width.
      const offered = await sshPick.locator('option').allTextContents();
      assert.deepEqual(offered.slice(1).map((t) => t.length < 70 && t.includes('…')), [true]);
      assert.ok(offered[1].startsWith('ana@a-very-long') && offered[1].includes(`ssh-ed25519 …${blob.slice(-8)}`), offered[1]);
      await sshPick.selectOption({ index: 1 });
      assert.equal(await dialog.getByLabel('SSH Key Path').inputValue(), '~/.ssh/id_agent.pub');

      await dialog.getByLabel('Commit Signing').selectOption('ssh');
      const signPick = dialog.getByLabel('Signing key from the agent');
      // By keyboard: focus the picker, move to the agent's key.
      await signPick.focus();
      await page.keyboard.press('ArrowDown');
      assert.equal(await dialog.getByLabel('SSH Public Key Path').inputValue(), `key::${type} ${blob}`);
      const rowBox = await dialog.locator('#pf-signing-key').locator('..').boundingBox();
      const pickBox = await signPick.boundingBox();
      assert.ok(pickBox.x + pickBox.width <= rowBox.x + rowBox.width + 0.5, 'the picker stays inside its row');
      await dialog.getByLabel('Signing program (optional)').fill(' ~/bin/op-ssh-sign ');
      await page.screenshot({ path: join(screenshots, 'editor-agent-keys-light.png') });

      // A key:: key the store would refuse is refused here, in its words.
      await dialog.getByLabel('SSH Public Key Path').fill('key::ssh-ed25519');
      await dialog.getByRole('button', { name: 'Save' }).click();
      await dialog.locator('#pf-signing-key-help').filter({ hasText: 'Invalid key:: signing key: the Base64 key after ssh-ed25519 is missing' }).waitFor();
      assert.equal(await focused(page), 'pf-signing-key');
      await signPick.selectOption({ index: 1 });

      await dialog.getByRole('button', { name: 'Save' }).click();
      await toast(page, 'success', 'Profile "Ada Lovelace" activated').waitFor();
      const stored = core.profiles()[0];
      assert.deepEqual([stored.sshKey, stored.signingMode, stored.signingKey, stored.signingProgram],
        ['~/.ssh/id_agent.pub', 'ssh', `key::${type} ${blob}`, '~/bin/op-ssh-sign']);
      assert.equal(core.gitValue('user.signingkey'), `key::${type} ${blob}`);
      assert.equal(core.gitValue('gpg.ssh.program'), join(core.home, 'bin/op-ssh-sign'));
      assert.equal(core.gitValue('core.sshCommand'), `ssh -i '${join(core.home, '.ssh/id_agent.pub')}' -o IdentitiesOnly=yes`);
    } finally {
      await browser.close();
      await core.stop();
      process.kill(agentPid);
      rmSync(dir, { recursive: true, force: true });
    }
  });

  test('folders added by hand and by the picker become includeIf rules; a removed one goes', async () => {
    const { core } = await start();
    const browser = await open(core);
    try {
      const { page } = browser;
      const picked = join(core.home, 'picked');
      mkdirSync(picked);
      await row(page, 'Ada at Work').getByRole('button', { name: 'Edit' }).click();
      const dialog = page.getByRole('dialog', { name: 'Edit Profile' });
      await dialog.getByRole('tab', { name: 'Folders' }).click();
      const draft = dialog.getByLabel('Use This Profile Automatically In');
      const add = dialog.getByRole('button', { name: 'Add', exact: true });
      assert.ok(await add.isDisabled());

      await draft.fill('projects');
      await add.click();
      assert.equal(await dialog.locator('.field-error').textContent(), 'Use an absolute path, e.g. ~/work or /Users/me/work');
      assert.equal(await draft.inputValue(), 'projects');
      await page.screenshot({ path: join(screenshots, 'editor-folders-error-light.png') });

      // Enter in the draft adds; it does not save.
      await draft.fill('  ~/projects/// ');
      await draft.press('Enter');
      assert.equal(await draft.inputValue(), '');
      assert.ok(await dialog.isVisible());
      assert.equal(await dialog.locator('.field-error').count(), 0);

      await core.queueDialog(picked + '/');
      await dialog.getByRole('button', { name: 'Browse' }).click();
      // A folder in the home folder is kept as the user reads it.
      await dialog.locator('.folder-path', { hasText: '~/picked' }).waitFor();
      await dialog.getByRole('button', { name: 'Remove ~/old' }).click();
      assert.deepEqual(await dialog.locator('.folder-path').allTextContents(), ['~/work', '~/projects', '~/picked']);

      await dialog.getByRole('button', { name: 'Save' }).click();
      await toast(page, 'success', 'Profile "Ada at Work" updated').waitFor();
      assert.deepEqual(core.profiles()[1].directories, ['~/work', '~/projects', '~/picked']);
      const rules = core.git('config', '--global', '--get-regexp', '^includeif\\.').trim().split('\n').map((l) => l.split(' ')[0]);
      assert.deepEqual(rules.sort(), [
        `includeif.gitdir/i:${picked}/.path`,
        'includeif.gitdir/i:~/projects/.path',
        'includeif.gitdir/i:~/work/.path',
      ]);
      // Not the active profile: nothing applied.
      assert.equal(await toast(page, 'success', 'activated').count(), 0);
      assert.equal(core.gitValue('user.email'), 'ada@example.com');
    } finally {
      await browser.close();
      await core.stop();
    }
  });

  test('remote addresses become hasconfig rules after the folders: a clone of acme commits as Work anywhere', async () => {
    const { core } = await start();
    const browser = await open(core);
    try {
      const { page } = browser;
      await row(page, 'Ada at Work').getByRole('button', { name: 'Edit' }).click();
      const dialog = page.getByRole('dialog', { name: 'Edit Profile' });
      await dialog.getByRole('tab', { name: 'Folders' }).click();
      const draft = dialog.getByRole('textbox', { name: 'Remote Addresses' });
      assert.match(await dialog.locator('#pf-remote-note').textContent(), /git@github\.com:acme\/\*\*/);
      await draft.fill('git@github.com:acme/**\u0007');
      await draft.press('Enter');
      assert.equal(
        await dialog.locator('#pf-remote-note').textContent(),
        'Remote address must not contain line breaks or control characters',
      );
      await draft.fill('  git@github.com:acme/** ');
      await draft.press('Enter');
      await draft.fill('https://github.com/acme/**');
      await dialog.getByRole('button', { name: 'Add remote address' }).click();
      assert.deepEqual(await dialog.getByRole('list', { name: 'Remote addresses' }).locator('.folder-path').allTextContents(), [
        'git@github.com:acme/**',
        'https://github.com/acme/**',
      ]);
      await page.screenshot({ path: join(screenshots, 'editor-remotes-light.png') });
      await dialog.getByRole('button', { name: 'Save' }).click();
      await toast(page, 'success', 'Profile "Ada at Work" updated').waitFor();
      assert.deepEqual(core.profiles()[1].remotes, ['git@github.com:acme/**', 'https://github.com/acme/**']);
      assert.match(await row(page, 'Ada at Work').locator('.row-folders').textContent(), /git@github\.com:acme\/\*\*/);

      // In git: a clone outside every folder, with an acme remote, commits as Work.
      const clone = join(core.home, 'elsewhere', 'api');
      mkdirSync(clone, { recursive: true });
      core.git('-C', clone, 'init', '-q');
      core.git('-C', clone, 'remote', 'add', 'origin', 'git@github.com:acme/api.git');
      assert.match(core.git('-C', clone, 'var', 'GIT_AUTHOR_IDENT'), /^Ada at Work <ada@engines\.example>/);
      const rules = core.git('config', '--global', '--get-regexp', '^includeif\\.').trim().split('\n').map((l) => l.split(' ')[0]);
      assert.deepEqual(rules.slice(-2), [
        'includeif.hasconfig:remote.*.url:git@github.com:acme/**.path',
        'includeif.hasconfig:remote.*.url:https://github.com/acme/**.path',
      ]);
    } finally {
      await browser.close();
      await core.stop();
    }
  });
});

describe('keyboard', () => {
  test('create and activate a profile with Tab, Enter and Escape alone', async () => {
    const { core } = await start();
    const browser = await open(core);
    try {
      const { page } = browser;
      const tabTo = async (label, limit = 40) => {
        for (let i = 0; i < limit; i += 1) {
          await page.keyboard.press('Tab');
          if ((await focused(page)) === label) return;
        }
        throw new Error(`Tab never reached ${label}; at ${await focused(page)}`);
      };
      const inDialog = () => page.evaluate(() => !!document.activeElement?.closest('[role="dialog"]'));

      // Escape asks first; Keep editing has the focus, Tab reaches Discard, and the editor
      // goes without a trace.
      await tabTo('New profile');
      await page.keyboard.press('Enter');
      await editor(page).waitFor();
      await page.keyboard.type('Nobody');
      await page.keyboard.press('Escape');
      assert.equal(await focused(page), 'Keep editing');
      await page.keyboard.press('Tab');
      assert.equal(await focused(page), 'Discard');
      await page.keyboard.press('Enter');
      await editor(page).waitFor({ state: 'detached' });
      assert.equal(await focused(page), 'New profile', 'the focus goes back where it was');

      await page.keyboard.press('Enter');
      await editor(page).waitFor();
      assert.equal(await focused(page), 'pf-name');
      await page.keyboard.type('Kay Keys');
      await page.keyboard.press('Tab');
      assert.equal(await focused(page), 'pf-email');
      await page.keyboard.type('kay@keys.example');
      // The focus never leaves the dialog, however far one tabs.
      for (let i = 0; i < 12; i += 1) {
        await page.keyboard.press('Tab');
        assert.ok(await inDialog());
      }
      await page.keyboard.press('Shift+Tab');
      assert.ok(await inDialog());
      // Arrow keys move between the tabs.
      await page.locator('#pf-tab-basic').focus();
      await page.keyboard.press('ArrowRight');
      assert.equal(await focused(page), 'pf-tab-git_config');
      assert.ok(await page.getByRole('tabpanel', { name: 'Git Config' }).isVisible());
      await page.keyboard.press('ArrowLeft');
      await page.keyboard.press('Tab');
      await page.keyboard.press('Tab');
      assert.equal(await focused(page), 'pf-email');
      await page.keyboard.press('Enter');
      await toast(page, 'success', 'Profile "Kay Keys" added').waitFor();
      await editor(page).waitFor({ state: 'detached' });
      assert.equal(await focused(page), 'New profile');

      // On to the new row's Activate, then the preview, which holds the focus on Activate.
      for (let i = 0; i < 40; i += 1) {
        await page.keyboard.press('Tab');
        const at = await page.evaluate(() => {
          const el = document.activeElement;
          return `${el?.closest('.profile-row')?.querySelector('.row-name')?.textContent}/${el?.textContent}`;
        });
        if (at === 'Kay Keys/Activate') break;
      }
      await page.keyboard.press('Enter');
      const preview = page.getByRole('dialog', { name: 'Review changes' });
      await preview.waitFor();
      await page.keyboard.press('Escape');
      await preview.waitFor({ state: 'detached' });
      assert.equal(await focused(page), 'Activate');
      await page.keyboard.press('Enter');
      await preview.waitFor();
      assert.equal(await focused(page), 'Activate');
      await page.keyboard.press('Enter');
      await toast(page, 'success', 'Profile "Kay Keys" activated').waitFor();
      assert.equal(core.gitValue('user.name'), 'Kay Keys');
      assert.equal(core.gitValue('user.email'), 'kay@keys.example');
    } finally {
      await browser.close();
      await core.stop();
    }
  });
});

describe('dark theme', () => {
  test('each editor tab', async () => {
    const { core } = await start({ data: { 'profiles.json': stored, 'settings.json': { theme: 'dark' } } });
    const browser = await open(core);
    try {
      const { page } = browser;
      await row(page, 'Ada at Work').getByRole('button', { name: 'Edit' }).click();
      const dialog = page.getByRole('dialog', { name: 'Edit Profile' });
      await dialog.waitFor();
      await dialog.getByLabel('Email', { exact: true }).fill('not-an-address');
      await dialog.getByRole('button', { name: 'Save' }).click();
      for (const [tab, file] of [
        ['Basic Info', 'basic'],
        ['Git Config', 'git-config'],
        ['SSH & Signing', 'ssh'],
        ['Folders', 'folders'],
      ]) {
        await dialog.getByRole('tab', { name: tab }).click();
        if (file === 'ssh') await dialog.getByLabel('Commit Signing').selectOption('ssh');
        await page.waitForTimeout(350);
        await page.screenshot({ path: join(screenshots, `editor-${file}-dark.png`) });
      }
    } finally {
      await browser.close();
      await core.stop();
    }
  });
});
