// While any dialog holds a draft the window keeps its page when hidden; the shell is told
// only when the first hold begins and when the last one ends.
import { useEffect } from 'preact/hooks';
import { channel } from '../channel';

export type Release = () => void;

export function createPageHold(send: (keep: boolean) => void): () => Release {
  let holders = 0;
  return () => {
    if (holders++ === 0) send(true);
    let released = false;
    return () => {
      if (released) return;
      released = true;
      if (--holders === 0) send(false);
    };
  };
}

// A refused or unreachable call only costs the hold: the page stays as it would have.
export const holdPage = createPageHold((keep) => void channel().keepAlive(keep).catch(() => {}));

// For a dialog component: holds the page while it is mounted (and `holding` is true).
export function useKeepPageAlive(holding = true) {
  useEffect(() => (holding ? holdPage() : undefined), [holding]);
}
