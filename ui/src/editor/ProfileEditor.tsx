// The profile editor: four tabs over one form, Save and Cancel.
import type { ComponentChildren } from 'preact';
import { useEffect, useLayoutEffect, useRef, useState } from 'preact/hooks';
import { Dialog, FocusOnMount } from '../kit/Dialog';
import { useKeepPageAlive } from '../kit/keep-alive';
import { discardQuestion, useDiscardGuard } from '../kit/unsaved';
import type { Profile } from '../types';
import { COLOR_UI, LINE_ENDINGS, PULL_MODES, PUSH_DEFAULTS, TABS } from '../kit/choices';
import type { EditorActions } from './editor-actions';
import { cleanEmail } from './email';
import { EditorField } from './EditorField';
import { SelectField, TextField } from '../kit/fields';
import { FoldersTab } from './FoldersTab';
import { PROFILE_FIELDS as F } from '../kit/profile-fields';
import { formChanged, type FormState, initialForm, invalidFields, type MarkOf, type PullMode, type TabId } from './form';
import { SshTab } from './SshTab';

export interface ProfileEditorProps {
  // null: a new profile.
  editing: Profile | null;
  actions: EditorActions;
}

const REDUCED_MOTION = '(prefers-reduced-motion: reduce)';

// Entry fields of the lists: text typed there but not added yet is a change too.
const LIST_DRAFTS = ['pf-folder-draft', 'pf-remote-draft', 'pf-account-host', 'pf-account-username'];
const typedIntoLists = () =>
  LIST_DRAFTS.some((id) => (document.getElementById(id) as HTMLInputElement | null)?.value.trim());

export function ProfileEditor({ editing, actions }: ProfileEditorProps) {
  const [form, setForm] = useState<FormState>(() => initialForm(editing));
  const [tab, setTab] = useState<TabId>('basic');
  // Marks appear once Save has been tried, and follow the fields from then on.
  const [tried, setTried] = useState(false);
  const [focusAfter, setFocusAfter] = useState<string | null>(null);
  const [saving, setSaving] = useState(false);
  const [saveError, setSaveError] = useState<string | null>(null);
  const alive = useRef(true);
  useEffect(() => () => void (alive.current = false), []);
  // The first frame holds the open tab alone, and the others fill in just after it: the
  // dialog rises from transparent, so they are in place, sizing it, before it shows. Without
  // the rise it shows at once, whole.
  const [filled, setFilled] = useState(() => window.matchMedia?.(REDUCED_MOTION).matches ?? false);
  useEffect(() => setFilled(true), []);
  // A draft must outlive closing the window to the tray.
  useKeepPageAlive();
  const [listDraft, setListDraft] = useState(false);
  // An entry added empties its field.
  useLayoutEffect(() => setListDraft(typedIntoLists()), [form]);
  const close = useDiscardGuard({
    dirty: listDraft || formChanged(editing, form),
    question: discardQuestion(editing ? `Discard changes to "${editing.name}"?` : 'Discard the new profile?'),
    confirm: actions.confirm,
    close: actions.close,
  });

  const set = <K extends keyof FormState>(key: K, value: FormState[K]) => setForm((f) => ({ ...f, [key]: value }));
  const marks = new Map(tried ? invalidFields(form).map((m) => [m.field, m]) : []);
  const mark: MarkOf = (field) => ({ invalid: marks.has(field), error: marks.get(field)?.message });

  const name = useRef<HTMLInputElement>(null);
  // A refused field may sit on a hidden tab: show its tab, then put the caret in it.
  useLayoutEffect(() => {
    if (!focusAfter) return;
    document.getElementById(focusAfter)?.focus();
    setFocusAfter(null);
  }, [focusAfter]);

  const submit = async () => {
    if (saving) return;
    const bad = invalidFields(form);
    if (bad.length > 0) {
      setTried(true);
      setTab(bad[0]!.tab);
      setFocusAfter(F[bad[0]!.field].id);
      return;
    }
    setSaving(true);
    setSaveError(null);
    const outcome = await actions.save(form, editing);
    if (!alive.current) return;
    setSaving(false);
    if (!outcome.saved) setSaveError(outcome.error);
  };

  // An empty id: a new profile filled in beforehand.
  const title = editing?.id ? 'Edit Profile' : 'Add New Profile';
  return (
    <Dialog layer="editor" box="form-popup" onClose={() => void close()} labelledBy="pf-title">
      <FocusOnMount target={name} />
      <form
        class="profile-form"
        noValidate
        onInput={() => setListDraft(typedIntoLists())}
        onSubmit={(e) => {
          e.preventDefault();
          void submit();
        }}
      >
        <div class="form-head">
          <h2 id="pf-title" class="dialog-title">
            {title}
          </h2>
          <Tabs selected={tab} onSelect={setTab} />
        </div>
        {/* Every tab is laid out in the same place, the ones not shown hidden: the stack is as
            tall as the tallest (or as the window allows), so the dialog keeps its size and
            place across its tabs, and each tab scrolls its own fields. */}
        <div class="tab-stack">
          <TabPanel id="basic" selected={tab} filled={filled}>
            <TextField
              id={F.name.id}
              label="Name"
              value={form.name}
              onValue={(v) => set('name', v)}
              required
              {...mark('name')}
              inputRef={name}
            />
            <TextField
              id={F.email.id}
              label="Email"
              type="email"
              value={form.email}
              onValue={(v) => set('email', cleanEmail(v))}
              required
              {...mark('email')}
            />
            <TextField
              id={F.description.id}
              label="Description (optional)"
              value={form.description}
              onValue={(v) => set('description', v)}
              {...mark('description')}
            />
          </TabPanel>
          <TabPanel id="git_config" selected={tab} filled={filled}>
            {/* Plain words first; git's own name for each setting is the hint. */}
            <EditorField id={F.editor.id} value={form.editor} onValue={(v) => set('editor', v)} error={mark('editor').error} />
            <SelectField id={F.pullRebase.id} label="When pulling" value={form.pullMode} choices={PULL_MODES}
              help="Merge others' commits into yours, or put yours on top of theirs (git's pull.rebase)."
              onValue={(v) => set('pullMode', v as PullMode)} />
            <SelectField id={F.autocrlf.id} label="Line endings" value={form.autocrlf} choices={LINE_ENDINGS}
              help="For projects shared with Windows users (git's core.autocrlf)." onValue={(v) => set('autocrlf', v)}
              error={mark('autocrlf').error} />
            <TextField
              id={F.defaultBranch.id}
              label="First branch of new repositories"
              value={form.defaultBranch}
              onValue={(v) => set('defaultBranch', v)}
              placeholder="main"
              mono
              help="The branch git init creates. Leave empty to keep the current setting (git's init.defaultBranch)."
              {...mark('defaultBranch')}
            />
            <SelectField id={F.pushDefault.id} label="When pushing" value={form.pushDefault} choices={PUSH_DEFAULTS}
              help="Where a plain git push sends your branch (git's push.default)."
              onValue={(v) => set('pushDefault', v)} error={mark('pushDefault').error} />
            <SelectField id={F.colorUi.id} label="Colour output" value={form.colorUi} choices={COLOR_UI}
              help="Colours in git's output in a terminal (git's color.ui)." onValue={(v) => set('colorUi', v)}
              error={mark('colorUi').error} />
          </TabPanel>
          <TabPanel id="ssh" selected={tab} filled={filled}>
            <SshTab form={form} set={set} actions={actions} mark={mark} />
          </TabPanel>
          <TabPanel id="folders" selected={tab} filled={filled}>
            <FoldersTab
              folders={form.directories}
              setFolders={(list) => set('directories', list)}
              remotes={form.remotes}
              setRemotes={(list) => set('remotes', list)}
              owner={form.name}
              accounts={form.accounts}
              setAccounts={(list) => set('accounts', list)}
              mark={mark}
              actions={actions}
            />
          </TabPanel>
        </div>
        <div class="form-foot">
          {saveError !== null && (
            <p class="form-error" role="alert">
              {saveError}
            </p>
          )}
          <div class="dialog-actions">
            <button type="button" class="btn btn-secondary" onClick={() => void close()}>
              Cancel
            </button>
            <button type="submit" class="btn btn-primary" disabled={saving}>
              Save
            </button>
          </div>
        </div>
      </form>
    </Dialog>
  );
}

function Tabs({ selected, onSelect }: { selected: TabId; onSelect(id: TabId): void }) {
  const bar = useRef<HTMLDivElement>(null);
  const move = (to: number) => {
    const [id] = TABS[(to + TABS.length) % TABS.length]!;
    onSelect(id);
    bar.current?.querySelector<HTMLElement>(`#pf-tab-${id}`)?.focus();
  };
  const at = TABS.findIndex(([id]) => id === selected);
  return (
    <div
      ref={bar}
      class="tab-rail"
      role="tablist"
      aria-label="Profile sections"
      onKeyDown={(e) => {
        const step = { ArrowRight: 1, ArrowLeft: -1 }[e.key];
        if (step) move(at + step);
        else if (e.key === 'Home') move(0);
        else if (e.key === 'End') move(TABS.length - 1);
        else return;
        e.preventDefault();
      }}
    >
      {TABS.map(([id, label]) => (
        <button
          key={id}
          id={`pf-tab-${id}`}
          type="button"
          role="tab"
          class="tab"
          aria-selected={id === selected}
          aria-controls={`pf-panel-${id}`}
          tabIndex={id === selected ? 0 : -1}
          onClick={() => onSelect(id)}
        >
          {label}
        </button>
      ))}
    </div>
  );
}

interface TabPanelProps {
  id: TabId;
  selected: TabId;
  // Every tab has its fields, not only the one shown.
  filled: boolean;
  children: ComponentChildren;
}

function TabPanel({ id, selected, filled, children }: TabPanelProps) {
  return (
    <div
      id={`pf-panel-${id}`}
      class="tab-panel"
      role="tabpanel"
      aria-labelledby={`pf-tab-${id}`}
      hidden={id !== selected}
    >
      {filled || id === selected ? children : null}
    </div>
  );
}
