// The SSH agent's keys as the editor offers them: what each fills in, and a short text that
// tells keys apart (its comment, which anybody may have written at any length, cut short).
import type { AgentKey } from '../types';

export interface AgentKeyChoice {
  value: string;
  text: string;
}

const COMMENT_CHARS = 40;

function shortened(text: string, limit: number): string {
  const chars = [...text];
  return chars.length > limit ? chars.slice(0, limit - 1).join('') + '…' : text;
}

export function agentKeyChoices(keys: readonly AgentKey[], valueOf: (key: AgentKey) => string): AgentKeyChoice[] {
  const seen = new Set<string>();
  const out: AgentKeyChoice[] = [];
  for (const key of keys) {
    const value = valueOf(key);
    if (seen.has(value)) continue;
    seen.add(value);
    // The key's last characters tell two keys of one comment apart.
    const blob = key.publicKey.split(' ')[1] ?? '';
    const comment = key.comment.trim() ? shortened(key.comment.trim(), COMMENT_CHARS) : 'no comment';
    out.push({ value, text: `${comment} · ${key.type} …${blob.slice(-8)}` });
  }
  return out;
}
