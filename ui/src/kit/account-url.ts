// The URL git matches an account's host by, as the core forms it (src/accounts.cpp): the
// editor's refusals and the preview's rows name a host the way the store and the terminal do.

const hasScheme = (host: string) => /^https?:\/\//i.test(host);

// "https://" and the host, unless the host is a full http(s) URL.
export const accountUrl = (host: string) => (hasScheme(host) ? host : `https://${host}`);

// A URL as messages and rows show it: without "https://", which is implied.
export const accountHostText = (url: string) => (/^https:\/\//i.test(url) ? url.slice(8) : url);

// git matches credential URLs without regard to case in the scheme and host, and the core
// takes two spellings of one host for one account.
export const sameAccountHost = (a: string, b: string) => accountUrl(a).toLowerCase() === accountUrl(b).toLowerCase();
