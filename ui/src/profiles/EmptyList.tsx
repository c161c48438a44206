// The list before the first profile: what a profile is, and a way to make one, filled in
// from git's own identity when it has one.
import type { ActiveProfile, Profile } from '../types';
import { profileFromIdentity } from './first-profile';

export function EmptyList({ active, create }: { active: ActiveProfile | null; create(seed: Omit<Profile, 'id'> | null): void }) {
  const seed = profileFromIdentity(active);
  return (
    <div class="list-empty empty-state">
      <h3 class="empty-title">No profiles yet</h3>
      <p class="empty-text">
        A profile is the name and e-mail address your commits carry, with the git settings that go with them.
      </p>
      {seed && (
        <p class="empty-text">
          git already commits as <span class="empty-identity">{`${seed.name} <${seed.email}>`}</span>.
        </p>
      )}
      <div class="empty-actions">
        {seed && (
          <button type="button" class="btn btn-primary" onClick={() => create(seed)}>
            Make a profile from your current git identity
          </button>
        )}
        <button type="button" class={seed ? 'btn btn-secondary' : 'btn btn-primary'} onClick={() => create(null)}>
          Create a profile
        </button>
      </div>
    </div>
  );
}
