// Shared pieces of the page's behaviour tests: one browser and server per
// test file, a signed-in start, build statuses, and small DOM readers.

import { before, after } from 'node:test';
import { startServer, launch, openPage, DEFAULT_CONFIG } from './harness.mjs';

// One browser and server for a test file; `setup` runs once they exist.
export function suite(setup) {
  const ctx = {};
  before(async () => {
    ctx.server = await startServer();
    ctx.browser = await launch();
    // The browser asks the origin for its icon on its own; the page has none.
    await ctx.browser.context.route('**/favicon.ico', (r) => r.fulfill({ status: 204, body: '' }));
    if (setup) await setup(ctx);
  });
  after(async () => {
    await ctx.browser.close();
    await ctx.server.close();
  });
  return ctx;
}

export const SESSION = { email: 'player@example.org', display_name: 'Player One', account_id: 7, level: 3 };

export function config(over = {}) {
  return { ...DEFAULT_CONFIG, language: 'en', language_chosen: true, ...over };
}

export function boot({ cfg = {}, session = SESSION } = {}) {
  return { value: { config: config(cfg), session } };
}

// A build status: installed mode, up to date, unless `over` says otherwise.
export function status(over = {}, gameRunning = null) {
  return {
    value: {
      status: {
        installed: '1.2.0',
        available: '1.2.0',
        min_version: '1.0.0',
        needs_update: false,
        download_bytes: 0,
        install_bytes: 3221225472,
        files_to_download: 0,
        uses_installed_build: true,
        client_version: '1.2.0',
        below_minimum: false,
        ...over,
      },
      game_running: gameRunning,
    },
  };
}

// Opens the page signed in (unless `session` is null) with English texts.
// `answers` are merged over the harness defaults and a status answer.
export async function open(ctx, { answers = {}, cfg = {}, session = SESSION, ...rest } = {}) {
  const p = await openPage(ctx.browser, ctx.server, {
    answers: { boot: boot({ cfg, session }), status: status(), ...answers },
    ...rest,
  });
  const { page } = p;
  // Time moves only when a test steps it.
  // (On a loaded machine the page's clock can pass the chosen instant before
  // the pause lands; then a later instant is chosen.)
  for (let i = 0; rest.clock !== false; i++) {
    try {
      await page.clock.pauseAt((await page.evaluate(() => Date.now())) + 500);
      break;
    } catch (e) {
      if (i === 4) throw e;
    }
  }
  p.text = (id) => page.evaluate((i) => document.getElementById(i).textContent, id);
  // The page's own tooltip of an element (never a `title`, which the engine would draw).
  p.title = (id) => page.evaluate((i) => document.getElementById(i).dataset.tip ?? '', id);
  p.hidden = (id) => page.evaluate((i) => document.getElementById(i).hidden, id);
  p.disabled = (id) => page.evaluate((i) => document.getElementById(i).disabled, id);
  p.classes = (id) => page.evaluate((i) => [...document.getElementById(i).classList], id);
  p.click = (id) => page.evaluate((i) => document.getElementById(i).click(), id);
  p.value = (id) => page.evaluate((i) => document.getElementById(i).value, id);
  p.type = (id, v) => page.evaluate(([i, x]) => {
    const el = document.getElementById(i);
    el.value = x;
    el.dispatchEvent(new Event('input', { bubbles: true }));
  }, [id, v]);
  p.store = () => page.evaluate(() => Object.fromEntries(Object.entries(localStorage)));
  p.run = (ms) => page.clock.runFor(ms);
  // The status box as the player reads it.
  p.statusBox = () => page.evaluate(() => {
    const box = document.getElementById('statusbox');
    const style = ['ok', 'warn', 'bad', 'work', 'mute'].find((c) => box.classList.contains(c));
    return {
      style,
      icon: document.querySelector('#status-icon .ico').textContent,
      title: document.getElementById('status-title').textContent,
      msg: document.getElementById('status').textContent,
    };
  });
  p.toast = () => page.evaluate(() => {
    const el = document.getElementById('toast');
    return el.hidden ? null : { text: el.textContent, bad: el.classList.contains('bad') };
  });
  p.sent = async (cmd) => (await p.mock.calls(cmd)).map((c) => c.args);
  p.clearCalls = () => page.evaluate(() => { window.__SKMOCK__.calls.length = 0; });
  return p;
}
