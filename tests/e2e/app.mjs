// End-to-end harness: the real page in Chromium with its bridge connected to
// sk-app-host (the desktop application without a window) over JSON lines,
// against sk-sandbox on 127.0.0.1. Every command the page sends goes to the
// host's stdin; every event line the host writes reaches the page's listeners.

import { spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import readline from 'node:readline';
import { repoRoot } from '../ui/harness.mjs';

export const BUILD = process.env.SK_BUILD_DIR || path.join(repoRoot, 'build', 'default');

function findBinary(name) {
  for (const rel of [`tools/${name}`, `tools/app-host/${name}`, `tools/sandbox/${name}`, `tools/demo-game/${name}`, name]) {
    const p = path.join(BUILD, rel);
    if (fs.existsSync(p)) return p;
  }
  return null;
}

export const BIN = {
  host: findBinary('sk-app-host'),
  sandbox: findBinary('sk-sandbox'),
  game: findBinary('sk-demo-game'),
  launcher: findBinary('skelmont-launcher'),
};

// Where a run's screenshots go: SK_E2E_SHOTS, else a folder under the build.
export const SHOTS = process.env.SK_E2E_SHOTS || path.join(BUILD, 'e2e-shots');

// The sandbox backend on a free loopback port, publishing the demo game.
export async function startSandbox() {
  const child = spawn(BIN.sandbox, ['--port', '0', '--publish-demo-game', BIN.game], { stdio: ['ignore', 'pipe', 'inherit'] });
  const line = await new Promise((resolve, reject) => {
    const rl = readline.createInterface({ input: child.stdout });
    rl.once('line', (l) => { rl.close(); resolve(l); });
    child.once('exit', (code) => reject(new Error(`sk-sandbox ended (${code}) before it listened`)));
  });
  const url = line.slice(line.indexOf('http://')).trim();
  return {
    url,
    async control(pathName, body) {
      const res = await fetch(url + pathName, body === undefined ? {} : { method: 'POST', body: JSON.stringify(body), headers: { 'content-type': 'application/json' } });
      return res.json();
    },
    stop: () => new Promise((resolve) => {
      if (child.exitCode !== null) return resolve();
      child.once('exit', resolve);
      child.kill('SIGTERM');
    }),
  };
}

// A fresh data folder with the given settings; the environment of a host run.
export function freshEnv(config) {
  const root = fs.mkdtempSync(path.join(os.tmpdir(), 'sk-e2e-'));
  const data = path.join(root, 'data');
  fs.mkdirSync(path.join(root, 'home'), { recursive: true });
  fs.mkdirSync(data, { recursive: true });
  fs.writeFileSync(path.join(data, 'config.json'), JSON.stringify(config));
  const env = {
    PATH: process.env.PATH || '/usr/bin:/bin',
    HOME: path.join(root, 'home'),
    LANG: 'C.UTF-8',
    SK_LAUNCHER_DATA: data,
    SK_LAUNCHER_CRED_TARGET: `SkelmontE2E:${path.basename(root)}`,
    SK_LAUNCHER_NO_SELF_UPDATE: '1',
  };
  if (process.env.DBUS_SESSION_BUS_ADDRESS) env.DBUS_SESSION_BUS_ADDRESS = process.env.DBUS_SESSION_BUS_ADDRESS;
  return {
    root,
    env,
    config: () => JSON.parse(fs.readFileSync(path.join(data, 'config.json'), 'utf8')),
    remove: () => fs.rmSync(root, { recursive: true, force: true }),
  };
}

// sk-app-host with its lines split into answers, events and shell records.
export class Host {
  constructor(env, extraEnv = {}) {
    this.child = spawn(BIN.host, [], { env: { ...env, ...extraEnv }, stdio: ['pipe', 'pipe', 'inherit'] });
    this.nextId = 1;
    this.waiting = new Map();
    this.events = [];
    this.shell = [];
    this.unavailable = new Set();
    this.calls = [];
    this.onEvent = null;
    this.onShell = null;
    this.ready = new Promise((resolve, reject) => {
      this.child.once('exit', (code) => reject(new Error(`sk-app-host ended (${code}) before it was ready`)));
      const rl = readline.createInterface({ input: this.child.stdout });
      rl.on('line', (text) => {
        let line;
        try {
          line = JSON.parse(text);
        } catch {
          return;
        }
        if (line.ready === true) resolve();
        else if (Object.hasOwn(line, 'id')) this.answered(line);
        else if (Object.hasOwn(line, 'event')) {
          this.events.push(line);
          if (this.onEvent) this.onEvent(line.event, line.payload);
        } else if (Object.hasOwn(line, 'shell')) {
          this.shell.push(line);
          if (this.onShell) this.onShell(line);
        }
      });
    });
    this.child.stdin.on('error', () => {});
  }

  answered(line) {
    const w = this.waiting.get(line.id);
    if (!w) return;
    this.waiting.delete(line.id);
    if (!line.ok && typeof line.error === 'string' && line.error.startsWith('comando ainda nao disponivel')) this.unavailable.add(w.cmd);
    w.resolve(line.ok ? { ok: true, value: line.value } : { ok: false, error: line.error });
  }

  invoke(cmd, args) {
    const id = this.nextId++;
    this.calls.push(cmd);
    return new Promise((resolve) => {
      this.waiting.set(id, { cmd, resolve });
      this.child.stdin.write(JSON.stringify({ id, cmd, args: args ?? {} }) + '\n');
    });
  }

  ctl(line) {
    this.child.stdin.write(JSON.stringify(line) + '\n');
  }

  // Resolves with the first event line named `name` (already seen or to come)
  // that satisfies `pred`.
  async waitEvent(name, pred = () => true, timeout = 60000) {
    const deadline = Date.now() + timeout;
    for (;;) {
      const hit = this.events.find((e) => e.event === name && pred(e.payload));
      if (hit) return hit.payload;
      if (Date.now() > deadline) throw new Error(`no ${name} event within ${timeout} ms; the last events: ${JSON.stringify(this.events.slice(-8))}`);
      await new Promise((r) => setTimeout(r, 50));
    }
  }

  stop() {
    return new Promise((resolve) => {
      if (this.child.exitCode !== null || this.child.signalCode !== null) return resolve();
      this.child.once('exit', resolve);
      this.child.stdin.end();
      setTimeout(() => this.child.kill('SIGKILL'), 5000).unref();
    });
  }
}

// Runs in the page before its script: the bridge, backed by the host.
function bridgeInit() {
  const listeners = {};
  window.__SK__ = {
    invoke(cmd, args) {
      return window.__skHost(cmd, args === undefined ? {} : args).then((a) => (a.ok ? a.value : Promise.reject(a.error)));
    },
    listen(name, fn) {
      (listeners[name] ||= []).push(fn);
    },
    _emit(name, payload) {
      for (const fn of listeners[name] || []) fn(payload);
    },
  };
}

// Opens the page with its bridge connected to `host`.
export async function openApp(browser, server, host) {
  const page = await browser.context.newPage();
  const problems = [];
  page.on('pageerror', (e) => problems.push('page error: ' + (e && e.stack ? e.stack : e)));
  page.on('console', (m) => {
    if (m.type() === 'error') problems.push('console error: ' + m.text());
  });
  await page.exposeBinding('__skHost', (_src, cmd, args) => host.invoke(cmd, args));
  await page.addInitScript(bridgeInit);
  host.onEvent = (name, payload) => {
    page.evaluate(([n, p]) => window.__SK__._emit(n, p), [name, payload]).catch(() => {});
  };
  // The browser's viewport stands in for the window: it takes every size the
  // application gives the window (logical pixels, the monitor's scale is 1).
  host.onShell = (line) => {
    if (line.shell === 'set_size') page.setViewportSize({ width: Math.round(line.w), height: Math.round(line.h) }).catch(() => {});
  };
  await page.goto(server.url + 'index.html');
  await page.evaluate(() => document.fonts.ready);
  return { page, problems };
}

// Installs the published game into `installDir` with the launcher's own command line, in a data
// folder of its own: the state a player has after an earlier session.
export async function installWithLauncher(backendUrl, installDir) {
  const dir = freshEnv({});
  try {
    const args = ['--headless', '--backend', backendUrl, '--install-dir', installDir, 'update'];
    const child = spawn(BIN.launcher, args, { env: dir.env, stdio: ['ignore', 'pipe', 'pipe'] });
    let out = '';
    child.stdout.on('data', (d) => { out += d; });
    child.stderr.on('data', (d) => { out += d; });
    const code = await new Promise((resolve) => child.once('exit', resolve));
    if (code !== 0) throw new Error(`skelmont-launcher --headless update ended with ${code}: ${out}`);
  } finally {
    dir.remove();
  }
}

// Saves a screenshot of the page under SHOTS with a numbered name; returns its path.
let shotNo = 0;
export async function shot(page, name) {
  fs.mkdirSync(SHOTS, { recursive: true });
  shotNo += 1;
  const file = path.join(SHOTS, `${String(shotNo).padStart(2, '0')}-${name}.png`);
  await page.screenshot({ path: file });
  return file;
}
