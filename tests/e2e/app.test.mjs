// The page against the real application: sk-app-host (the launcher without a
// window) and sk-sandbox, the page in Chromium. Screenshots of each step go
// to SHOTS (see app.mjs). A step whose command is not built into this host
// yet ("comando ainda nao disponivel") is skipped with that reason.

import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { startServer, launch } from '../ui/harness.mjs';
import { BIN, Host, freshEnv, installWithLauncher, openApp, shot, startSandbox } from './app.mjs';

const missing = Object.entries(BIN).filter(([, p]) => !p).map(([k]) => k);
const skip = missing.length ? `not built: ${missing.join(', ')}` : false;

let server;
let browser;
let sandbox;
before(async () => {
  if (skip) return;
  server = await startServer();
  browser = await launch();
  await browser.context.route('**/favicon.ico', (r) => r.fulfill({ status: 204, body: '' }));
  sandbox = await startSandbox();
});
after(async () => {
  await browser?.close();
  await server?.close();
  await sandbox?.stop();
});

const DEMO = { email: 'demo@skelmont.test', password: 'demo-password' };

// How long a step may take on a loaded two-core machine.
const WAIT = 60000;

// What the page shows, for a failure message: the visible views and dialogs, the notes.
function pageState(page) {
  return page.evaluate(() => {
    const views = ['login', 'main', 'web-wait', 'progress', 'settings', 'install', 'damaged', 'toast'];
    const shown = views.filter((id) => document.getElementById(id) && !document.getElementById(id).hidden);
    const text = (id) => document.getElementById(id)?.textContent ?? null;
    return JSON.stringify({ shown, loginNote: text('login-error'), status: text('status'), start: text('start-label') });
  }).catch((e) => `(unreadable: ${e.message})`);
}

// One run of the application with the page; `t` skips when a command it
// needs is not in this host.
async function run(t, { config = {}, env = {} } = {}, body) {
  const dir = freshEnv({ backend_url: sandbox.url, site_url: sandbox.url, language: 'en', language_chosen: true, ...config });
  const host = new Host(dir.env, env);
  try {
    await host.ready;
    const app = await openApp(browser, server, host);
    const $ = {
      page: app.page,
      host,
      dir,
      text: (id) => app.page.evaluate((i) => document.getElementById(i).textContent, id),
      hidden: (id) => app.page.evaluate((i) => document.getElementById(i).hidden, id),
      until: (fn, what, timeout = WAIT) => app.page.waitForFunction(fn, null, { timeout }).catch(async () => {
        throw new Error(`timed out waiting for ${what}; the page showed ${await pageState(app.page)}; events: ${JSON.stringify(host.events.map((e) => e.event))}`);
      }),
      // Polls a condition outside the page (files, the host's records).
      poll: async (fn, what, timeout = WAIT) => {
        const deadline = Date.now() + timeout;
        let last;
        while (!(last = await fn())) {
          if (Date.now() > deadline) throw new Error(`timed out waiting for ${what} (last: ${JSON.stringify(last)})`);
          await new Promise((r) => setTimeout(r, 25));
        }
        return last;
      },
      // Skips the rest of the test when the host lacks a command used so far.
      needs: () => {
        if (host.unavailable.size) {
          t.skip(`not in this host yet: ${[...host.unavailable].join(', ')}`);
          return false;
        }
        return true;
      },
    };
    await body($);
    assert.deepEqual(app.problems, []);
    await app.page.close();
  } catch (e) {
    // What the backend saw and the host's last lines help tell a fault from a slow machine.
    const seen = await sandbox.control('/_sandbox/log').catch((err) => [{ method: '?', target: `(log unreadable: ${err.message})` }]);
    console.error(`backend requests (last 30):\n${seen.slice(-30).map((r) => `  ${r.method} ${r.target}`).join('\n')}`);
    console.error(`host events: ${JSON.stringify(host.events.slice(-10))}\nhost shell calls: ${JSON.stringify(host.shell.slice(-10))}`);
    throw e;
  } finally {
    await host.stop();
    dir.remove();
  }
}

async function signIn($) {
  await $.until(() => !document.getElementById('login').hidden, 'the sign-in view');
  await $.page.fill('#email', DEMO.email);
  await $.page.fill('#password', DEMO.password);
  await $.page.click('#pw-btn');
  // The notification shows "signing in" first: the answer is the main view or a refusal.
  await $.until(() => !document.getElementById('main').hidden || document.getElementById('login-error').classList.contains('error'), 'the sign-in answer');
}

test('start: the sign-in view in a window the application sized for it', { skip }, async (t) => {
  await run(t, {}, async ($) => {
    await $.until(() => !document.getElementById('login').hidden, 'the sign-in view');
    const size = $.host.shell.filter((l) => l.shell === 'set_size').at(-1);
    assert.ok(size, 'the window was sized');
    assert.deepEqual([Math.round(size.w), Math.round(size.h)], [400, 630]);
    assert.ok($.host.shell.some((l) => l.shell === 'show'), 'the window was shown');
    assert.equal(await $.text('login-server'), sandbox.url);
    await shot($.page, 'start-sign-in');
  });
});

test('a wrong password is refused in the sign-in notification', { skip }, async (t) => {
  await run(t, {}, async ($) => {
    await $.until(() => !document.getElementById('login').hidden, 'the sign-in view');
    await $.page.fill('#email', DEMO.email);
    await $.page.fill('#password', 'not-the-password');
    await $.page.click('#pw-btn');
    await $.until(() => !document.getElementById('login-error').hidden && document.getElementById('login-error').classList.contains('error'), 'the refusal');
    if (!$.needs()) return;
    assert.equal(await $.hidden('main'), true);
    await shot($.page, 'sign-in-refused');
  });
});

test('password sign-in, then the build status from the backend', { skip }, async (t) => {
  await run(t, {}, async ($) => {
    await signIn($);
    if (!$.needs()) return;
    assert.equal(await $.hidden('main'), false, await $.text('login-error'));
    assert.equal(await $.text('account-email'), 'dem***@skelmont.test');
    await $.until(() => document.getElementById('ver-latest').textContent !== '—', 'the status');
    assert.equal(await $.text('server-text'), 'Server Online');
    assert.equal(await $.text('start-label'), 'Install');
    await shot($.page, 'signed-in-status');
  });
});

test('install with progress to done, play, and the game\'s exit', { skip }, async (t) => {
  const gameDir = fs.mkdtempSync(path.join(sandbox ? '/tmp' : '/tmp', 'sk-e2e-game-'));
  try {
    // A rate limit keeps the small demo build downloading long enough to see.
    const config = { install_dir: gameDir, install_dir_chosen: true, download_limit_kbps: 40 };
    await run(t, { config, env: { SK_DEMO_EXIT_AFTER_MS: '300' } }, async ($) => {
      await signIn($);
      if (!$.needs()) return;
      await $.until(() => document.getElementById('start-label').textContent === 'Install', 'the install button');
      await $.page.click('#start');
      await $.until(() => /%$/.test(document.getElementById('progress-percent').textContent) && document.getElementById('progress-percent').textContent !== '0%' || document.getElementById('statusbox').classList.contains('bad'), 'download progress');
      if (!$.needs()) return;
      assert.equal(await $.hidden('progress'), false);
      await shot($.page, 'installing');
      await $.host.waitEvent('sk-update-done');
      assert.equal((await $.host.waitEvent('sk-update-done')).ok, true);
      await shot($.page, 'installed');
      // The update was started by play: the game starts right after it, once
      // the graphics gate passes (a machine without a graphics card asks).
      await $.until(() => !document.getElementById('damaged').hidden || document.getElementById('start-label').textContent === 'Running', 'the graphics gate or the game', 60000);
      if (!(await $.hidden('damaged'))) {
        await shot($.page, 'graphics-warning');
        await $.page.click('#dmg-play');
      }
      const played = await $.host.waitEvent('sk-play', () => true, 60000).catch((e) => {
        throw new Error(`${e.message}; events: ${JSON.stringify($.host.events.map((x) => x.event))}; calls: ${JSON.stringify([...$.host.calls])}`);
      });
      if (!$.needs()) return;
      assert.equal(played.ok, true, JSON.stringify(played));
      await $.until(() => document.getElementById('start-label').textContent === 'Running', 'the running game');
      await shot($.page, 'playing');
      await $.host.waitEvent('sk-game-exit', () => true, 60000);
      await $.until(() => document.getElementById('status').textContent === 'The game was closed.', 'the exit note');
      await shot($.page, 'game-closed');
    });
  } finally {
    fs.rmSync(gameDir, { recursive: true, force: true });
  }
});

// The picture of the main window that README.md shows: signed in, the game installed and ready.
// SK_README_SHOT names a file to copy it to (scripts/readme-shot); without it the picture stays
// with the run's other screenshots, so a test run never changes the tree.
test('the main window, signed in with the game installed, ready to play', { skip }, async (t) => {
  const gameDir = fs.mkdtempSync('/tmp/sk-e2e-game-');
  try {
    await installWithLauncher(sandbox.url, gameDir);
    const config = { install_dir: gameDir, install_dir_chosen: true };
    await run(t, { config }, async ($) => {
      await signIn($);
      if (!$.needs()) return;
      await $.until(() => document.getElementById('start-label').textContent === 'Play' &&
        document.getElementById('ver-latest').textContent !== '—', 'the installed game, ready to play');
      if (!$.needs()) return;
      assert.equal(await $.hidden('progress'), true);
      assert.equal(await $.text('ver-latest'), await $.text('ver-installed'));
      const size = $.host.shell.filter((l) => l.shell === 'set_size').at(-1);
      assert.deepEqual([Math.round(size.w), Math.round(size.h)], [1280, 853]);
      // The picture waits for every image of the view and the window's size.
      await $.until(() => [...document.images].every((i) => i.complete) && window.innerWidth === 1280, 'the images');
      const file = await shot($.page, 'main-window');
      if (process.env.SK_README_SHOT) fs.copyFileSync(file, process.env.SK_README_SHOT);
    });
  } finally {
    fs.rmSync(gameDir, { recursive: true, force: true });
  }
});

test('a language change is saved into config.json', { skip }, async (t) => {
  // The "vc" start-up hook shows the main view without a session.
  await run(t, { env: { SK_LAUNCHER_AUTO: 'vc' } }, async ($) => {
    await $.until(() => !document.getElementById('main').hidden, 'the main view');
    await $.page.click('#lang');
    await $.page.click('[data-lang="es"]');
    await $.until(() => document.documentElement.lang === 'es', 'the Spanish texts');
    const saved = await $.poll(() => ($.dir.config().language === 'es' ? $.dir.config() : null), 'the language in config.json');
    assert.equal(saved.language, 'es');
    assert.equal(saved.language_chosen, true);
    await shot($.page, 'language-es');
  });
});

test('browser sign-in with the code typed from the site', { skip }, async (t) => {
  // The content document turns the browser way on for the sign-in view.
  await sandbox.control('/_sandbox/script', {
    method: 'GET',
    path: '/api/v1/launcher/content',
    body: { news: [], login: { password: true, site: true } },
  });
  try {
    await run(t, {}, async ($) => {
      await $.until(() => !document.getElementById('login').hidden && !document.getElementById('web-idle').hidden, 'the browser sign-in button');
      await $.page.click('#login-btn');
      await $.until(() => !document.getElementById('web-wait').hidden || !document.getElementById('login-error').hidden, 'the wait for the browser');
      if (!$.needs()) return;
      const opened = $.host.shell.find((l) => l.shell === 'open_uri');
      assert.ok(opened, 'the sign-in address was opened in the browser');
      const address = new URL(opened.uri);
      assert.equal(address.origin + address.pathname, new URL('/launcher-login', sandbox.url).href);
      assert.ok(Number(address.searchParams.get('port')) > 0, opened.uri);
      assert.ok(address.searchParams.get('state'), opened.uri);
      await shot($.page, 'web-sign-in-waiting');
      // The site signs the account in and names the code in the address it
      // sends the browser back to; the code is typed instead of followed.
      address.searchParams.set('auto', '1');
      address.searchParams.set('email', DEMO.email);
      const res = await fetch(address, { redirect: 'manual' });
      assert.equal(res.status, 302);
      const back = new URL(res.headers.get('location'));
      assert.equal(back.port, address.searchParams.get('port'));
      const code = back.searchParams.get('code');
      assert.match(code, /^[A-Za-z0-9_-]{43}$/);
      await $.page.fill('#web-code', ` ${code} `);
      await $.page.click('#web-code-ok');
      await $.until(() => !document.getElementById('main').hidden || document.getElementById('login-error').classList.contains('error'), 'the sign-in answer');
      if (!$.needs()) return;
      assert.equal(await $.hidden('main'), false, await $.text('login-error'));
      assert.equal(await $.text('account-email'), 'dem***@skelmont.test');
      assert.equal((await $.host.waitEvent('sk-web-login')).ok, true);
      await shot($.page, 'web-signed-in');
    });
  } finally {
    await sandbox.control('/_sandbox/reset', {});
  }
});

// Every file under `dir`, as paths relative to it.
function filesUnder(dir) {
  return fs.readdirSync(dir, { recursive: true }).filter((f) => fs.statSync(path.join(dir, f)).isFile()).sort();
}

test('a repair with nothing to do ends at 100% without Cancel, from the core\'s own events', { skip }, async (t) => {
  const gameDir = fs.mkdtempSync('/tmp/sk-e2e-game-');
  try {
    await installWithLauncher(sandbox.url, gameDir);
    const config = { install_dir: gameDir, install_dir_chosen: true };
    await run(t, { config }, async ($) => {
      await signIn($);
      if (!$.needs()) return;
      await $.until(() => document.getElementById('start-label').textContent === 'Play' && !document.getElementById('repair').disabled, 'the installed game');
      // The face the page shows after each event and when the end arrives (these
      // listeners run after the page's own). Cancel is offered or not shown, never greyed.
      await $.page.evaluate(async () => {
        const { listen } = await import('/js/bridge.js');
        const $ = (id) => document.getElementById(id);
        const cancel = () => (!$('cancel').checkVisibility() ? 'not shown' : $('cancel').disabled ? 'greyed' : 'offered');
        window.__progress = [];
        window.__cancel = [];
        listen('sk-progress', (p) => {
          window.__progress.push(p);
          window.__cancel.push(cancel());
        });
        listen('sk-update-done', () => {
          window.__end = { percent: $('progress-percent').textContent, ratio: $('progress-ratio').textContent,
            shown: !$('progress').hidden, cancel: cancel() };
        });
      });
      await $.page.click('#repair');
      const done = await $.host.waitEvent('sk-update-done', () => true, WAIT);
      if (!$.needs()) return;
      assert.equal(done.ok, true, JSON.stringify(done));
      assert.equal(done.report.downloaded, 0);
      await $.until(() => window.__end, 'the end on the page');
      const got = await $.page.evaluate(() => ({ end: window.__end, last: window.__progress.at(-1), cancel: window.__cancel }));
      assert.deepEqual(got.last, { phase: 'pronto', file: '', done: 0, total: 0, files_done: 0, files_total: 0 }, 'the core ends an empty repair with zeros');
      assert.deepEqual(got.cancel.filter((c) => c === 'greyed'), [], `Cancel after each event: ${got.cancel.join(', ')}`);
      assert.equal(got.cancel.at(-1), 'not shown', 'the end cannot be stopped');
      const n = done.report.checked;
      assert.deepEqual(got.end, { percent: '100%', ratio: `Done ${n}/${n}`, shown: true, cancel: 'not shown' });
    });
  } finally {
    fs.rmSync(gameDir, { recursive: true, force: true });
  }
});

test('the game folder moves to a new empty folder', { skip }, async (t) => {
  const gameDir = fs.mkdtempSync('/tmp/sk-e2e-game-');
  const newDir = fs.mkdtempSync('/tmp/sk-e2e-moved-');
  try {
    const config = { install_dir: gameDir, install_dir_chosen: true };
    await run(t, { config, env: { SK_DEMO_EXIT_AFTER_MS: '300' } }, async ($) => {
      await signIn($);
      if (!$.needs()) return;
      await $.until(() => document.getElementById('start-label').textContent === 'Install', 'the install button');
      await $.page.click('#start');
      assert.equal((await $.host.waitEvent('sk-update-done', () => true, 60000)).ok, true);
      // Play follows the install: let the game end (or decline the graphics gate).
      await $.until(() => !document.getElementById('damaged').hidden || document.getElementById('start-label').textContent === 'Running', 'the graphics gate or the game', 60000);
      if (!(await $.hidden('damaged'))) await $.page.click('#dmg-cancel');
      else await $.host.waitEvent('sk-game-exit', () => true, 60000);
      await $.until(() => !['Running', 'Install'].includes(document.getElementById('start-label').textContent) && !document.getElementById('start').disabled, 'the idle launcher');
      const oldDir = $.dir.config().install_dir;
      const files = filesUnder(oldDir);
      assert.ok(files.length > 0, 'the game was installed');

      await $.page.click('#gear');
      await $.until(() => !document.getElementById('settings').hidden, 'the settings');
      await $.page.click('#set-change');
      await $.until(() => !document.getElementById('install').hidden, 'the folder dialog');
      await $.page.click('#inst-browse');
      await $.poll(() => $.host.shell.some((l) => l.shell === 'pick_folder') || $.host.unavailable.size, 'the folder picker');
      if (!$.needs()) return;
      assert.ok($.host.shell.some((l) => l.shell === 'pick_folder'), 'the folder picker was shown');
      $.host.ctl({ ctl: 'picker_answer', path: newDir });
      await $.until(() => document.getElementById('inst-path').value !== '' && !document.getElementById('inst-ok').disabled && document.getElementById('inst-ok').textContent === 'Move files', 'the move offer');
      if (!$.needs()) return;
      assert.equal(await $.page.inputValue('#inst-path'), newDir);
      await shot($.page, 'move-offer');
      await $.page.click('#inst-ok');
      await $.until(() => !document.getElementById('toast').hidden && document.getElementById('toast').textContent.startsWith('Game moved to'), 'the move result', 60000);
      if (!$.needs()) return;
      assert.equal((await $.host.waitEvent('sk-move-done')).ok, true);
      assert.equal(await $.hidden('install'), true);
      await shot($.page, 'moved');

      const moved = $.dir.config().install_dir;
      assert.notEqual(moved, oldDir);
      assert.ok(moved === newDir || moved.startsWith(newDir + path.sep), moved);
      assert.equal(await $.text('toast'), `Game moved to ${moved}`);
      assert.deepEqual(filesUnder(moved), files);
      assert.ok(!fs.existsSync(path.join(oldDir, files[0])), 'the old folder no longer holds the game');
    });
  } finally {
    fs.rmSync(gameDir, { recursive: true, force: true });
    fs.rmSync(newDir, { recursive: true, force: true });
  }
});
