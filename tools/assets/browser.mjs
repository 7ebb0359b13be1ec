// Debian's Chromium (or SK_CHROMIUM), headless, with a throw-away profile, for the scripts that
// render the project's drawings into pictures.

import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { chromium } from 'playwright-core';

// Resolves with the browser context and `close()`, which also removes the profile.
export async function openBrowser() {
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'sk-render-'));
  const ctx = await chromium.launchPersistentContext(profile, {
    executablePath: process.env.SK_CHROMIUM || '/usr/bin/chromium',
    headless: true,
    args: ['--headless', '--no-sandbox', '--disable-gpu', '--no-first-run', '--allow-file-access-from-files'],
    deviceScaleFactor: 1,
  });
  return {
    ctx,
    close: async () => {
      await ctx.close();
      fs.rmSync(profile, { recursive: true, force: true });
    },
  };
}
