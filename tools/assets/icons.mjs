// Builds the icon font "SK Icons" (ui/fonts/sk-icons.woff2) from the SVG
// sources in tools/icons/: each file uXXXX.svg becomes the glyph of code point
// U+XXXX, drawn on a 24 x 24 grid that fills one em.

import fs from 'node:fs';
import path from 'node:path';
import { Readable } from 'node:stream';
import { fileURLToPath } from 'node:url';
import { SVGIcons2SVGFontStream } from 'svgicons2svgfont';
import svg2ttf from 'svg2ttf';
import wawoff2 from 'wawoff2';

const here = path.dirname(fileURLToPath(import.meta.url));
const src = path.resolve(here, '..', 'icons');
const out = path.resolve(here, '..', '..', 'ui', 'fonts', 'sk-icons.woff2');

const files = fs
  .readdirSync(src)
  .filter((f) => /^u[0-9A-F]{4}\.svg$/.test(f))
  .sort();

const svgFont = await new Promise((resolve, reject) => {
  const chunks = [];
  const font = new SVGIcons2SVGFontStream({
    fontName: 'SK Icons',
    fontId: 'sk-icons',
    fontHeight: 960,
    descent: 120,
    normalize: true,
    centerHorizontally: false,
    log: () => {},
  });
  font.on('data', (c) => chunks.push(Buffer.from(c)));
  font.on('end', () => resolve(Buffer.concat(chunks).toString('utf8')));
  font.on('error', reject);
  for (const f of files) {
    const glyph = Readable.from([fs.readFileSync(path.join(src, f))]);
    glyph.metadata = { unicode: [String.fromCodePoint(parseInt(f.slice(1, 5), 16))], name: f.slice(0, 5) };
    font.write(glyph);
  }
  font.end();
});

const ttf = svg2ttf(svgFont, { copyright: 'Skelmont Launcher project', ts: 0, version: '1.0' });
const woff2 = await wawoff2.compress(Buffer.from(ttf.buffer));
fs.writeFileSync(out, woff2);
console.log(`${files.length} glyphs -> ${path.relative(process.cwd(), out)} (${woff2.length} bytes)`);
