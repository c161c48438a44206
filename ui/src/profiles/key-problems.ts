// Key files the profiles name that are not there, as the core finds them: the rows and the
// preview say so. Asked after the list is drawn, never before it.
import { useEffect, useState } from 'preact/hooks';
import { channel } from '../channel';
import type { KeyFileProblem, KeyProblems, Profile } from '../types';

// The row's short words; the whole text is its tooltip.
export function keyProblemShort(problem: KeyFileProblem): string {
  return problem.field === 'sshKey'
    ? 'SSH key file missing: pushes use your default SSH keys'
    : 'Signing key file missing: commits fail until it is back';
}

// `profiles` omitted: the stored list.
export function useKeyProblems(profiles: readonly Profile[], only?: 'these'): KeyProblems {
  const [problems, setProblems] = useState<KeyProblems>({});
  useEffect(() => {
    let current = true;
    const args = only ? { profiles } : undefined;
    channel()
      .invoke<KeyProblems>('get_key_problems', args)
      .then((answer) => current && setProblems(answer ?? {}))
      .catch((e) => console.error('Could not check the key files', e));
    return () => {
      current = false;
    };
  }, [profiles, only]);
  return problems;
}
