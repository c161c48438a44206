// Escape closes only the most recently opened dialog that is still registered. A dialog
// suspends itself by unregistering and resumes by registering again, which puts it on top.

export interface EscapeStack {
  register(close: () => void): () => void;
  // Handles one key press; true when it was Escape and a dialog took it.
  handle(event: { key: string; preventDefault(): void }): boolean;
  readonly depth: number;
}

export function createEscapeStack(): EscapeStack {
  const entries: { close: () => void }[] = [];
  return {
    register(close) {
      const entry = { close };
      entries.push(entry);
      return () => {
        const at = entries.indexOf(entry);
        if (at >= 0) entries.splice(at, 1);
      };
    },
    handle(event) {
      const top = entries[entries.length - 1];
      if (event.key !== 'Escape' || !top) return false;
      event.preventDefault();
      top.close();
      return true;
    },
    get depth() {
      return entries.length;
    },
  };
}
