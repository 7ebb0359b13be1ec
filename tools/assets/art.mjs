// Renders the page's pictures (ui/img/) from the project's own drawings in
// tools/art/ with Debian's Chromium.

import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';
import { openBrowser } from './browser.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const art = path.resolve(here, '..', 'art');
const out = path.resolve(here, '..', '..', 'ui', 'img');
const url = (file, query = '') => pathToFileURL(path.join(art, file)).href + query;

const scenes = [
  { name: 'hero.jpg', kind: 'hero', w: 800, h: 440, quality: 90 },
  { name: 'banner.jpg', kind: 'banner', w: 1600, h: 780, quality: 90 },
  { name: 'card1.jpg', kind: 'card1', w: 640, h: 240, quality: 90 },
  { name: 'card2.jpg', kind: 'card2', w: 640, h: 240, quality: 90 },
  { name: 'card3.jpg', kind: 'card3', w: 640, h: 240, quality: 90 },
];

const browser = await openBrowser();
const ctx = browser.ctx;
try {
  fs.mkdirSync(out, { recursive: true });
  const page = await ctx.newPage();
  for (const s of scenes) {
    await page.setViewportSize({ width: s.w, height: s.h });
    await page.goto(url('scene.html', `?kind=${s.kind}&w=${s.w}&h=${s.h}`));
    await page.waitForFunction(() => document.title === 'ready');
    await page.screenshot({ path: path.join(out, s.name), type: 'jpeg', quality: s.quality });
  }
  await page.setViewportSize({ width: 400, height: 190 });
  await page.goto(url('logo.html'));
  await page.evaluate(() => document.fonts.ready);
  await page.locator('.logo').screenshot({ path: path.join(out, 'logo.png'), omitBackground: true });
  await page.setViewportSize({ width: 200, height: 200 });
  await page.goto(url('pictos.html'));
  await page.locator('#video').screenshot({ path: path.join(out, 'Y_logo.png'), omitBackground: true });
  await page.locator('#community').screenshot({ path: path.join(out, 'f_logo.png'), omitBackground: true });
} finally {
  await browser.close();
}
let total = 0;
for (const f of fs.readdirSync(out).sort()) {
  const n = fs.statSync(path.join(out, f)).size;
  total += n;
  console.log(`${f} ${n}`);
}
console.log(`total ${total}`);
