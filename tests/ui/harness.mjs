// Test harness for the launcher's page: serves ui/ on 127.0.0.1 with the
// window's security policy, drives Debian's Chromium through playwright-core,
// installs a scripted stand-in for the shell's bridge before the page's script
// runs, and fails a test on any page error, console error or policy violation.

import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';
import pixelmatch from 'pixelmatch';
import { PNG } from 'pngjs';
import { reachInit } from './reach.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
export const repoRoot = path.resolve(here, '..', '..');
export const uiRoot = path.join(repoRoot, 'ui');
const fixturesRoot = path.join(here, 'fixtures');
const snapshotRoot = path.join(here, 'snapshots');

// The policy the window serves the page with.
export const CSP =
  "default-src 'self'; img-src 'self' data: http: https:; style-src 'self' 'unsafe-inline'; " +
  "script-src 'self'; connect-src 'none'";

const TYPES = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.png': 'image/png',
  '.jpg': 'image/jpeg',
  '.woff2': 'font/woff2',
  '.svg': 'image/svg+xml',
};

function resolveUnder(root, rel) {
  const p = path.resolve(root, '.' + path.sep + rel);
  return p === root || p.startsWith(root + path.sep) ? p : null;
}

// Serves ui/ at "/" and the test fixtures at "/__fixtures__/".
export function startServer() {
  const server = http.createServer((req, res) => {
    const url = new URL(req.url, 'http://127.0.0.1');
    let rel = decodeURIComponent(url.pathname);
    let root = uiRoot;
    if (rel.startsWith('/__fixtures__/')) {
      root = fixturesRoot;
      rel = rel.slice('/__fixtures__'.length);
    }
    if (rel === '/favicon.ico') {
      // the browser asks for it on its own; the window never does
      res.writeHead(204);
      res.end();
      return;
    }
    if (rel === '/') rel = '/index.html';
    const file = resolveUnder(root, rel.slice(1));
    let body = null;
    try {
      if (file && fs.statSync(file).isFile()) body = fs.readFileSync(file);
    } catch {
      body = null;
    }
    if (!body) {
      res.writeHead(404, { 'Content-Security-Policy': CSP, 'Content-Type': 'text/plain' });
      res.end('not found');
      return;
    }
    res.writeHead(200, {
      'Content-Security-Policy': CSP,
      'Content-Type': TYPES[path.extname(file)] || 'application/octet-stream',
      'Cache-Control': 'no-store',
    });
    res.end(body);
  });
  return new Promise((resolve) => {
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      resolve({ url: `http://127.0.0.1:${port}/`, close: () => new Promise((r) => server.close(r)) });
    });
  });
}

export const CHROMIUM = process.env.SK_CHROMIUM || '/usr/bin/chromium';

export async function launch() {
  const userDataDir = fs.mkdtempSync(path.join(os.tmpdir(), 'sk-ui-profile-'));
  const context = await chromium.launchPersistentContext(userDataDir, {
    executablePath: CHROMIUM,
    headless: true,
    args: [
      '--headless',
      '--no-sandbox',
      '--disable-gpu',
      '--disable-quic',
      '--no-first-run',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
      '--font-render-hinting=none',
    ],
    viewport: { width: 1280, height: 853 },
    deviceScaleFactor: 1,
    locale: 'pt-BR',
  });
  return {
    context,
    async close() {
      await context.close();
      fs.rmSync(userDataDir, { recursive: true, force: true });
    },
  };
}

// What a shell answers when a test says nothing else about a command.
export const DEFAULT_CONFIG = {
  backend_url: 'http://127.0.0.1:9/api',
  site_url: 'http://127.0.0.1:9/',
  email: '',
  keep_session: false,
  language: 'pt-BR',
  language_chosen: true,
  install_dir: '/home/player/Jogos/Skelmont',
  install_dir_chosen: true,
  download_limit_kbps: 0,
  download_parallel: 3,
  ui_scale: 1,
  dx11_mode: false,
  launcher_version: '1.0.6',
  auto: '',
};

export function defaultAnswers() {
  return {
    boot: { value: { config: { ...DEFAULT_CONFIG }, session: null } },
    content: { value: null },
    set_view: { value: 1 },
    tray_labels: { value: null },
    self_update: { value: null },
    save_settings: { value: { ...DEFAULT_CONFIG } },
  };
}

// Runs in the page before any of its scripts: the stand-in bridge.
// An answer is {value}, {error: text} or {defer: true} (held until the test
// releases it); a command without an answer resolves with null.
function mockInit(setup) {
  const state = {
    calls: [],
    table: setup.answers || {},
    held: [],
    listeners: {},
    violations: [],
  };
  window.__SKMOCK__ = state;
  state.release = (cmd, answer) => {
    const i = state.held.findIndex((h) => h.cmd === cmd);
    if (i < 0) throw new Error('no held call of ' + cmd);
    const h = state.held.splice(i, 1)[0];
    if (answer && Object.hasOwn(answer, 'error')) h.reject(answer.error);
    else h.resolve(answer ? answer.value : null);
  };
  window.__SK__ = {
    invoke(cmd, args) {
      state.calls.push({ cmd, args: args === undefined ? null : JSON.parse(JSON.stringify(args)) });
      const a = Object.hasOwn(state.table, cmd) ? state.table[cmd] : { value: null };
      return new Promise((resolve, reject) => {
        if (a.defer) state.held.push({ cmd, resolve, reject });
        else if (Object.hasOwn(a, 'error')) reject(a.error);
        else resolve(a.value === undefined ? null : JSON.parse(JSON.stringify(a.value)));
      });
    },
    listen(name, fn) {
      (state.listeners[name] ||= []).push(fn);
    },
    _emit(name, payload) {
      for (const fn of state.listeners[name] || []) fn(payload);
    },
  };
  if (setup.languages) {
    const list = setup.languages.slice();
    Object.defineProperty(Navigator.prototype, 'language', { get: () => list[0], configurable: true });
    Object.defineProperty(Navigator.prototype, 'languages', { get: () => list.slice(), configurable: true });
  }
  document.addEventListener('securitypolicyviolation', (e) => {
    state.violations.push(`${e.violatedDirective}: ${e.blockedURI || 'inline'}`);
  });
}

// Opens a page (index.html by default) with the stand-in bridge.
// Options: answers (merged over the defaults), languages (the browser's
// preferred list), viewport, clock (false leaves the real clock), time (the
// clock's start; the clock stands still until the test moves it).
export async function openPage(browser, server, opts = {}) {
  const page = await browser.context.newPage();
  // Waits (clicks, fills, waitForFunction) may take long on a loaded two-core machine.
  page.setDefaultTimeout(30000);
  const problems = [];
  page.on('pageerror', (e) => problems.push('page error: ' + (e && e.stack ? e.stack : e)));
  page.on('console', (m) => {
    if (m.type() === 'error') problems.push('console error: ' + m.text());
  });
  page.on('requestfailed', (r) => problems.push('request failed: ' + r.url()));
  page.on('response', (r) => {
    if (r.status() >= 400) problems.push(`HTTP ${r.status()}: ${r.url()}`);
  });
  const answers = { ...defaultAnswers(), ...(opts.answers || {}) };
  await page.addInitScript(mockInit, { answers, languages: opts.languages || null });
  await page.addInitScript(reachInit);
  if (opts.viewport) await page.setViewportSize(opts.viewport);
  if (opts.clock !== false) {
    // The page's timers run only when the test moves the clock (runFor, ...).
    // The installed clock runs until the pause lands: it starts well before the
    // chosen instant so that a loaded machine cannot carry it past that instant.
    const t0 = (opts.time || new Date('2026-03-01T12:00:00Z')).getTime();
    await page.clock.install({ time: t0 - 10 * 60 * 1000 });
    await page.clock.pauseAt(t0 + 1000);
  }
  await page.goto(server.url + (opts.path || 'index.html'));
  await page.evaluate(() => document.fonts.ready);
  await page.evaluate(() => window.__SKREACH__);

  const mock = {
    calls: (cmd) => page.evaluate((c) => window.__SKMOCK__.calls.filter((x) => !c || x.cmd === c), cmd || null),
    answer: (cmd, a) => page.evaluate(([c, x]) => (window.__SKMOCK__.table[c] = x), [cmd, a]),
    release: (cmd, a) => page.evaluate(([c, x]) => window.__SKMOCK__.release(c, x), [cmd, a]),
    emit: (name, payload) => page.evaluate(([n, p]) => window.__SK__._emit(n, p), [name, payload]),
  };

  // Fails when the page reported anything wrong so far.
  async function assertClean() {
    const violations = await page.evaluate(() => window.__SKMOCK__.violations).catch(() => []);
    const all = problems.concat(violations.map((v) => 'policy violation: ' + v));
    if (all.length) throw new Error('the page reported problems:\n' + all.join('\n'));
  }
  return { page, mock, problems, assertClean, close: () => page.close() };
}

// Compares a screenshot with its baseline in tests/ui/snapshots; with
// UPDATE_SNAPSHOTS=1 the screenshot becomes the new baseline.
export function matchSnapshot(name, png, { maxDiffRatio = 0.002 } = {}) {
  const file = path.join(snapshotRoot, name + '.png');
  if (process.env.UPDATE_SNAPSHOTS === '1') {
    fs.mkdirSync(snapshotRoot, { recursive: true });
    fs.writeFileSync(file, png);
    return;
  }
  if (!fs.existsSync(file)) throw new Error(`no baseline ${file}; run with UPDATE_SNAPSHOTS=1 to create it`);
  const want = PNG.sync.read(fs.readFileSync(file));
  const got = PNG.sync.read(png);
  const outDir = path.join(os.tmpdir(), 'sk-ui-snapshots');
  if (want.width !== got.width || want.height !== got.height) {
    fs.mkdirSync(outDir, { recursive: true });
    fs.writeFileSync(path.join(outDir, name + '.actual.png'), png);
    throw new Error(`${name}: size ${got.width}x${got.height}, baseline ${want.width}x${want.height}`);
  }
  const diff = new PNG({ width: want.width, height: want.height });
  const n = pixelmatch(want.data, got.data, diff.data, want.width, want.height, { threshold: 0.1 });
  if (n > want.width * want.height * maxDiffRatio) {
    fs.mkdirSync(outDir, { recursive: true });
    fs.writeFileSync(path.join(outDir, name + '.actual.png'), png);
    fs.writeFileSync(path.join(outDir, name + '.diff.png'), PNG.sync.write(diff));
    throw new Error(`${name}: ${n} pixels differ from the baseline (see ${outDir})`);
  }
}
