// Play with its graphics and runtime gates, the runtime installation, the
// message dialog with the exit diagnoses, and every event of a launch.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { suite, open, status } from './kit.mjs';

const ctx = suite();

const GPU_OK = { value: { verdict: 'ok', adapter: 'GPU A', adapters: [] } };
const VC_OK = { value: { status: 'ok', version: '14.50.35719.0', source: 'system' } };

async function openPlay(opts = {}) {
  const p = await open(ctx, { ...opts, answers: { gpu_check: GPU_OK, vc_check: VC_OK, ...(opts.answers || {}) } });
  await p.page.evaluate(() => localStorage.clear());
  p.dialog = () => p.page.evaluate(() => {
    const $ = (id) => document.getElementById(id);
    if ($('damaged').hidden) return null;
    return {
      title: $('dmg-title').textContent,
      text: $('dmg-text').textContent,
      req: $('dmg-req').hidden ? null : $('dmg-req').textContent,
      details: $('dmg-details').hidden ? null : $('dmg-detail-text').textContent,
      action: $('dmg-action').hidden ? null : $('dmg-action').textContent,
      play: $('dmg-play').hidden ? null : $('dmg-play').textContent,
      repair: !$('dmg-repair').hidden,
    };
  });
  return p;
}

// ---- graphics gate

const ADAPTERS = [
  { feature_level: 0xb000, name: 'GPU A', software: false, vendor_id: 4318, vram: 2147483648 },
  { feature_level: 0, name: 'Basic Render', software: true, vendor_id: 5140, vram: 0 },
];
const ADAPTER_LINES = 'GPU A: feature level 11_0, 2048 MB\nBasic Render: feature level ?, 0 MB (software)';
const GPU_REQ = 'Minimum requirements (provisional: the game is still in testing and they may change): 64-bit Linux · 4-core processor · 8 GB of RAM · DirectX 11 graphics card with 2 GB.';

const GPU_PASS = [
  ['verdict ok', GPU_OK],
  ['verdict unknown', { value: { verdict: 'unknown', adapter: '', adapters: [], error: 'no loader' } }],
  ['the check fails', { error: 'probe failed' }],
  ['no answer', { value: null }],
];

for (const [name, answer] of GPU_PASS) {
  test(`graphics gate passes without asking: ${name}`, async () => {
    const p = await openPlay({ answers: { gpu_check: answer } });
    try {
      await p.click('start');
      assert.equal(await p.dialog(), null);
      assert.equal((await p.sent('play')).length, 1);
      assert.deepEqual(await p.statusBox(), { style: 'work', icon: '\uE895', title: 'Starting the game...', msg: 'Please wait...' });
      assert.equal(await p.disabled('start'), true);
      await p.assertClean();
    } finally {
      await p.close();
    }
  });
}

test('graphics gate: an "ok" answer is not asked for again', async () => {
  const p = await openPlay();
  try {
    await p.click('start');
    await p.mock.emit('sk-play', { ok: false, error: 'x', diag: null, dx11: null });
    await p.click('start');
    assert.equal((await p.sent('gpu_check')).length, 1);
    assert.equal((await p.sent('play')).length, 2);
  } finally {
    await p.close();
  }
});

const GPU_ASK = [
  {
    name: 'unsupported adapter',
    report: { verdict: 'unsupported', adapter: 'GPU A', adapters: ADAPTERS, vram_mb: 2048 },
    dialog: {
      title: 'Graphics card not supported',
      text: 'Your graphics card (GPU A) is not supported: the game needs a DirectX 11 card (feature level 11_0, Shader Model 5).',
      play: 'Play anyway',
    },
    ack: 'unsupported|GPU A',
  },
  {
    name: 'no adapter at all',
    report: { verdict: 'unsupported', adapter: '', adapters: [], vram_mb: 0 },
    dialog: {
      title: 'Graphics card not supported',
      text: 'No supported graphics card was found (the graphics driver may not be installed): the game needs a DirectX 11 card (feature level 11_0, Shader Model 5).',
      play: 'Play anyway',
    },
    ack: 'unsupported|',
    noDetails: true,
  },
  {
    name: 'low video memory',
    report: { verdict: 'low_vram', adapter: 'GPU <b>A</b>', adapters: ADAPTERS, vram_mb: 1024 },
    dialog: {
      title: 'Low video memory',
      text: 'Your graphics card (GPU <b>A</b>) has 1.00 GB of video memory; 2 GB is recommended. The game may run slowly or close.',
      play: 'Continue',
    },
    ack: 'low_vram|GPU <b>A</b>',
  },
];

for (const c of GPU_ASK) {
  test(`graphics gate asks: ${c.name}; passing stores the acknowledgement and plays`, async () => {
    const p = await openPlay({ answers: { gpu_check: { value: c.report } } });
    try {
      await p.click('start');
      const d = await p.dialog();
      assert.deepEqual(
        { title: d.title, text: d.text, play: d.play, req: d.req, details: d.details, action: d.action },
        { ...c.dialog, req: GPU_REQ, details: c.noDetails ? null : ADAPTER_LINES, action: null },
      );
      assert.equal((await p.sent('play')).length, 0);
      await p.click('dmg-play');
      assert.equal((await p.sent('play')).length, 1);
      assert.equal((await p.store()).sk_gpu_ack, c.ack);
      // Acknowledged once: the same verdict for the same adapter is not asked again.
      await p.mock.emit('sk-play', { ok: false, error: 'x', diag: null, dx11: null });
      await p.click('start');
      assert.equal(await p.dialog(), null);
      assert.equal((await p.sent('play')).length, 2);
      await p.assertClean();
    } finally {
      await p.close();
    }
  });
}

test('graphics gate: an acknowledgement for another adapter still asks; cancelling stops without a note', async () => {
  const p = await openPlay({ answers: { gpu_check: { value: { verdict: 'low_vram', adapter: 'GPU B', adapters: [], vram_mb: 512 } } } });
  try {
    await p.page.evaluate(() => localStorage.setItem('sk_gpu_ack', 'low_vram|GPU A'));
    await p.click('start');
    assert.equal((await p.dialog()).title, 'Low video memory');
    await p.click('dmg-cancel');
    assert.equal((await p.sent('play')).length, 0);
    assert.equal((await p.statusBox()).title, 'Game is up to date!');
    assert.equal(await p.disabled('start'), false);
    assert.equal((await p.store()).sk_gpu_ack, 'low_vram|GPU A');
  } finally {
    await p.close();
  }
});

// ---- runtime gate

const VC_HINT = '"Install now" downloads the official Microsoft installer (checked by its digital signature) and Windows asks for administrator permission.';
const VC_MISSING = 'A Windows component is missing: Microsoft Visual C++ 2015-2022 (x64). Without it the game closes right after starting.';

const VC_ASK = [
  {
    name: 'missing',
    vc: { status: 'missing', files: ['msvcp140.dll', 'vcruntime140.dll'] },
    dialog: {
      title: 'A Windows component is missing',
      text: VC_MISSING,
      details: 'Microsoft Visual C++ 2015-2022 (x64): Missing files: msvcp140.dll, vcruntime140.dll',
    },
    ack: 'missing|msvcp140.dll,vcruntime140.dll',
  },
  {
    name: 'outdated',
    vc: { status: 'outdated', found: '14.29.30133.0', need: '14.50.35719' },
    dialog: {
      title: 'Windows component out of date',
      text: "This computer's Microsoft Visual C++ 2015-2022 (x64) is too old: version 14.29 is installed, the game needs 14.50.35719 or newer. With it the game may close right after starting.",
      details: 'Microsoft Visual C++ 2015-2022 (x64): 14.29.30133.0 < 14.50.35719',
    },
    ack: 'outdated|14.29.30133.0',
  },
];

for (const c of VC_ASK) {
  test(`runtime gate asks: ${c.name}; passing stores the acknowledgement`, async () => {
    const p = await openPlay({ answers: { vc_check: { value: c.vc } } });
    try {
      await p.click('start');
      assert.deepEqual(await p.dialog(), { ...c.dialog, req: VC_HINT, action: 'Install now', play: 'Play anyway', repair: false });
      await p.click('dmg-play');
      assert.equal((await p.sent('play')).length, 1);
      assert.equal((await p.store()).sk_vc_ack, c.ack);
      await p.mock.emit('sk-play', { ok: false, error: 'x', diag: null, dx11: null });
      await p.click('start');
      assert.equal(await p.dialog(), null);
      assert.equal((await p.sent('play')).length, 2);
    } finally {
      await p.close();
    }
  });
}

test('runtime gate passes for "unknown", a failed check and "ok"', async () => {
  for (const answer of [{ value: { status: 'unknown', error: 'sem prefixo' } }, { error: 'x' }, VC_OK]) {
    const p = await openPlay({ answers: { vc_check: answer } });
    try {
      await p.click('start');
      assert.equal(await p.dialog(), null);
      assert.equal((await p.sent('play')).length, 1);
    } finally {
      await p.close();
    }
  }
});

test('a gate that stops clears the note and leaves play idle; closing the dialog is a stop', async () => {
  const p = await openPlay({ answers: { vc_check: { value: VC_ASK[0].vc } } });
  try {
    await p.click('start');
    await p.click('dmg-x');
    assert.equal((await p.sent('play')).length, 0);
    assert.equal((await p.statusBox()).title, 'Game is up to date!');
    assert.equal(await p.disabled('start'), false);
  } finally {
    await p.close();
  }
});

// ---- runtime installation

const VC_FAIL = (reason) =>
  `Microsoft Visual C++ was not installed: ${reason} You can download and install it from the official Microsoft page.`;
const INSTALL_CASES = [
  { code: 'declined', reason: 'administrator permission was declined.', exit: 1602 },
  { code: 'signature', reason: 'the downloaded file is not signed by Microsoft and was not opened.', exit: null },
  { code: 'download', reason: 'the download failed.', exit: null },
  { code: 'still', reason: 'the installer finished, but the component is still missing or old.', exit: 0 },
  { code: 'busy', reason: 'another Windows installation is in progress; wait for it to finish.', exit: 1618 },
  { code: 'run', reason: 'the installer finished with an error.', exit: null },
];

for (const c of INSTALL_CASES) {
  test(`runtime installation fails with "${c.code}": the reason, the details and the official page`, async () => {
    const result = { check: { status: 'missing', files: ['a.dll'] }, code: c.code, error: 'falha <i>x</i>', exit_code: c.exit, ok: false, page: 'https://example.com/vc' };
    const p = await openPlay({ answers: { vc_check: { value: VC_ASK[0].vc }, vc_install: { value: result } } });
    try {
      await p.click('start');
      await p.click('dmg-action');
      assert.deepEqual(await p.sent('vc_install'), [{}]);
      const d = await p.dialog();
      assert.equal(d.title, 'Could not install');
      assert.equal(d.text, VC_FAIL(c.reason));
      assert.equal(d.details, c.exit === null ? 'falha <i>x</i>' : `falha <i>x</i>\nExit code: ${c.exit}`);
      assert.equal(d.action, 'Open official page');
      assert.equal(d.play, 'Play anyway');
      assert.equal((await p.statusBox()).title, 'Game is up to date!', 'the note is cleared');
      await p.click('dmg-action');
      assert.deepEqual(await p.sent('open_url'), [{ url: 'https://example.com/vc' }]);
      assert.equal((await p.sent('play')).length, 0, 'opening the page stops the gate');
      assert.equal(await p.disabled('start'), false);
    } finally {
      await p.close();
    }
  });
}

test('runtime installation refused by the core counts as a failure with its text; play anyway still plays', async () => {
  const p = await openPlay({ answers: { vc_check: { value: VC_ASK[0].vc }, vc_install: { error: 'Ja ha uma operacao em andamento.' } } });
  try {
    await p.click('start');
    await p.click('dmg-action');
    const d = await p.dialog();
    assert.equal(d.text, VC_FAIL('the installer finished with an error.'));
    assert.equal(d.details, 'Ja ha uma operacao em andamento.');
    await p.click('dmg-play');
    assert.equal((await p.sent('play')).length, 1);
  } finally {
    await p.close();
  }
});

test('runtime installation ok from the gate forgets the acknowledgement and plays', async () => {
  const result = { check: { status: 'ok' }, code: 'ok', error: '', exit_code: 0, ok: true, page: 'https://example.com/vc' };
  const p = await openPlay({ answers: { vc_check: { value: VC_ASK[0].vc }, vc_install: { defer: true } } });
  try {
    await p.page.evaluate(() => localStorage.setItem('sk_vc_ack', 'missing|old.dll'));
    await p.click('start');
    await p.click('dmg-action');
    assert.deepEqual(await p.statusBox(), { style: 'work', icon: '\uE895', title: 'Microsoft Visual C++', msg: 'Downloading Microsoft Visual C++ 2015-2022 (x64)...' });
    await p.mock.emit('sk-vc-stage', 'installing');
    assert.equal((await p.statusBox()).msg, 'Installing: confirm the Windows permission prompt and wait for the installer...');
    await p.mock.emit('sk-vc-stage', 'unheard-of');
    assert.equal((await p.statusBox()).msg, 'Installing: confirm the Windows permission prompt and wait for the installer...');
    await p.mock.release('vc_install', { value: result });
    assert.deepEqual(await p.toast(), { text: 'Microsoft Visual C++ installed.', bad: false });
    assert.equal((await p.store()).sk_vc_ack, undefined);
    assert.equal((await p.sent('play')).length, 1);
  } finally {
    await p.close();
  }
});

test('runtime installation that needs a restart: a note and a dialog whose closing stops', async () => {
  const result = { check: { status: 'missing', files: [] }, code: 'restart', error: '', exit_code: 3010, ok: true, page: '' };
  const p = await openPlay({ answers: { vc_check: { value: VC_ASK[0].vc }, vc_install: { value: result } } });
  try {
    await p.click('start');
    await p.click('dmg-action');
    const text = 'Microsoft Visual C++ was installed, but Windows needs a restart to finish. Restart your computer before playing.';
    assert.deepEqual(await p.statusBox(), { style: 'mute', icon: '\uE946', title: 'Restart your computer', msg: text });
    const d = await p.dialog();
    assert.deepEqual([d.title, d.text, d.play], ['Restart your computer', text, null]);
    await p.click('dmg-cancel');
    assert.equal((await p.sent('play')).length, 0);
  } finally {
    await p.close();
  }
});

// ---- play's own outcomes

test('play refused by the core: a bad note and an error toast', async () => {
  const p = await openPlay({ answers: { play: { error: 'Ja ha uma operacao em andamento.' } } });
  try {
    await p.click('start');
    assert.deepEqual(await p.toast(), { text: 'Ja ha uma operacao em andamento.', bad: true });
    assert.deepEqual((await p.statusBox()).msg, 'Ja ha uma operacao em andamento.');
    assert.equal(await p.disabled('start'), false);
  } finally {
    await p.close();
  }
});

test('play below the minimum version stops after the refresh; nothing is asked or started', async () => {
  const p = await openPlay({ answers: { status: status({ below_minimum: true }) } });
  try {
    await p.click('start');
    assert.equal((await p.sent('gpu_check')).length, 0);
    assert.equal((await p.sent('play')).length, 0);
    assert.equal((await p.statusBox()).title, 'Version blocked');
  } finally {
    await p.close();
  }
});

test('play with a failing status check still goes on to the gates', async () => {
  const p = await openPlay({ answers: { status: { error: 'offline' } } });
  try {
    await p.click('start');
    assert.equal((await p.sent('play')).length, 1);
  } finally {
    await p.close();
  }
});

// ---- events of a launch

test('sk-play-stage, a successful sk-play and the game\'s exit', async () => {
  const p = await openPlay();
  try {
    await p.run(2500); // past the refresh that follows start-up
    await p.click('start');
    await p.mock.emit('sk-play-stage', 'starting');
    assert.deepEqual(await p.statusBox(), { style: 'work', icon: '\uE895', title: 'Starting the game...', msg: 'Game started: delivering the launch code...' });
    await p.mock.answer('status', status({}, 777));
    await p.mock.emit('sk-play', { dx11: null, ok: true, pid: 777, retry: false });
    assert.deepEqual(await p.statusBox(), { style: 'ok', icon: '\uE768', title: 'Game running', msg: 'The game is open.' });
    assert.equal(await p.text('start-label'), 'Running');
    assert.equal(await p.disabled('start'), true);
    await p.mock.answer('status', status());
    await p.clearCalls();
    await p.mock.emit('sk-game-exit', { diag: { kind: 'none', suggest_repair: false }, dx11: null, exit_code: 0, seconds: 600.5 });
    assert.deepEqual(await p.statusBox(), { style: 'mute', icon: '\uE946', title: 'Notice', msg: 'The game was closed.' });
    assert.equal(await p.text('start-label'), 'Play');
    assert.equal(await p.dialog(), null);
    assert.equal((await p.sent('self_update')).length, 0);
    await p.run(1500);
    assert.equal((await p.sent('self_update')).length, 1, 'a refresh 1.5 s after the exit');
  } finally {
    await p.close();
  }
});

// The window comes back when the game exits: the launcher shows it just before the exit event, and
// its focus and visibility events land before or after that event and its status answer. The exit
// note is what the player reads until the refresh 1.5 s after the exit.
for (const pending of [false, true]) {
  test(`the exit note stays while the window comes back (${pending ? 'status call pending' : 'note shown'})`, async () => {
    const p = await openPlay();
    try {
      await p.run(2500); // past the refresh that follows start-up
      await p.click('start');
      await p.mock.answer('status', status({}, 777));
      await p.mock.emit('sk-play', { dx11: null, ok: true, pid: 777, retry: false });
      const windowBack = () => p.page.evaluate(() => {
        window.dispatchEvent(new Event('focus'));
        document.dispatchEvent(new Event('visibilitychange'));
      });
      await windowBack(); // the game still runs as far as the page knows
      await p.mock.answer('status', pending ? { defer: true } : status());
      await p.clearCalls();
      await p.mock.emit('sk-game-exit', { diag: { kind: 'none', suggest_repair: false }, dx11: null, exit_code: 0, seconds: 600.5 });
      const closed = { style: 'mute', icon: '\uE946', title: 'Notice', msg: 'The game was closed.' };
      assert.deepEqual(await p.statusBox(), closed, 'the note from the first moment');
      await windowBack();
      if (pending) {
        await p.mock.answer('status', status());
        await p.mock.release('status', status());
      }
      assert.deepEqual(await p.statusBox(), closed);
      assert.equal((await p.sent('status')).length, 1, "only the exit's own status call");
      await p.run(1400);
      await windowBack();
      assert.deepEqual(await p.statusBox(), closed);
      assert.equal((await p.sent('status')).length, 1);
      await p.run(100);
      assert.equal((await p.sent('status')).length, 2, 'the refresh 1.5 s after the exit');
      assert.deepEqual(await p.statusBox(), { style: 'ok', icon: '\uE73E', title: 'Game is up to date!', msg: 'Ready to play. Version 1.2.0.' });
    } finally {
      await p.close();
    }
  });
}

test('a DX11 retry: busy again with a note and a toast, then the note stays on the retried game', async () => {
  const p = await openPlay();
  try {
    await p.click('start');
    await p.mock.emit('sk-play', { dx11: null, ok: true, pid: 1, retry: false });
    await p.mock.emit('sk-dx11-retry', { exit_code: 3, handoff: true });
    const note = 'The game was started in DirectX 11 compatibility mode.';
    assert.deepEqual(await p.statusBox(), { style: 'work', icon: '\uE895', title: 'Starting the game...', msg: note });
    assert.deepEqual(await p.toast(), { text: note, bad: false });
    assert.equal(await p.text('start-label'), 'Play');
    assert.equal(await p.disabled('start'), true);
    await p.mock.emit('sk-play', { dx11: 'retry', ok: true, pid: 2, retry: true });
    assert.deepEqual(await p.statusBox(), { style: 'mute', icon: '\uE946', title: 'Notice', msg: note });
    assert.equal(await p.text('start-label'), 'Running');
  } finally {
    await p.close();
  }
});

test('a failed sk-play without a diagnosis: error toast and a bad note that survives the refresh', async () => {
  const p = await openPlay();
  try {
    await p.click('start');
    await p.mock.emit('sk-play', { diag: null, dx11: null, error: 'o jogo <b>não</b> abriu', ok: false });
    assert.deepEqual(await p.toast(), { text: 'o jogo <b>não</b> abriu', bad: true });
    assert.deepEqual((await p.statusBox()).msg, 'o jogo <b>não</b> abriu');
    assert.equal((await p.statusBox()).style, 'bad');
    assert.equal(await p.disabled('start'), false);
  } finally {
    await p.close();
  }
});

test('a failed sk-play with a diagnosis shows the diagnosis and no toast', async () => {
  const p = await openPlay();
  try {
    await p.click('start');
    await p.mock.emit('sk-play', { diag: { kind: 'pipe_failed', exit_code: 1, seconds: 2, handoff: false, failures: 1, suggest_repair: false, last_stage: '', gpu: '', adapter: '', vc: null }, dx11: null, error: 'falhou', ok: false });
    assert.equal((await p.dialog()).title, 'The game could not talk to the launcher');
    assert.equal(await p.toast(), null);
    assert.equal((await p.statusBox()).msg, 'falhou');
  } finally {
    await p.close();
  }
});

const EXIT_DIALOGS = [
  { name: 'code 86', exit: { exit_code: 86, seconds: 100 }, dialog: true },
  { name: 'code 3 after 19.9 s', exit: { exit_code: 3, seconds: 19.9 }, dialog: true },
  { name: 'code 3 after 20 s', exit: { exit_code: 3, seconds: 20 }, dialog: false },
  { name: 'code 0', exit: { exit_code: 0, seconds: 5 }, dialog: false },
  { name: 'unknown code', exit: { exit_code: null, seconds: 5 }, dialog: false },
];

for (const c of EXIT_DIALOGS) {
  test(`game exit without a diagnosis, ${c.name}: damaged-files dialog ${c.dialog ? 'shown' : 'not shown'}`, async () => {
    const p = await openPlay();
    try {
      await p.mock.emit('sk-game-exit', { diag: { kind: 'none', suggest_repair: false }, dx11: null, ...c.exit });
      const d = await p.dialog();
      if (!c.dialog) assert.equal(d, null);
      else {
        assert.equal(d.title, 'Game files damaged');
        assert.equal(d.text, 'The game closed because it found modified or damaged files. Check and repair the installation to download again only what is wrong.');
        assert.equal(d.repair, true);
        await p.click('dmg-repair');
        assert.deepEqual(await p.sent('start_update'), [{ deep: true }]);
      }
    } finally {
      await p.close();
    }
  });
}

// ---- exit diagnoses

const BASE_DIAG = { adapter: '', exit_code: 1, failures: 1, gpu: '', handoff: false, kind: 'none', last_stage: '', seconds: 4.25, suggest_repair: false, vc: null };
const DIAG_CASES = [
  { name: 'none', diag: {}, dialog: null },
  {
    name: 'none with a repair suggested',
    diag: { suggest_repair: true, failures: 3 },
    dialog: { title: 'Something went wrong', text: 'The game failed to start 3 times in a row. Checking and repairing the installation may fix it.', req: null, repair: true },
  },
  {
    name: 'gpu_unsupported with an adapter',
    diag: { kind: 'gpu_unsupported', adapter: 'GPU Z' },
    dialog: { title: 'Graphics card not supported', text: 'Your graphics card (GPU Z) is not supported: the game needs a DirectX 11 card (feature level 11_0, Shader Model 5).', req: GPU_REQ, repair: false },
  },
  {
    name: 'gpu_unsupported without an adapter',
    diag: { kind: 'gpu_unsupported' },
    dialog: { title: 'Graphics card not supported', text: 'No supported graphics card was found (the graphics driver may not be installed): the game needs a DirectX 11 card (feature level 11_0, Shader Model 5).', req: GPU_REQ, repair: false },
  },
  {
    name: 'gpu_driver with an adapter',
    diag: { kind: 'gpu_driver', adapter: 'GPU Z' },
    dialog: { title: 'Graphics card problem', text: 'The game closed while starting the graphics card (GPU Z). If a message about the graphics card/DirectX appeared, update your graphics driver and try again.', req: GPU_REQ, repair: false },
  },
  {
    name: 'gpu_driver without an adapter',
    diag: { kind: 'gpu_driver' },
    dialog: { title: 'Graphics card problem', text: 'The game closed while starting the graphics card. If a message about the graphics card/DirectX appeared, update your graphics driver and try again.', req: GPU_REQ, repair: false },
  },
  {
    name: 'pipe_failed',
    diag: { kind: 'pipe_failed' },
    dialog: { title: 'The game could not talk to the launcher', text: 'The game could not open the launcher\'s local channel. Check that your antivirus did not block the game and try again.', req: null, repair: false },
  },
  {
    name: 'damaged after the hand-off with code 86',
    diag: { kind: 'damaged', handoff: true, exit_code: 86, suggest_repair: true, failures: 2 },
    dialog: { title: 'Game files damaged', text: 'The game closed because it found modified or damaged files. Check and repair the installation to download again only what is wrong.', req: null, repair: true },
  },
  {
    name: 'damaged before the hand-off',
    diag: { kind: 'damaged', handoff: false, exit_code: 86 },
    dialog: { title: 'Game files damaged', text: 'The game closed with an error right after starting (code 86). Some files may be damaged: check and repair the installation.', req: null, repair: true },
  },
  {
    name: 'init_closed with a repair suggested',
    diag: { kind: 'init_closed', suggest_repair: true, failures: 2 },
    dialog: {
      title: 'The game closed while starting',
      text: 'The game closed during startup — if a message about the graphics card/DirectX appeared, update your graphics driver; if you closed the window, wait for the first load (it can take up to 2 minutes).\n\nThe game failed to start 2 times in a row. Checking and repairing the installation may fix it.',
      req: null, repair: true,
    },
  },
  {
    name: 'a kind of its own',
    diag: { kind: 'mystery' },
    dialog: { title: 'Something went wrong', text: '', req: null, repair: false },
  },
];

for (const c of DIAG_CASES) {
  test(`exit diagnosis: ${c.name}`, async () => {
    const p = await openPlay();
    try {
      await p.mock.emit('sk-game-exit', { diag: { ...BASE_DIAG, ...c.diag }, dx11: null, exit_code: 1, seconds: 30 });
      const d = await p.dialog();
      if (c.dialog === null) assert.equal(d, null);
      else assert.deepEqual({ title: d.title, text: d.text, req: d.req, repair: d.repair }, c.dialog);
      await p.assertClean();
    } finally {
      await p.close();
    }
  });
}

test('exit diagnosis details, one item a line', async () => {
  const cases = [
    [{ last_stage: 'rhi', gpu: 'launcher: adapter="X" fl=11_0 vram=2048MB', exit_code: 3, seconds: 4.25, handoff: true, failures: 2 },
      'Last stage: rhi\nGraphics: launcher: adapter="X" fl=11_0 vram=2048MB\nExit code: 3\nTime open: 4.3 s\nLaunch code delivered: yes\nFailures in a row: 2'],
    [{ last_stage: '', gpu: '', exit_code: null, seconds: 12.6, handoff: false, failures: 0 },
      'Last stage: (none)\nGraphics: -\nExit code: ?\nTime open: 13 s\nLaunch code delivered: no\nFailures in a row: 0'],
  ];
  for (const [diag, want] of cases) {
    const p = await openPlay();
    try {
      await p.mock.emit('sk-game-exit', { diag: { ...BASE_DIAG, kind: 'pipe_failed', ...diag }, dx11: null, exit_code: 1, seconds: 1 });
      assert.equal((await p.dialog()).details, want);
    } finally {
      await p.close();
    }
  }
});

test('exit diagnosis of the runtime: its dialog with the exit prefix, install offered, no play button', async () => {
  const p = await openPlay({ answers: { vc_install: { value: { check: { status: 'ok' }, code: 'ok', error: '', exit_code: 0, ok: true, page: '' } } } });
  try {
    await p.page.evaluate(() => localStorage.setItem('sk_vc_ack', 'missing|vcruntime140.dll'));
    await p.mock.emit('sk-game-exit', {
      diag: { ...BASE_DIAG, kind: 'vc_runtime', exit_code: -1073741515, vc: { status: 'missing', files: ['vcruntime140.dll'] } },
      dx11: null, exit_code: -1073741515, seconds: 1,
    });
    const d = await p.dialog();
    assert.equal(d.title, 'A Windows component is missing');
    assert.equal(d.text, `The game closed right after starting (code -1073741515).\n\n${VC_MISSING}`);
    assert.match(d.details, /^Microsoft Visual C\+\+ 2015-2022 \(x64\): Missing files: vcruntime140\.dll\nLast stage: /);
    assert.equal(d.play, null);
    assert.equal(d.action, 'Install now');
    assert.equal((await p.store()).sk_vc_ack, undefined, 'the earlier acknowledgement is forgotten');
    await p.click('dmg-action');
    assert.deepEqual(await p.statusBox(), { style: 'mute', icon: '\uE946', title: 'Notice', msg: 'Microsoft Visual C++ installed: click PLAY.' });
    assert.equal((await p.sent('play')).length, 0);
  } finally {
    await p.close();
  }
});

test('opening a message while a gate waits cancels the gate', async () => {
  const p = await openPlay({ answers: { vc_check: { value: VC_ASK[0].vc } } });
  try {
    await p.click('start');
    await p.mock.emit('sk-close-warn', {});
    assert.equal((await p.dialog()).title, 'The game is still starting');
    assert.equal(await p.disabled('start'), false, 'the play flow has stopped');
    await p.click('dmg-cancel');
    assert.equal((await p.sent('play')).length, 0);
  } finally {
    await p.close();
  }
});

// ---- close warning and self-update

test('close warning: send to tray, close anyway, or cancel; a successful launch hides it', async () => {
  const actions = [
    ['dmg-action', 'win_tray'],
    ['dmg-play', 'win_exit'],
    ['dmg-cancel', null],
  ];
  for (const [button, cmd] of actions) {
    const p = await openPlay();
    try {
      await p.mock.emit('sk-close-warn', {});
      const d = await p.dialog();
      assert.deepEqual([d.title, d.action, d.play], ['The game is still starting', 'Send to tray', 'Close anyway']);
      assert.match(d.text, /^The launcher hands the game its start code .*\n\nKeep the launcher in the tray/s);
      await p.click(button);
      assert.equal(await p.dialog(), null);
      for (const c of ['win_tray', 'win_exit']) assert.equal((await p.sent(c)).length, c === cmd ? 1 : 0, `${button} ${c}`);
    } finally {
      await p.close();
    }
  }
  const p = await openPlay();
  try {
    await p.click('start');
    await p.mock.emit('sk-close-warn', {});
    await p.mock.emit('sk-play', { dx11: null, ok: true, pid: 5, retry: false });
    assert.equal(await p.dialog(), null);
    assert.equal((await p.sent('win_tray')).length + (await p.sent('win_exit')).length, 0);
  } finally {
    await p.close();
  }
});

test('self-update: a work note and a toast while downloading; each distinct error toasts once', async () => {
  const p = await openPlay();
  try {
    await p.mock.emit('sk-self-update', { stage: 'downloading', version: '1.0.7' });
    const text = 'Updating the launcher to version 1.0.7: it restarts by itself right after.';
    assert.deepEqual(await p.statusBox(), { style: 'work', icon: '\uE895', title: 'Updating the launcher', msg: text });
    assert.deepEqual(await p.toast(), { text, bad: false });
    await p.mock.emit('sk-self-update', { stage: 'error', error: 'assinatura invalida' });
    assert.deepEqual(await p.toast(), { text: 'Could not update the launcher: assinatura invalida', bad: true });
    await p.run(8000);
    await p.mock.emit('sk-self-update', { stage: 'error', error: 'assinatura invalida' });
    assert.equal(await p.toast(), null);
    await p.mock.emit('sk-self-update', { stage: 'error', error: 'outro erro' });
    assert.deepEqual(await p.toast(), { text: 'Could not update the launcher: outro erro', bad: true });
  } finally {
    await p.close();
  }
});

test('self-update on the sign-in view shows in the sign-in notification', async () => {
  const p = await openPlay({ session: null });
  try {
    await p.mock.emit('sk-self-update', { stage: 'downloading', version: '1.0.7' });
    assert.equal(await p.text('login-error'), 'Updating the launcher to version 1.0.7: it restarts by itself right after.');
    assert.ok((await p.classes('login-error')).includes('info'));
  } finally {
    await p.close();
  }
});

test('events with payloads of the wrong shape change nothing and break nothing', async () => {
  const p = await openPlay();
  try {
    for (const name of ['sk-play', 'sk-game-exit', 'sk-progress', 'sk-update-done', 'sk-move-progress', 'sk-move-done', 'sk-self-update', 'sk-web-login', 'sk-dx11-retry', 'sk-vc-stage', 'sk-close-warn', 'sk-play-stage']) {
      for (const payload of [null, 5, 'x', [1]]) await p.mock.emit(name, payload);
    }
    await p.page.evaluate(() => document.getElementById('damaged').hidden = true);
    await p.assertClean();
  } finally {
    await p.close();
  }
});

// ---- Enter in a message

const dialogShown = (p) => p.page.waitForFunction(() => !document.getElementById('damaged').hidden);
// Starts the game as the player does, with the mouse (the main button keeps
// the focus), up to the message the launch leaves open.
async function clickStart(p) {
  await p.page.click('#start');
  await dialogShown(p);
}

// Each message, and what its yellow button sends.
const ENTER_CASES = [
  { name: 'the graphics warning', answers: { gpu_check: { value: GPU_ASK[0].report } }, open: clickStart, took: { play: 1 }, ack: ['sk_gpu_ack', GPU_ASK[0].ack] },
  { name: 'the low video memory warning', answers: { gpu_check: { value: GPU_ASK[2].report } }, open: clickStart, took: { play: 1 }, ack: ['sk_gpu_ack', GPU_ASK[2].ack] },
  { name: 'the runtime warning', answers: { vc_check: { value: VC_ASK[0].vc } }, open: clickStart, took: { play: 1, vc_install: 0 }, ack: ['sk_vc_ack', VC_ASK[0].ack] },
  { name: 'the close warning', open: (p) => p.mock.emit('sk-close-warn', {}), took: { win_tray: 1, win_exit: 0 } },
];

async function counts(p, took) {
  const out = {};
  for (const cmd of Object.keys(took)) out[cmd] = (await p.sent(cmd)).length;
  return out;
}
const since = (before, after) => Object.fromEntries(Object.entries(after).map(([k, n]) => [k, n - before[k]]));
const none = (took) => Object.fromEntries(Object.keys(took).map((k) => [k, 0]));

for (const c of ENTER_CASES) {
  test(`Enter in ${c.name}: its yellow button, as a click; on another of its buttons, that button`, async () => {
    const p = await openPlay({ answers: c.answers || {} });
    try {
      await c.open(p);
      let before = await counts(p, c.took);
      await p.page.focus('#dmg-cancel');
      await p.page.keyboard.press('Enter');
      assert.equal(await p.dialog(), null, 'the focused Cancel closed the message');
      assert.deepEqual(since(before, await counts(p, c.took)), none(c.took));

      await c.open(p);
      before = await counts(p, c.took);
      await p.page.keyboard.press('Enter');
      assert.equal(await p.dialog(), null, 'the message is taken');
      assert.deepEqual(since(before, await counts(p, c.took)), c.took);
      if (c.ack) assert.equal((await p.store())[c.ack[0]], c.ack[1]);
      await p.assertClean();
    } finally {
      await p.close();
    }
  });
}

// The focus a message's own button had does not outlive the message: a message
// that opens before the engine moves the focus off the hidden button takes
// Enter on its yellow button, not on that button.
test('Enter in a message opened as the last one closed from its focused Cancel: its yellow button', async () => {
  const p = await openPlay();
  try {
    const took = { win_tray: 1, win_exit: 0 };
    await p.mock.emit('sk-close-warn', {});
    await p.page.focus('#dmg-cancel');
    const before = await counts(p, took);
    // Closed and opened again in one turn of the page.
    await p.page.evaluate(() => {
      document.getElementById('dmg-cancel').click();
      window.__SK__._emit('sk-close-warn', {});
    });
    await p.page.keyboard.press('Enter');
    assert.equal(await p.dialog(), null, 'the message is taken');
    assert.deepEqual(since(before, await counts(p, took)), took);
  } finally {
    await p.close();
  }
});

test('Enter in a message without a yellow button presses nothing, behind the dialog neither', async () => {
  const p = await openPlay();
  try {
    // The settings opened and closed with the mouse and Escape: the gear keeps the focus.
    await p.page.click('#gear-top');
    await p.page.keyboard.press('Escape');
    assert.equal(await p.page.evaluate(() => document.activeElement.id), 'gear-top');
    await p.mock.emit('sk-game-exit', { diag: { kind: 'none', suggest_repair: false }, dx11: null, exit_code: 86, seconds: 100 });
    await dialogShown(p);
    await p.clearCalls();
    await p.page.keyboard.press('Enter');
    assert.equal((await p.dialog()).title, 'Game files damaged');
    assert.equal(await p.hidden('settings'), true);
    assert.deepEqual(await p.mock.calls(), []);
  } finally {
    await p.close();
  }
});

test('a held Enter takes one message, not the next one that opens under it', async () => {
  const p = await openPlay({ answers: { gpu_check: { value: GPU_ASK[0].report }, vc_check: { value: VC_ASK[0].vc } } });
  try {
    await clickStart(p);
    assert.equal((await p.dialog()).title, 'Graphics card not supported');
    await p.page.keyboard.down('Enter');
    await p.page.waitForFunction(() => document.getElementById('dmg-title').textContent === 'A Windows component is missing');
    await p.page.keyboard.down('Enter'); // the key repeats
    await p.page.keyboard.up('Enter');
    assert.equal((await p.dialog()).title, 'A Windows component is missing');
    assert.equal((await p.sent('play')).length, 0);
    await p.page.keyboard.press('Enter');
    assert.equal(await p.dialog(), null);
    assert.equal((await p.sent('play')).length, 1);
  } finally {
    await p.close();
  }
});

// ---- test hooks

test('the auto hooks run on entering the main view', async () => {
  const hooks = [
    ['update', async (p) => assert.deepEqual(await p.sent('start_update'), [{ deep: false }])],
    ['settings', async (p) => assert.equal(await p.hidden('settings'), false)],
    ['bell', async (p) => {
      assert.equal(await p.hidden('bell-menu'), true);
      await p.run(800);
      assert.equal(await p.hidden('bell-menu'), false);
    }],
    ['menu', async (p) => {
      await p.run(800);
      assert.equal(await p.hidden('start-menu'), false);
    }],
    ['install', async (p) => {
      await p.run(800);
      assert.equal((await p.sent('play')).length, 1);
    }],
    ['vc', async (p) => {
      await p.run(800);
      assert.equal((await p.sent('vc_check')).length, 1);
    }],
    ['other', async (p) => {
      await p.run(1000);
      assert.equal((await p.sent('play')).length + (await p.sent('start_update')).length, 0);
    }],
  ];
  for (const [auto, check] of hooks) {
    const p = await openPlay({ cfg: { auto } });
    try {
      await check(p);
    } finally {
      await p.close();
    }
  }
});

test('the "vc" hook without a session shows the main view and runs the runtime gate', async () => {
  const p = await openPlay({ session: null, cfg: { auto: 'vc' }, answers: { vc_check: { value: VC_ASK[0].vc } } });
  try {
    assert.equal(await p.hidden('main'), false);
    assert.equal(await p.hidden('login'), true);
    await p.run(800);
    assert.equal((await p.dialog()).title, 'A Windows component is missing');
  } finally {
    await p.close();
  }
});

// ---- toasts and dialogs

test('a toast under an opened dialog waits: the first install\'s toast waits behind the graphics warning, then shows its whole time', async () => {
  const unsupported = { value: { verdict: 'unsupported', adapter: 'GPU Z', adapters: ADAPTERS } };
  const p = await openPlay({ answers: { status: status({ installed: null, available: '1.3.0', needs_update: true, download_bytes: 5 }), gpu_check: unsupported } });
  try {
    await p.click('start');
    assert.deepEqual(await p.sent('start_update'), [{ deep: false }]);
    await p.mock.answer('status', status({ installed: '1.3.0', available: '1.3.0' }));
    await p.mock.emit('sk-update-done', { deep: false, ok: true, report: { downloaded: 1, downloaded_bytes: 1048576, version: '1.3.0' } });
    await p.page.waitForFunction(() => !document.getElementById('damaged').hidden);
    assert.equal((await p.dialog()).req, GPU_REQ);
    assert.equal(await p.toast(), null, 'the toast does not cover the warning');
    await p.run(8000);
    assert.equal(await p.toast(), null, 'it waits, however long the dialog stays');
    await p.click('dmg-cancel');
    const text = 'Update finished: 1.3.0 · 1 file(s) downloaded (1.0 MB)';
    assert.deepEqual(await p.toast(), { text, bad: false });
    await p.run(3400);
    assert.deepEqual(await p.toast(), { text, bad: false }, 'shown for its whole time after the dialog');
    await p.run(200);
    assert.equal(await p.toast(), null);
  } finally {
    await p.close();
  }
});
