// The status line, the main button, the refresh, and update and repair with
// their progress, driven through the stand-in bridge.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { suite, open, status } from './kit.mjs';

const ctx = suite();
const MB2 = 2 * 1048576;

const STATUS_CASES = [
  {
    name: 'no status yet',
    answer: { defer: true },
    face: { style: 'mute', icon: '\uE946', title: 'Version not checked', msg: 'Asking the server.' },
    label: 'Play', versions: ['—', '—'],
  },
  {
    name: 'status call fails',
    answer: { error: 'servidor <b>fora</b>' },
    face: { style: 'bad', icon: '\uEA39', title: 'Something went wrong', msg: 'servidor <b>fora</b>' },
    label: 'Play', versions: ['—', '—'], server: ['offline', 'Server Offline'],
  },
  {
    name: 'game running',
    answer: status({}, 4242),
    face: { style: 'ok', icon: '\uE768', title: 'Game running', msg: 'The game is open.' },
    label: 'Running', disabled: true,
  },
  {
    name: 'below the minimum',
    answer: status({ below_minimum: true, min_version: '1.3.0' }),
    face: { style: 'bad', icon: '\uE72E', title: 'Version blocked', msg: 'This game version is too old for the server. Update to continue.' },
    label: 'Play', blocked: true,
  },
  {
    name: 'nothing published',
    answer: status({ available: null }),
    face: { style: 'mute', icon: '\uE946', title: 'No version published', msg: 'No build published on the server.' },
    label: 'Play', versions: ['1.2.0', '—'],
  },
  {
    name: 'not installed',
    answer: status({ installed: null, available: '1.3.0', needs_update: true, download_bytes: MB2 }),
    face: { style: 'warn', icon: '\uE7BA', title: 'Game not installed', msg: 'Click INSTALL to download version 1.3.0 (2.0 MB).' },
    label: 'Install', versions: ['—', '1.3.0'], size: '2.0 MB',
  },
  {
    name: 'update available',
    answer: status({ available: '1.3.0', needs_update: true, download_bytes: MB2 }),
    face: { style: 'warn', icon: '\uE896', title: 'Update available', msg: '1.2.0 → 1.3.0 (2.0 MB)' },
    label: 'Update', versions: ['1.2.0', '1.3.0'], size: '2.0 MB',
  },
  {
    name: 'up to date',
    answer: status(),
    face: { style: 'ok', icon: '\uE73E', title: 'Game is up to date!', msg: 'Ready to play. Version 1.2.0.' },
    label: 'Play', versions: ['1.2.0', '1.2.0'], server: ['online', 'Server Online'],
  },
  {
    name: 'development target, up to date',
    answer: status({ uses_installed_build: false, installed: null, client_version: '9.9.1' }),
    face: { style: 'ok', icon: '\uE73E', title: 'Game is up to date!', msg: 'Ready to play. Version 1.2.0.  ·  development target 9.9.1' },
    label: 'Play', versions: ['9.9.1 (dev)', '1.2.0'],
  },
  {
    name: 'development target, update published',
    answer: status({ uses_installed_build: false, client_version: '9.9.1', available: '1.3.0', needs_update: true, download_bytes: MB2 }),
    face: { style: 'warn', icon: '\uE896', title: 'Update available', msg: '1.2.0 → 1.3.0 (2.0 MB)  ·  development target 9.9.1' },
    label: 'Play', updateItem: true, size: '2.0 MB',
  },
];

for (const c of STATUS_CASES) {
  test(`status line and main button: ${c.name}`, async () => {
    const p = await open(ctx, { answers: { status: c.answer } });
    try {
      assert.deepEqual(await p.statusBox(), c.face);
      assert.equal(await p.title('status'), c.face.msg);
      assert.equal(await p.text('start-label'), c.label);
      assert.equal(await p.disabled('start'), !!c.disabled);
      assert.equal((await p.classes('start')).includes('blocked'), !!c.blocked);
      if (c.versions) assert.deepEqual([await p.text('ver-installed'), await p.text('ver-latest')], c.versions);
      assert.equal(await p.hidden('size-box'), !c.size);
      if (c.size) assert.equal(await p.text('size-value'), c.size);
      assert.equal(await p.hidden('update'), !c.updateItem);
      if (c.server) {
        assert.ok((await p.classes('server-dot')).includes(c.server[0]));
        assert.equal(await p.text('server-text'), c.server[1]);
      }
      await p.assertClean();
    } finally {
      await p.close();
    }
  });
}

test('markup in a status text stays text', async () => {
  const p = await open(ctx, { answers: { status: status({ available: '<img src=x onerror=alert(1)>', needs_update: true }) } });
  try {
    assert.match(await p.text('status'), /<img src=x onerror=alert\(1\)>/);
    assert.equal(await p.page.evaluate(() => document.querySelectorAll('#main img[src]:not([src^="img/"])').length), 0);
    await p.assertClean();
  } finally {
    await p.close();
  }
});

test('repair and check are offered only when idle with a build published', async () => {
  const p = await open(ctx, { answers: { status: status({ available: null }) } });
  try {
    assert.equal(await p.disabled('repair'), true);
    assert.equal(await p.disabled('menu-repair'), true);
    assert.equal(await p.disabled('menu-check'), false);
    await p.mock.answer('status', status({}, 99));
    await p.click('nav-home');
    assert.equal(await p.disabled('menu-check'), true);
    assert.equal(await p.disabled('repair'), true);
  } finally {
    await p.close();
  }
});

// ---- refresh

test('the refresh runs 2 s after start and every 60 s, and only sends self_update while signed out', async () => {
  const p = await open(ctx, { session: null });
  try {
    await p.run(2000);
    assert.equal((await p.sent('self_update')).length, 1);
    await p.run(60000);
    assert.equal((await p.sent('self_update')).length, 2);
    assert.equal((await p.sent('status')).length, 0);
    assert.equal((await p.sent('content')).length, 1, 'only the start-up fetch');
  } finally {
    await p.close();
  }
});

test('the refresh on the main view asks for the status and content; never while an operation runs or the page is hidden', async () => {
  const p = await open(ctx, { answers: { start_update: { value: null } } });
  try {
    await p.run(2000);
    await p.clearCalls();
    await p.page.evaluate(() => window.dispatchEvent(new Event('focus')));
    assert.deepEqual((await p.mock.calls()).map((c) => c.cmd).sort(), ['content', 'self_update', 'status']);
    await p.clearCalls();
    await p.click('repair');
    await p.clearCalls();
    await p.run(60000);
    await p.page.evaluate(() => window.dispatchEvent(new Event('focus')));
    assert.deepEqual(await p.mock.calls(), [], 'nothing during an update');
    await p.page.evaluate(() => {
      Object.defineProperty(document, 'hidden', { value: true, configurable: true });
      S.busy = false;
      S.updating = false;
      document.dispatchEvent(new Event('visibilitychange'));
    });
    await p.run(60000);
    assert.deepEqual(await p.mock.calls(), [], 'nothing while hidden');
  } finally {
    await p.close();
  }
});

test('checking now: a toast for each answer', async () => {
  const cases = [
    [status({ available: null }), 'No build published on the server.'],
    [status({ available: '1.3.0', needs_update: true, download_bytes: 10 }), 'Update available: 1.3.0'],
    [status(), 'Game is up to date: 1.2.0'],
  ];
  for (const [answer, toast] of cases) {
    const p = await open(ctx, { answers: { status: answer } });
    try {
      await p.clearCalls();
      await p.click('menu-check');
      assert.deepEqual(await p.toast(), { text: toast, bad: false });
      const cmds = (await p.mock.calls()).map((c) => c.cmd);
      for (const cmd of ['self_update', 'content', 'status']) assert.ok(cmds.includes(cmd), cmd);
      assert.equal(await p.disabled('start'), false, 'busy ends');
    } finally {
      await p.close();
    }
  }
});

test('a toast hides after 3.5 s, an error toast after 7 s, and a new toast restarts the time', async () => {
  const p = await open(ctx);
  try {
    await p.page.evaluate(() => toast('one'));
    await p.run(3000);
    await p.page.evaluate(() => toast('two <i>x</i>'));
    await p.run(3000);
    assert.deepEqual(await p.toast(), { text: 'two <i>x</i>', bad: false });
    await p.run(600);
    assert.equal(await p.toast(), null);
    await p.page.evaluate(() => toast('bad', true));
    await p.run(6900);
    assert.deepEqual(await p.toast(), { text: 'bad', bad: true });
    await p.run(200);
    assert.equal(await p.toast(), null);
  } finally {
    await p.close();
  }
});

// ---- update and repair

test('an update shows the progress face and sends start_update; the cancel button sends cancel_update', async () => {
  const p = await open(ctx, { answers: { status: status({ available: '1.3.0', needs_update: true, download_bytes: MB2 }) } });
  try {
    await p.click('start');
    assert.deepEqual(await p.sent('start_update'), [{ deep: false }]);
    assert.equal(await p.hidden('progress'), false);
    assert.equal(await p.hidden('idle'), true);
    assert.equal(await p.hidden('cancel'), false);
    assert.equal(await p.text('progress-percent'), '0%');
    assert.equal(await p.disabled('start'), true);
    await p.click('cancel');
    assert.equal((await p.sent('cancel_update')).length, 1);
  } finally {
    await p.close();
  }
});

test('repair from the sidebar and the menu sends a deep update', async () => {
  for (const id of ['repair', 'menu-repair']) {
    const p = await open(ctx);
    try {
      await p.click(id);
      assert.deepEqual(await p.sent('start_update'), [{ deep: true }], id);
    } finally {
      await p.close();
    }
  }
});

const PROGRESS_CASES = [
  { ev: { phase: 'verificando', file: 'a/b.pak', done: 0, total: 10, files_done: 3, files_total: 12 },
    percent: '0%', ratio: 'Checking 3/12', fill: '100.0%', file: 'a/b.pak' },
  { ev: { phase: 'verificando', file: 'a/c.pak', done: 0, total: 0, files_done: 3, files_total: 12 },
    percent: '25%', ratio: 'Checking 3/12', fill: '75.0%', file: 'a/c.pak' },
  { ev: { phase: 'baixando', file: 'c.pak', done: 1048576, total: 4194304, files_done: 1, files_total: 4 },
    percent: '25%', ratio: '1.0 MB / 4.0 MB', fill: '75.0%', file: 'c.pak' },
  { ev: { phase: 'baixando', file: '', done: 0, total: 0, files_done: 0, files_total: 0 },
    percent: '0%', ratio: 'Downloading 0/0', fill: '100.0%', file: '' },
  { ev: { phase: 'trocando', file: 'x', done: 5, total: 0, files_done: 5, files_total: 10 },
    percent: '50%', ratio: 'Replacing files 5/10', fill: '50.0%', file: 'x' },
  { ev: { phase: 'pronto', file: '', done: 9, total: 9, files_done: 2, files_total: 2 },
    percent: '100%', ratio: 'Done 2/2', fill: '0.0%', file: '' },
  { ev: { phase: 'novafase', file: '', done: 1, total: 3, files_done: 0, files_total: 1 },
    percent: '33%', ratio: 'novafase 0/1', fill: '66.7%', file: '' },
  // Counts that run past their totals never draw more than a full bar.
  { ev: { phase: 'baixando', file: '', done: 500, total: 100, files_done: 0, files_total: 1 },
    percent: '100%', ratio: '1 KB / 1 KB', fill: '0.0%', file: '' },
  { ev: { phase: 'trocando', file: '', done: 0, total: 0, files_done: 30, files_total: 10 },
    percent: '100%', ratio: 'Replacing files 30/10', fill: '0.0%', file: '' },
  { ev: { phase: 'trocando', file: '', done: 0, total: 0, files_done: -5, files_total: 10 },
    percent: '0%', ratio: 'Replacing files -5/10', fill: '100.0%', file: '' },
];

test('progress texts, bar and file line for each phase', async () => {
  const p = await open(ctx);
  try {
    await p.click('start-menu-btn');
    await p.click('menu-repair');
    for (const c of PROGRESS_CASES) {
      await p.mock.emit('sk-progress', c.ev);
      const got = await p.page.evaluate(() => ({
        percent: document.getElementById('progress-percent').textContent,
        ratio: document.getElementById('progress-ratio').textContent,
        fill: document.getElementById('progress-fill').style.width,
        thin: document.getElementById('progress-fill2').style.width,
        file: document.getElementById('progress-file').textContent,
        tip: document.getElementById('progress-file').dataset.tip,
      }));
      const pct = 100 - parseFloat(c.fill);
      const where = JSON.stringify(c.ev);
      assert.deepEqual({ ...got, fill: parseFloat(got.fill), thin: 0 }, { percent: c.percent, ratio: c.ratio, fill: parseFloat(c.fill), thin: 0, file: c.file, tip: c.file }, where);
      assert.ok(Math.abs(parseFloat(got.thin) - pct) < 0.06, `thin bar ${got.thin} for ${where}`);
    }
  } finally {
    await p.close();
  }
});

const KB = 1024;
const dl = (done, total = 100 * 1048576) => ({ phase: 'baixando', file: 'f', done, total, files_done: 0, files_total: 9 });

test('download speed: the first move of the byte count only anchors, the first rate is shown as is, later ones are smoothed', async () => {
  const p = await open(ctx);
  try {
    await p.click('menu-repair');
    await p.mock.emit('sk-progress', dl(0));
    await p.run(1000);
    await p.mock.emit('sk-progress', dl(10 * 1048576));
    assert.equal(await p.text('progress-speed'), '', 'bytes counted before the first event may have been on the way for longer');
    await p.run(1000);
    await p.mock.emit('sk-progress', dl(20 * 1048576));
    assert.equal(await p.text('progress-speed'), '10.0 MB/s');
    await p.run(1000);
    await p.mock.emit('sk-progress', dl(40 * 1048576));
    assert.equal(await p.text('progress-speed'), '12.0 MB/s', '10 × 0.8 + 20 × 0.2');
    await p.mock.emit('sk-progress', { ...dl(0), phase: 'trocando' });
    assert.equal(await p.text('progress-speed'), '');
  } finally {
    await p.close();
  }
});

// The downloader counts whole network pieces and then waits until the limit
// has caught up, so under a low limit the count moves in steps of a piece.
const STEP_CASES = [
  { name: '8 KB/s in 16 KiB pieces', limit: 8, piece: 16 * KB, every: 2000 },
  { name: '8 KB/s in 64 KiB pieces', limit: 8, piece: 64 * KB, every: 8000 },
  { name: '100 KB/s in 64 KiB pieces', limit: 100, piece: 64 * KB, every: 640 },
];

for (const c of STEP_CASES) {
  test(`download speed under a limit, counted in steps: ${c.name}, never above the limit`, async () => {
    const p = await open(ctx, { cfg: { download_limit_kbps: c.limit, download_parallel: 1 } });
    try {
      await p.click('menu-repair');
      const shown = [];
      let done;
      for (let at = 0; at <= 40000; at += 100) {
        // The first piece lands at once, each next one when the limit has caught up.
        done = at === 0 ? 0 : (Math.floor((at - 100) / c.every) + 1) * c.piece;
        await p.mock.emit('sk-progress', dl(done));
        const s = await p.text('progress-speed');
        if (s && shown.at(-1) !== s) shown.push(s);
        await p.run(100);
      }
      assert.ok(shown.length > 0, 'a rate is shown');
      for (const s of shown) {
        const v = parseFloat(s) * (s.includes('MB') ? 1024 : 1);
        assert.ok(v <= c.limit, `shown ${s} above the ${c.limit} KB/s limit; shown: ${shown.join(', ')}`);
        assert.ok(v >= c.limit * 0.6, `shown ${s} far below the ${c.limit} KB/s the transfer had; shown: ${shown.join(', ')}`);
      }
    } finally {
      await p.close();
    }
  });
}

test('download speed: a resumed download does not count its earlier bytes as speed', async () => {
  const p = await open(ctx);
  try {
    await p.click('menu-repair');
    await p.mock.emit('sk-progress', { phase: 'verificando', file: 'a', done: 0, total: 5, files_done: 1, files_total: 9 });
    await p.run(100);
    await p.mock.emit('sk-progress', dl(50 * 1048576));
    for (let i = 1; i <= 3; i++) {
      await p.run(1000);
      await p.mock.emit('sk-progress', dl(50 * 1048576 + i * 1048576));
    }
    assert.equal(await p.text('progress-speed'), '1.0 MB/s');
  } finally {
    await p.close();
  }
});

test('during an update the status box shows one bar along its bottom edge', async () => {
  const p = await open(ctx, { answers: { status: status({ available: '1.3.0', needs_update: true, download_bytes: 5 }) } });
  try {
    const slider = () => p.page.evaluate(() => getComputedStyle(document.getElementById('statusbox'), '::after').content);
    const pending = status({ available: '1.3.0', needs_update: true, download_bytes: 5 });
    await p.mock.answer('status', { defer: true });
    await p.click('start');
    assert.equal((await p.statusBox()).style, 'work', 'asking the server is a working note');
    assert.notEqual(await slider(), 'none', 'without progress the busy bar shows the work');
    await p.mock.release('status', pending);
    assert.deepEqual(await p.sent('start_update'), [{ deep: false }]);
    assert.equal((await p.statusBox()).style, 'work', 'play updates first, with a working note');
    await p.mock.emit('sk-progress', dl(1048576));
    assert.equal(await p.hidden('progress'), false);
    assert.equal(await slider(), 'none', 'no busy bar beside the progress bar');
  } finally {
    await p.close();
  }
});

test('a successful update toasts its report and keeps the full progress face for 1.5 s', async () => {
  const dev = { uses_installed_build: false, client_version: '9.0', available: '1.3.0', needs_update: true, download_bytes: 5 };
  const p = await open(ctx, { answers: { status: status(dev) } });
  try {
    await p.click('update');
    assert.deepEqual(await p.sent('start_update'), [{ deep: false }]);
    await p.mock.answer('status', status({ ...dev, installed: '1.3.0', needs_update: false }));
    await p.mock.emit('sk-update-done', {
      deep: false, ok: true,
      report: { already_ok: 1, checked: 4, downloaded: 3, downloaded_bytes: 3 * 1048576, max_parallel: 3, removed: 1, resumed_bytes: 0, version: '1.3.0' },
    });
    assert.deepEqual(await p.toast(), { text: 'Update finished: 1.3.0 · 3 file(s) downloaded (3.0 MB)', bad: false });
    assert.equal(await p.hidden('progress'), false);
    assert.equal(await p.disabled('start'), false, 'no longer busy');
    await p.run(1400);
    assert.equal(await p.hidden('progress'), false);
    await p.run(200);
    assert.equal(await p.hidden('progress'), true);
    assert.equal((await p.statusBox()).title, 'Game is up to date!');
    assert.equal((await p.sent('play')).length, 0);
  } finally {
    await p.close();
  }
});

test('play with an update pending updates first and starts the game right after a successful update', async () => {
  const p = await open(ctx, { answers: { status: status({ available: '1.3.0', needs_update: true, download_bytes: 5 }), gpu_check: { value: { verdict: 'ok' } }, vc_check: { value: { status: 'ok' } } } });
  try {
    await p.click('start');
    assert.deepEqual(await p.sent('start_update'), [{ deep: false }]);
    assert.deepEqual(await p.statusBox(), { style: 'work', icon: '\uE895', title: 'Update found', msg: 'Downloading it before starting the game.' });
    await p.mock.answer('status', status({ installed: '1.3.0', available: '1.3.0' }));
    await p.mock.emit('sk-update-done', { deep: false, ok: true, report: { downloaded: 1, downloaded_bytes: 5, version: '1.3.0' } });
    assert.equal(await p.hidden('progress'), true, 'no 1.5 s hold before the game starts');
    assert.equal((await p.sent('play')).length, 1);
    await p.mock.emit('sk-update-done', { deep: false, ok: true, report: { downloaded: 0, version: '1.3.0' } });
    assert.equal((await p.sent('play')).length, 1, 'the chain runs once per click');
  } finally {
    await p.close();
  }
});

test('a refused start_update drops the launch chained to it and its note', async () => {
  const p = await open(ctx, { answers: { status: status({ available: '1.3.0', needs_update: true, download_bytes: 5 }), start_update: { error: 'Ja ha uma operacao em andamento.' } } });
  try {
    await p.click('start');
    assert.deepEqual(await p.toast(), { text: 'Ja ha uma operacao em andamento.', bad: true });
    assert.notEqual((await p.statusBox()).msg, 'Downloading it before starting the game.');
    // A later update (started by the player) that succeeds must not start the game.
    await p.mock.answer('start_update', { value: null });
    await p.click('repair');
    await p.mock.emit('sk-update-done', { deep: true, ok: true, report: { downloaded: 0, version: '1.3.0' } });
    await p.run(2000);
    assert.equal((await p.sent('play')).length, 0);
  } finally {
    await p.close();
  }
});

test('a repair that downloaded nothing says all files match', async () => {
  const p = await open(ctx);
  try {
    await p.click('repair');
    await p.mock.emit('sk-update-done', { deep: true, ok: true, report: { downloaded: 0, downloaded_bytes: 0, version: '1.2.0' } });
    assert.deepEqual(await p.toast(), { text: 'Check finished: 1.2.0 · all files match', bad: false });
  } finally {
    await p.close();
  }
});

test('a failed update ends at once with an error toast and then a bad note', async () => {
  const p = await open(ctx);
  try {
    await p.click('repair');
    await p.mock.emit('sk-update-done', { deep: true, ok: false, error: 'download <b>falhou</b>' });
    assert.deepEqual(await p.toast(), { text: 'download <b>falhou</b>', bad: true });
    assert.equal(await p.hidden('progress'), true);
    const face = await p.statusBox();
    assert.deepEqual([face.style, face.msg], ['bad', 'download <b>falhou</b>']);
  } finally {
    await p.close();
  }
});

test('a refused start_update ends the update at once with an error toast', async () => {
  const p = await open(ctx, { answers: { start_update: { error: 'Ja ha uma operacao em andamento.' } } });
  try {
    await p.click('repair');
    assert.deepEqual(await p.toast(), { text: 'Ja ha uma operacao em andamento.', bad: true });
    assert.equal(await p.hidden('progress'), true);
    assert.equal(await p.disabled('start'), false);
  } finally {
    await p.close();
  }
});

// What the core sends for a repair that finds every file in order: one
// "verificando" per entry (before the entry is checked), then one "pronto"
// with zeros; the report counts the files checked.
function emptyRepairEvents(n) {
  const events = [];
  for (let i = 0; i < n; i++) events.push({ phase: 'verificando', file: `f${i}.pak`, done: 0, total: 100 + i, files_done: i, files_total: n });
  events.push({ phase: 'pronto', file: '', done: 0, total: 0, files_done: 0, files_total: 0 });
  return events;
}

test('a repair with nothing to do ends at 100% without Cancel', async () => {
  const p = await open(ctx);
  try {
    const face = () => p.page.evaluate(() => ({
      percent: document.getElementById('progress-percent').textContent,
      ratio: document.getElementById('progress-ratio').textContent,
      mask: document.getElementById('progress-fill').style.width,
      thin: document.getElementById('progress-fill2').style.width,
      cancel: document.getElementById('cancel').hidden ? 'hidden' : document.getElementById('cancel').disabled ? 'disabled' : 'offered',
    }));
    await p.click('repair');
    const events = emptyRepairEvents(3);
    for (const ev of events.slice(0, -1)) await p.mock.emit('sk-progress', ev);
    assert.equal((await face()).cancel, 'offered', 'a check under way can still be cancelled');
    await p.mock.emit('sk-progress', events.at(-1));
    const done = { percent: '100%', ratio: 'Done 3/3', mask: '0%', thin: '100%', cancel: 'hidden' };
    assert.deepEqual(await face(), done);
    await p.mock.emit('sk-update-done', { deep: true, ok: true, report: { already_ok: 3, checked: 3, downloaded: 0, downloaded_bytes: 0, version: '1.2.0' } });
    assert.deepEqual(await p.toast(), { text: 'Check finished: 1.2.0 · all files match', bad: false });
    assert.equal(await p.disabled('start'), false);
    assert.deepEqual(await face(), done, 'the face held after the end agrees with the toast');
    await p.run(1400);
    assert.deepEqual(await face(), done);
    await p.run(200);
    assert.equal(await p.hidden('progress'), true);
    // The next run starts afresh, with Cancel offered again.
    await p.click('repair');
    assert.deepEqual(await face(), { percent: '0%', ratio: '', mask: '100%', thin: '0%', cancel: 'offered' });
  } finally {
    await p.close();
  }
});

// The last progress event before each end, and the face it leaves.
const ENDS = [
  { name: 'an end without its event shows the run ended, counting what it went through',
    events: emptyRepairEvents(2).slice(0, -1), ratio: 'Done 2/2' },
  { name: 'an update that downloaded counts its downloads',
    events: [{ phase: 'baixando', file: '', done: 10, total: 10, files_done: 2, files_total: 2 }, { phase: 'pronto', file: '', done: 10, total: 10, files_done: 2, files_total: 2 }],
    ratio: 'Done 2/2' },
  { name: 'an update that only kept files counts the files it swapped in',
    events: [{ phase: 'baixando', file: '', done: 0, total: 0, files_done: 0, files_total: 0 }, { phase: 'trocando', file: 'a', done: 0, total: 0, files_done: 4, files_total: 5 }, { phase: 'pronto', file: '', done: 0, total: 0, files_done: 0, files_total: 0 }],
    ratio: 'Done 5/5' },
  { name: 'a build without files ends without a count', events: [{ phase: 'pronto', file: '', done: 0, total: 0, files_done: 0, files_total: 0 }], ratio: 'Done' },
];

for (const c of ENDS) {
  test(`the end of an update is whole: ${c.name}`, async () => {
    const p = await open(ctx);
    try {
      await p.click('menu-repair');
      for (const ev of c.events) await p.mock.emit('sk-progress', ev);
      await p.mock.emit('sk-update-done', { deep: true, ok: true, report: { downloaded: 0, version: '1.2.0' } });
      assert.deepEqual([await p.text('progress-percent'), await p.text('progress-ratio'), await p.hidden('cancel')], ['100%', c.ratio, true]);
    } finally {
      await p.close();
    }
  });
}

// Cancel is offered while the core can still stop the run: it stops only
// while it checks or downloads files.
const CANCEL_CASES = [
  { ev: { phase: 'verificando', file: 'a', done: 0, total: 5, files_done: 2, files_total: 9 }, offered: true },
  { ev: { phase: 'baixando', file: 'a', done: 5, total: 10, files_done: 1, files_total: 2 }, offered: true },
  { ev: { phase: 'baixando', file: 'a', done: 10, total: 10, files_done: 1, files_total: 2 }, offered: true },
  { ev: { phase: 'baixando', file: '', done: 10, total: 10, files_done: 2, files_total: 2 }, offered: false },
  { ev: { phase: 'baixando', file: '', done: 0, total: 0, files_done: 0, files_total: 0 }, offered: false },
  { ev: { phase: 'trocando', file: 'a', done: 10, total: 10, files_done: 3, files_total: 9 }, offered: false },
  { ev: { phase: 'pronto', file: '', done: 10, total: 10, files_done: 2, files_total: 2 }, offered: false },
];

// Cancel as the player sees it: offered, greyed (shown but disabled), or not shown.
const cancelFace = (p) => p.page.evaluate(() => {
  const c = document.getElementById('cancel');
  if (!c.checkVisibility()) return 'not shown';
  return c.disabled ? 'greyed' : 'offered';
});

test('Cancel is offered only while the update can still be stopped, and is gone after that', async () => {
  const p = await open(ctx);
  try {
    await p.click('repair');
    for (const c of CANCEL_CASES) {
      await p.mock.emit('sk-progress', c.ev);
      assert.equal(await cancelFace(p), c.offered ? 'offered' : 'not shown', JSON.stringify(c.ev));
    }
  } finally {
    await p.close();
  }
});

// Whole runs, step by step: after every event the page receives, and through
// the moment the face is held after a success, Cancel is either offered or
// not shown at all, never greyed beside a run that can no longer stop.
const progress = (phase, done, total, filesDone, filesTotal) =>
  ({ progress: { phase, file: '', done, total, files_done: filesDone, files_total: filesTotal } });
const RUNS = [
  {
    name: 'a repair with nothing to do',
    steps: [
      ...emptyRepairEvents(3).map((ev) => [{ progress: ev }, ev.phase === 'pronto' ? 'not shown' : 'offered']),
      [{ done: { deep: true, ok: true, report: { downloaded: 0, version: '1.2.0' } } }, 'not shown'],
      [{ wait: 1400 }, 'not shown'],
      [{ wait: 200 }, 'not shown'],
    ],
  },
  {
    name: 'an update that downloads',
    steps: [
      [progress('verificando', 0, 10, 0, 2), 'offered'],
      [progress('baixando', 5, 10, 1, 2), 'offered'],
      [progress('baixando', 10, 10, 2, 2), 'not shown'],
      [progress('trocando', 0, 0, 1, 2), 'not shown'],
      [progress('pronto', 10, 10, 2, 2), 'not shown'],
      [{ done: { deep: false, ok: true, report: { downloaded: 2, downloaded_bytes: 10, version: '1.3.0' } } }, 'not shown'],
      [{ wait: 1600 }, 'not shown'],
    ],
  },
  {
    name: 'a run that ends without its last progress event',
    steps: [
      [progress('baixando', 5, 10, 1, 2), 'offered'],
      [{ done: { deep: false, ok: true, report: { downloaded: 2, version: '1.3.0' } } }, 'not shown'],
      [{ wait: 1600 }, 'not shown'],
    ],
  },
];

for (const run of RUNS) {
  test(`Cancel is never greyed: ${run.name}`, async () => {
    const p = await open(ctx);
    try {
      await p.click('repair');
      assert.equal(await cancelFace(p), 'offered', 'at the start');
      for (const [step, want] of run.steps) {
        if (step.progress) await p.mock.emit('sk-progress', step.progress);
        else if (step.done) await p.mock.emit('sk-update-done', step.done);
        else await p.run(step.wait);
        assert.equal(await cancelFace(p), want, JSON.stringify(step));
      }
      await p.assertClean();
    } finally {
      await p.close();
    }
  });
}
