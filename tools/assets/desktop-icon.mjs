// Renders the launcher's desktop icon (data/icons/hicolor/scalable/apps/) into the PNG sizes of
// the hicolor theme next to it, with Debian's Chromium.

import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { openBrowser } from './browser.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const hicolor = path.resolve(here, '..', '..', 'data', 'icons', 'hicolor');
const name = 'local.skelmont.launcher';
const svg = path.join(hicolor, 'scalable', 'apps', `${name}.svg`);
const source = fs.readFileSync(svg, 'utf8');
const sizes = [16, 24, 32, 48, 64, 128, 256, 512];

const browser = await openBrowser();
const ctx = browser.ctx;
try {
  const page = await ctx.newPage();
  for (const size of sizes) {
    await page.setViewportSize({ width: size, height: size });
    // The drawing is put into the page itself, scaled by its view box to the size asked for.
    const drawing = source.replace('width="128" height="128"', `id="i" width="${size}" height="${size}"`);
    await page.setContent(`<html><body style="margin:0;background:transparent">${drawing}</body></html>`);
    const dir = path.join(hicolor, `${size}x${size}`, 'apps');
    fs.mkdirSync(dir, { recursive: true });
    const file = path.join(dir, `${name}.png`);
    await page.locator('#i').screenshot({ path: file, omitBackground: true });
    console.log(`${path.relative(hicolor, file)} ${fs.statSync(file).size}`);
  }
} finally {
  await browser.close();
}
