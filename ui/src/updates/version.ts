// Version texts as the update check reads and orders them.

export function dropV(text: string): string {
  return text.startsWith('v') || text.startsWith('V') ? text.slice(1) : text;
}

// From a part's start, as parseInt reads it: white space, one sign, then digits up to the
// first other character. Exact at any length, as the core reads them.
const PART = /^\s*([+-]?)(\d+)/;

// Three numbers, or null when a part has no digit ("1.2.x", "1..2", "").
export function readVersion(text: string): [bigint, bigint, bigint] | null {
  const parts = dropV(text.trim()).split('.');
  const numbers: bigint[] = [];
  for (const part of parts) {
    const m = PART.exec(part);
    if (!m) return null;
    const n = BigInt(m[2]!);
    numbers.push(m[1] === '-' ? -n : n);
  }
  while (numbers.length < 3) numbers.push(0n);
  return [numbers[0]!, numbers[1]!, numbers[2]!];
}

export function isOlder(a: string, b: string): boolean {
  const va = readVersion(a);
  const vb = readVersion(b);
  if (!va || !vb) return dropV(a) < dropV(b);
  for (let i = 0; i < 3; i++) if (va[i] !== vb[i]) return va[i]! < vb[i]!;
  return false;
}
