// Keys typed after the global shortcut, before the switcher could take them (the window
// may have had no page at all yet), wait in the window. It hands them over, in the order
// typed, once told that the switcher can act on them: the filter has the caret and the
// list is there for Enter and the arrows. Told once the list has come, and again at each
// later press of the shortcut while the switcher stays open.
import { useEffect, useLayoutEffect, useRef } from 'preact/hooks';
import { channel } from '../channel';

// A window that holds nothing, or a development server, answers all the same.
const takeKeys = () => void channel().shell('window.input_ready').catch(() => {});

// `focus` puts the caret where the keys belong. Declared after the component's own focus
// effect, so the caret is already there when `ready` turns true.
export function useTypedAhead(focus: () => void, ready: boolean) {
  const latest = useRef({ focus, ready });
  latest.current = { focus, ready };
  useLayoutEffect(() => {
    if (ready) takeKeys();
  }, [ready]);
  useEffect(
    () =>
      channel().listen('quick-switch', () => {
        if (!latest.current.ready) return;
        latest.current.focus();
        takeKeys();
      }),
    [],
  );
}
