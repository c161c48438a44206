// What a switch of git's configuration shows while it loads, once loaded, or when the core failed.
export type SwitchView<T> = { kind: 'loading' } | { kind: 'ready'; state: T } | { kind: 'failed'; error: string };
