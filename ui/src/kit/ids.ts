// Identifiers for new profiles: a random UUID where the web view offers one.

export interface IdSource {
  crypto?: { randomUUID?: () => string };
  now(): number;
  random(): number;
}

const pageSource: IdSource = {
  crypto: globalThis.crypto,
  now: () => Date.now(),
  random: () => Math.random(),
};

export function newProfileId(source: IdSource = pageSource): string {
  // randomUUID exists only in secure contexts; a custom scheme may not count as one.
  const uuid = source.crypto?.randomUUID;
  if (typeof uuid === 'function') {
    try {
      return uuid.call(source.crypto);
    } catch {
      /* fall through to the time-based form */
    }
  }
  return `p_${source.now()}_${source.random().toString(36).slice(2, 10)}`;
}
