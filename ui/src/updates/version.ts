// Version texts as the update check reads and orders them.

export function dropV(text: string): string {
  return text.startsWith('v') || text.startsWith('V') ? text.slice(1) : text;
}

// Three numbers, or null when a part has no digit ("1.2.x", "1..2", "").
export function readVersion(text: string): [number, number, number] | null {
  const parts = dropV(text.trim()).split('.');
  const numbers: number[] = [];
  for (const part of parts) {
    // From the part's start: white space, one sign, digits up to the first other character.
    const n = Number.parseInt(part, 10);
    if (Number.isNaN(n)) return null;
    numbers.push(n === 0 ? 0 : n);
  }
  while (numbers.length < 3) numbers.push(0);
  return [numbers[0]!, numbers[1]!, numbers[2]!];
}

export function isOlder(a: string, b: string): boolean {
  const va = readVersion(a);
  const vb = readVersion(b);
  if (!va || !vb) return dropV(a) < dropV(b);
  for (let i = 0; i < 3; i++) if (va[i] !== vb[i]) return va[i]! < vb[i]!;
  return false;
}
