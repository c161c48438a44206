// Renders the window atmosphere (two soft glows over a vertical gradient) and the grain as
// small PNGs, so the page shows pictures instead of computing gradients and an SVG noise
// filter. The atmosphere is drawn in relative coordinates and stretched over the window,
// which is exactly what the gradients' percentages did; the grain tiles.
//   node scripts/gen-look.mjs   (writes src/look/atmosphere-*.png and src/look/grain.png)
import { writeFileSync } from 'node:fs';
import { deflateSync } from 'node:zlib';

const out = new URL('../src/look/', import.meta.url);

function crc32(bytes) {
  let c = ~0;
  for (const b of bytes) {
    c ^= b;
    for (let k = 0; k < 8; k++) c = (c >>> 1) ^ (0xedb88320 & -(c & 1));
  }
  return ~c >>> 0;
}

function png(width, height, rgba) {
  const chunk = (type, data) => {
    const head = Buffer.alloc(8);
    head.writeUInt32BE(data.length, 0);
    head.write(type, 4, 'ascii');
    const crc = Buffer.alloc(4);
    crc.writeUInt32BE(crc32(Buffer.concat([head.subarray(4), data])), 0);
    return Buffer.concat([head, data, crc]);
  };
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(width, 0);
  ihdr.writeUInt32BE(height, 4);
  ihdr.set([8, 6, 0, 0, 0], 8); // 8-bit RGBA
  const raw = Buffer.alloc((width * 4 + 1) * height);
  for (let y = 0; y < height; y++) raw.set(rgba.subarray(y * width * 4, (y + 1) * width * 4), y * (width * 4 + 1) + 1);
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk('IHDR', ihdr),
    chunk('IDAT', deflateSync(raw, { level: 9 })),
    chunk('IEND', Buffer.alloc(0)),
  ]);
}

const hex = (h) => [1, 3, 5].map((i) => parseInt(h.slice(i, i + 2), 16));

// Source-over of a colour with alpha `a` onto an opaque colour.
const over = (base, c, a) => base.map((v, i) => v * (1 - a) + c[i] * a);

// radial-gradient(ellipse RX RY at CX CY, colour, transparent 70%)
function glow(u, v, g) {
  const t = Math.hypot((u - g.cx) / g.rx, (v - g.cy) / g.ry) / 0.7;
  return t >= 1 ? 0 : g.alpha * (1 - t);
}

function atmosphere(theme, width, height) {
  const px = new Uint8Array(width * height * 4);
  for (let y = 0; y < height; y++) {
    for (let x = 0; x < width; x++) {
      // Pixel centres, as a stretched picture is sampled.
      const u = (x + 0.5) / width;
      const v = (y + 0.5) / height;
      let c = theme.top.map((t, i) => t + (theme.canvas[i] - t) * v);
      c = over(c, theme.low.color, glow(u, v, { cx: 0, cy: 1, rx: 0.55, ry: 0.5, alpha: theme.low.alpha }));
      c = over(c, theme.accent.color, glow(u, v, { cx: 1, cy: 0, rx: 0.6, ry: 0.5, alpha: theme.accent.alpha }));
      px.set([...c.map((n) => Math.round(n)), 255], (y * width + x) * 4);
    }
  }
  return png(width, height, px);
}

const themes = {
  light: {
    top: hex('#f7f8fa'),
    canvas: hex('#eef1f4'),
    accent: { color: hex('#0f766e'), alpha: 0.12 },
    low: { color: hex('#12161c'), alpha: 0.06 },
  },
  dark: {
    top: hex('#151922'),
    canvas: hex('#0e1117'),
    accent: { color: hex('#2dd4bf'), alpha: 0.12 },
    low: { color: [0, 0, 0], alpha: 0.4 },
  },
};

// Smooth enough to stretch over any window; small enough to cost nothing.
for (const [name, theme] of Object.entries(themes))
  writeFileSync(new URL(`atmosphere-${name}.png`, out), atmosphere(theme, 64, 48));

// Grain: mid-grey specks of varying strength, at most 7 % before the 35 % of the overlay
// (baked in), from a fixed seed so the file never changes between runs.
let seed = 0x9e3779b9;
const random = () => {
  seed ^= seed << 13;
  seed ^= seed >>> 17;
  seed ^= seed << 5;
  return (seed >>> 0) / 2 ** 32;
};
const size = 64;
const grain = new Uint8Array(size * size * 4);
for (let i = 0; i < size * size; i++) grain.set([128, 128, 128, Math.round(random() * 0.07 * 0.35 * 255)], i * 4);
writeFileSync(new URL('grain.png', out), png(size, size, grain));
