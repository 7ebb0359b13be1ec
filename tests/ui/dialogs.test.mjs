// The game folder dialog (install, change and move) and the settings dialog.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { suite, open, status, config } from './kit.mjs';

const ctx = suite();
const GB = 1073741824;
const MB = 1048576;
const NOT_INSTALLED = status({ installed: null, available: '1.3.0', needs_update: true, download_bytes: 2 * MB });

function reply({ mode = 'install', check = {}, ...rest } = {}) {
  return {
    check: {
      input: '/games', final_path: '/games/Skelmont', appended: false, free_bytes: 10 * GB, needed_bytes: 2 * MB,
      existing_version: null, error: null, error_code: null, ...check,
    },
    mode, install_bytes: 3 * GB, download_bytes: 2 * MB, move_bytes: 0, same_volume: true, current_version: null, ...rest,
  };
}

async function openDialogs(opts = {}) {
  const p = await open(ctx, opts);
  p.inst = () => p.page.evaluate(() => {
    const $ = (id) => document.getElementById(id);
    const note = $('inst-note');
    return {
      title: $('inst-title').textContent,
      lead: $('inst-lead').textContent,
      ok: $('inst-ok').textContent,
      okOn: !$('inst-ok').disabled,
      existing: $('inst-existing').hidden ? null : !$('inst-existing').disabled,
      note: [['ok', 'bad', 'work', 'info'].find((c) => note.classList.contains(c)), note.querySelector('.ico').textContent, $('inst-note-text').textContent],
      final: $('inst-final').textContent,
      needLabel: $('inst-need-label').textContent,
      need: $('inst-need').textContent,
      sub: $('inst-need-sub').textContent,
      freeLabel: $('inst-free-label').textContent,
      free: $('inst-free').textContent,
      short: $('inst-meter').classList.contains('short') && $('inst-need').closest('.space').classList.contains('short'),
      meter: $('inst-meter').querySelector('.bar').style.width,
    };
  });
  p.T = (key) => p.page.evaluate((k) => TEXTS.en[k], key);
  return p;
}

// Opens the folder dialog for a first install through the play button.
async function installDialog(answer) {
  const p = await openDialogs({ cfg: { install_dir_chosen: false, install_dir: '/home/player/Jogos/Skelmont' }, answers: { status: NOT_INSTALLED, install_check: answer } });
  await p.click('start');
  return p;
}

// Opens the folder dialog for a change through the settings dialog.
async function changeDialog(answer, st = status()) {
  const p = await openDialogs({ cfg: { install_dir: '/old/Skelmont' }, answers: { status: st, install_check: answer } });
  await p.click('gear');
  await p.click('set-change');
  return p;
}

test('play without a chosen folder opens the install dialog and checks the configured folder at once', async () => {
  const p = await installDialog({ defer: true });
  try {
    assert.equal(await p.hidden('install'), false);
    assert.equal((await p.sent('start_update')).length, 0);
    assert.equal(await p.value('inst-path'), '/home/player/Jogos/Skelmont');
    assert.deepEqual(await p.sent('install_check'), [{ path: '/home/player/Jogos/Skelmont', purpose: 'install' }]);
    const d = await p.inst();
    assert.deepEqual([d.title, d.ok, d.okOn, d.existing, d.note, d.need, d.free, d.final],
      ['Install Skelmont', 'Install', false, null, ['work', '\uE895', 'Checking the folder...'], '—', '—', '—']);
    await p.assertClean();
  } finally {
    await p.close();
  }
});

const FACES = [
  {
    name: 'install: a folder ready',
    answer: reply(),
    want: { note: ['ok', '\uE73E', 'Folder ready to receive the game.'], okOn: true, existing: null, need: '2.0 MB', free: '10.00 GB', sub: 'Game 3.00 GB · Download 2.0 MB', final: '/games/Skelmont', freeLabel: 'Free space', needLabel: 'Space needed', short: false },
  },
  {
    name: 'install: a subfolder appended',
    answer: reply({ check: { appended: true } }),
    want: { note: ['info', '\uE946', 'The game goes in its own subfolder ("Skelmont") inside the chosen folder.'], okOn: true },
  },
  {
    name: 'install: a game found that needs files',
    answer: reply({ check: { existing_version: '1.2.0', free_bytes: 8 * MB } }),
    want: { note: ['ok', '\uE73E', 'Installation found (version 1.2.0) — we will check it and download only what is missing.'], okOn: true, meter: '25%' },
  },
  {
    name: 'install: a game found complete',
    answer: reply({ check: { existing_version: '1.3.0', needed_bytes: 0 } }),
    want: { note: ['ok', '\uE73E', 'Installation found (version 1.3.0): nothing to download.'], okOn: true, need: '0' },
  },
  {
    name: 'install: a folder refused',
    answer: reply({ check: { error: 'nao foi possivel gravar', error_code: 'not_writable', final_path: '/ro/Skelmont' } }),
    want: { note: ['bad', '\uE7BA', 'Could not write in this folder. Choose another one.'], okOn: false, need: '—', free: '—', sub: '', final: '/ro/Skelmont', meter: '0%' },
  },
  {
    name: 'install: not enough space keeps the figures',
    answer: reply({ check: { error: 'espaco', error_code: 'no_space', free_bytes: MB, needed_bytes: 3 * MB } }),
    want: { note: ['bad', '\uE7BA', 'Not enough space: it needs 3.0 MB and there are 1.0 MB free on . Free up space or choose another drive.'], okOn: false, need: '3.0 MB', free: '1.0 MB', short: true, meter: '100%' },
  },
  {
    name: 'install: a drive letter names the free space',
    answer: reply({ check: { final_path: 'D:\\Games\\Skelmont', error: 'x', error_code: 'no_space', free_bytes: null } }),
    want: { freeLabel: 'Free on D:', free: '—', note: ['bad', '\uE7BA', 'Not enough space: it needs 2.0 MB and there are 1 KB free on D:. Free up space or choose another drive.'] },
  },
  {
    name: 'install: a refusal code without a text of its own shows the core\'s text',
    answer: reply({ check: { error: 'motivo <b>novo</b>', error_code: 'brand_new' } }),
    want: { note: ['bad', '\uE7BA', 'motivo <b>novo</b>'], okOn: false },
  },
  {
    name: 'install: a check refused by the core',
    answer: { error: 'Aguarde a operacao em andamento terminar.' },
    want: { note: ['bad', '\uE7BA', 'Aguarde a operacao em andamento terminar.'], okOn: false, existing: null, final: '—', need: '—' },
  },
];

// The folder dialog refuses a system folder (such as /usr/local/games) in the
// player's language, whatever the core's own text.
// Each row: the language, the refusal, and the folders it names.
const SYSTEM_DIR = [
  ['pt-BR', 'O Linux só deixa o administrador (root) gravar nessa pasta (pastas do sistema, como /usr ou /opt). Escolha outra na sua pasta pessoal, por exemplo ~/Jogos.', ['/usr', '/opt', '~/Jogos']],
  ['en', 'Linux only lets the administrator (root) write in this folder (system folders such as /usr or /opt). Choose another one in your home folder, e.g. ~/Games.', ['/usr', '/opt', '~/Games']],
  ['es', 'Linux solo permite al administrador (root) escribir en esta carpeta (carpetas del sistema, como /usr y /opt). Elige otra en tu carpeta personal, p. ej. ~/Juegos.', ['/usr', '/opt', '~/Juegos']],
  ['ru', 'Linux разрешает запись в эту папку только администратору (root): это системная папка, такая как /usr или /opt. Выберите другую в домашней папке, например ~/Игры.', ['/usr', '/opt', '~/Игры']],
];

async function systemDirDialog(language) {
  const answer = reply({ check: { input: '/usr/local/games', final_path: '/usr/local/games/Skelmont', appended: true,
    error: 'O Linux so deixa administradores gravarem em /usr. Escolha outra pasta (ex.: /home/player/Jogos/Skelmont).', error_code: 'system_dir' } });
  const p = await openDialogs({ cfg: { language, install_dir_chosen: false }, answers: { status: NOT_INSTALLED, install_check: { value: answer } } });
  await p.click('start');
  return p;
}

for (const [language, text] of SYSTEM_DIR) {
  test(`folder dialog: a system folder is refused in Linux words (${language})`, async () => {
    const p = await systemDirDialog(language);
    try {
      const d = await p.inst();
      assert.deepEqual([d.note, d.okOn], [['bad', '\uE7BA', text], false]);
      await p.assertClean();
    } finally {
      await p.close();
    }
  });
}

// A folder the refusal names is read as one word: at every width of the note
// (one pixel at a time, so the end of a line falls on each character of the
// folders in turn) no folder is split over two lines, while the sentence
// itself still wraps. The engine would otherwise break after the slash of
// "~/" before a Cyrillic name.
for (const [language, text, folders] of SYSTEM_DIR) {
  test(`folder dialog: no folder in the system-folder refusal breaks over two lines (${language})`, async () => {
    const p = await systemDirDialog(language);
    try {
      const widths = await p.page.evaluate((names) => {
        const note = document.getElementById('inst-note');
        const box = document.getElementById('inst-note-text');
        // The characters of `s` (its first occurrence) as a range over the text nodes they lie in.
        const rangeOf = (s) => {
          const nodes = [];
          const walk = document.createTreeWalker(box, NodeFilter.SHOW_TEXT);
          while (walk.nextNode()) nodes.push(walk.currentNode);
          const whole = nodes.map((n) => n.data).join('');
          const at = (i, end) => {
            for (const n of nodes) {
              if (i < n.length || (end && i === n.length)) return [n, i];
              i -= n.length;
            }
            return null;
          };
          const from = whole.indexOf(s);
          const r = document.createRange();
          r.setStart(...at(from, false));
          r.setEnd(...at(from + s.length, true));
          return r;
        };
        const out = [];
        for (let w = 160; w <= 700; w++) {
          note.style.width = `${w}px`;
          const line = parseFloat(getComputedStyle(box).lineHeight);
          const left = box.getBoundingClientRect().left;
          const row = { w, lines: Math.round(box.getBoundingClientRect().height / line), split: [], leading: [] };
          for (const s of names) {
            const rects = [...rangeOf(s).getClientRects()].filter((r) => r.width > 0);
            const tops = rects.map((r) => r.top);
            if (Math.max(...tops) - Math.min(...tops) > line / 2) row.split.push(s);
            if (Math.abs(rects[0].left - left) < 1) row.leading.push(s);
          }
          out.push(row);
        }
        return out;
      }, folders);
      assert.equal(await p.text('inst-note-text'), text);
      const home = folders.at(-1);
      assert.deepEqual(widths.filter((r) => r.split.length > 0).map((r) => `${r.w}px: ${r.split.join(' ')}`), []);
      assert.deepEqual(widths.filter((r) => r.lines < 2).map((r) => r.w), [], 'the sentence wraps');
      assert.ok(widths.some((r) => r.leading.includes(home)), `some width puts the line break right before ${home}`);
      await p.assertClean();
    } finally {
      await p.close();
    }
  });
}

for (const c of FACES) {
  test(`folder dialog: ${c.name}`, async () => {
    const p = await installDialog(c.answer.error ? c.answer : { value: c.answer });
    try {
      const d = await p.inst();
      const picked = Object.fromEntries(Object.keys(c.want).map((k) => [k, d[k]]));
      assert.deepEqual(picked, c.want);
      await p.assertClean();
    } finally {
      await p.close();
    }
  });
}

const MOVE_FACES = [
  {
    name: 'change with nothing installed saves the folder',
    st: status({ installed: null }),
    answer: reply({ mode: 'install' }),
    want: { title: 'Change game folder', ok: 'Save', okOn: true, existing: null, lead: 'Choose the folder where the game will live.' },
  },
  {
    name: 'move on the same drive',
    answer: reply({ mode: 'move', move_bytes: 5 * GB, same_volume: true }),
    want: {
      title: 'Change game folder', ok: 'Move files', okOn: true, existing: false, needLabel: 'Space needed in the new folder', sub: '',
      lead: 'The game is in /old/Skelmont. Choose the new folder: the files will be moved there.',
      note: ['info', '\uE946', 'Same drive: moving is instant, nothing is copied.'],
    },
  },
  {
    name: 'move to another drive, into a subfolder',
    answer: reply({ mode: 'move', move_bytes: 5 * GB, same_volume: false, check: { appended: true } }),
    want: { okOn: true, note: ['info', '\uE946', 'Another drive: the files (5.00 GB) are copied and the old folder is only deleted after the copy is complete. The game goes in its own subfolder ("Skelmont") inside the chosen folder.'] },
  },
  {
    name: 'move onto a folder that holds the game',
    answer: reply({ mode: 'move', check: { existing_version: '1.2.0' } }),
    want: { okOn: false, existing: true, note: ['ok', '\uE73E', 'This folder already has the game (version 1.2.0). Click "Use existing folder" to start using it — nothing is moved.'] },
  },
  {
    name: 'move onto the same folder',
    answer: reply({ mode: 'move', check: { error: 'mesma pasta', error_code: 'same' } }),
    want: { okOn: false, existing: false, note: ['info', '\uE946', 'Choose the new game folder.'] },
  },
  {
    name: 'move onto a full drive that holds the game',
    answer: reply({ mode: 'move', check: { error: 'x', error_code: 'no_space', existing_version: '1.2.0', free_bytes: 0 } }),
    want: { okOn: false, existing: true, short: true, meter: '0%' },
  },
  {
    name: 'move onto a full drive without the game',
    answer: reply({ mode: 'move', check: { error: 'x', error_code: 'no_space', free_bytes: 0 } }),
    want: { okOn: false, existing: false },
  },
];

for (const c of MOVE_FACES) {
  test(`folder dialog: ${c.name}`, async () => {
    const p = await changeDialog({ value: c.answer }, c.st);
    try {
      assert.deepEqual(await p.sent('install_check'), [{ path: '/old/Skelmont', purpose: 'change' }]);
      const d = await p.inst();
      assert.deepEqual(Object.fromEntries(Object.keys(c.want).map((k) => [k, d[k]])), c.want);
    } finally {
      await p.close();
    }
  });
}

test('typing checks once, 500 ms after the last keystroke; Enter checks at once', async () => {
  const p = await installDialog({ value: reply() });
  try {
    await p.clearCalls();
    await p.type('inst-path', '/a');
    assert.equal((await p.inst()).okOn, false, 'typing disables the buttons at once');
    await p.run(300);
    await p.type('inst-path', '/ab');
    await p.run(499);
    assert.equal((await p.sent('install_check')).length, 0);
    await p.run(1);
    assert.deepEqual(await p.sent('install_check'), [{ path: '/ab', purpose: 'install' }]);
    assert.equal((await p.inst()).okOn, true);
    await p.type('inst-path', '/abc');
    await p.page.press('#inst-path', 'Enter');
    assert.equal((await p.sent('install_check')).length, 2);
    await p.run(1000);
    assert.equal((await p.sent('install_check')).length, 2, 'the pending delayed check was replaced');
  } finally {
    await p.close();
  }
});

test('an answer that arrives after a newer check, or after closing, is dropped', async () => {
  const p = await installDialog({ defer: true });
  try {
    await p.type('inst-path', '/newer');
    await p.page.press('#inst-path', 'Enter');
    await p.mock.release('install_check', { value: reply({ check: { final_path: '/older/Skelmont' } }) });
    assert.equal((await p.inst()).note[2], 'Checking the folder...');
    await p.mock.release('install_check', { value: reply({ check: { final_path: '/newer/Skelmont' } }) });
    assert.equal((await p.inst()).final, '/newer/Skelmont');
    await p.page.press('#inst-path', 'Enter');
    await p.click('inst-cancel');
    assert.equal(await p.hidden('install'), true);
    await p.mock.release('install_check', { value: reply({ check: { final_path: '/late/Skelmont' } }) });
    assert.equal((await p.inst()).final, '/newer/Skelmont');
    assert.equal(await p.hidden('install'), true);
  } finally {
    await p.close();
  }
});

test('browsing: the picked folder replaces the field and is checked; no pick changes nothing; a refusal is an error toast', async () => {
  const p = await installDialog({ value: reply() });
  try {
    await p.mock.answer('pick_folder', { value: '/picked' });
    await p.click('inst-browse');
    assert.deepEqual(await p.sent('pick_folder'), [{ start: '/home/player/Jogos/Skelmont' }]);
    assert.equal(await p.value('inst-path'), '/picked');
    assert.deepEqual((await p.sent('install_check')).at(-1), { path: '/picked', purpose: 'install' });
    await p.mock.answer('pick_folder', { value: null });
    await p.click('inst-browse');
    assert.equal(await p.value('inst-path'), '/picked');
    assert.equal((await p.sent('install_check')).length, 2);
    await p.mock.answer('pick_folder', { error: 'sem janela' });
    await p.click('inst-browse');
    assert.deepEqual(await p.toast(), { text: 'sem janela', bad: true });
  } finally {
    await p.close();
  }
});

test('confirming an install stores the folder, starts the update and plays when it ends', async () => {
  const newCfg = config({ install_dir: '/games/Skelmont', install_dir_chosen: true });
  const p = await installDialog({ value: reply() });
  try {
    await p.mock.answer('install_confirm', { value: newCfg });
    await p.mock.answer('gpu_check', { value: { verdict: 'ok' } });
    await p.click('inst-ok');
    assert.deepEqual(await p.sent('install_confirm'), [{ path: '/home/player/Jogos/Skelmont', existing: false }]);
    assert.equal(await p.hidden('install'), true);
    assert.equal(await p.text('set-install'), '/games/Skelmont');
    assert.deepEqual(await p.sent('start_update'), [{ deep: false }]);
    assert.equal((await p.statusBox()).msg, 'Downloading it before starting the game.');
    await p.mock.answer('status', status({ installed: '1.3.0', available: '1.3.0' }));
    await p.mock.emit('sk-update-done', { deep: false, ok: true, report: { downloaded: 1, downloaded_bytes: 1, version: '1.3.0' } });
    assert.equal((await p.sent('play')).length, 1);
  } finally {
    await p.close();
  }
});

test('a refused confirmation shows its text in the note and keeps the buttons off until the next check', async () => {
  const p = await installDialog({ value: reply() });
  try {
    await p.mock.answer('install_confirm', { error: 'Aguarde a operacao em andamento terminar.' });
    await p.click('inst-ok');
    const d = await p.inst();
    assert.deepEqual([d.note, d.okOn], [['bad', '\uE7BA', 'Aguarde a operacao em andamento terminar.'], false]);
    await p.page.press('#inst-path', 'Enter');
    assert.equal((await p.inst()).okOn, true);
  } finally {
    await p.close();
  }
});

test('changing the folder with nothing installed saves it with a toast; using an existing folder confirms with existing', async () => {
  const p = await changeDialog({ value: reply({ mode: 'install' }) }, status({ installed: null }));
  try {
    await p.mock.answer('install_confirm', { value: config({ install_dir: '/games/Skelmont' }) });
    await p.clearCalls();
    await p.click('inst-ok');
    assert.deepEqual(await p.toast(), { text: 'Game folder saved: /games/Skelmont', bad: false });
    assert.equal((await p.sent('status')).length, 1);
    assert.equal((await p.sent('start_update')).length, 0);
  } finally {
    await p.close();
  }
  const q = await changeDialog({ value: reply({ mode: 'move', check: { existing_version: '1.2.0' } }) });
  try {
    await q.mock.answer('install_confirm', { value: config({ install_dir: '/games/Skelmont' }) });
    await q.click('inst-existing');
    assert.deepEqual(await q.sent('install_confirm'), [{ path: '/old/Skelmont', existing: true }]);
  } finally {
    await q.close();
  }
});

test('the folder cannot be changed while an operation runs', async () => {
  const p = await openDialogs({ answers: { status: status({}, 31) } });
  try {
    await p.click('gear');
    await p.click('set-change');
    assert.deepEqual(await p.toast(), { text: 'Close the game and wait for the running operation to finish before changing the folder.', bad: true });
    assert.equal(await p.hidden('install'), true);
  } finally {
    await p.close();
  }
});

async function startMove() {
  const p = await changeDialog({ value: reply({ mode: 'move', same_volume: false, move_bytes: 4 * MB, check: { final_path: '/new/Skelmont' } }) });
  p.moving = () => p.page.evaluate(() => {
    const $ = (id) => document.getElementById(id);
    return {
      face: !$('inst-moving').hidden && $('inst-form').hidden,
      x: !$('inst-x').hidden,
      percent: $('move-percent').textContent,
      mask: parseFloat($('move-fill').style.width),
      ratio: $('move-ratio').textContent,
      file: $('move-file').textContent,
      cancel: !$('move-cancel').disabled,
    };
  });
  await p.click('inst-ok');
  return p;
}

test('a move: its face, its progress for each phase, and cancel only while copying', async () => {
  const p = await startMove();
  try {
    assert.deepEqual(await p.sent('move_install'), [{ path: '/old/Skelmont' }]);
    assert.equal(await p.text('inst-title'), 'Moving the game');
    assert.equal(await p.text('move-lead'), 'Moving the game to /new/Skelmont');
    assert.equal(await p.page.evaluate(() => document.querySelector('#move-lead b').textContent), '/new/Skelmont');
    assert.deepEqual(await p.moving(), { face: true, x: false, percent: '0%', mask: 100, ratio: 'Moving', file: '', cancel: true });
    await p.click('inst-x');
    assert.equal(await p.hidden('install'), false, 'a move cannot be closed');
    await p.click('start');
    assert.equal((await p.sent('play')).length, 0, 'busy while moving');
    const steps = [
      [{ phase: 'copiando', file: 'a/b.pak', done: MB, total: 4 * MB, files_done: 1, files_total: 4 }, { percent: '25%', mask: 75, ratio: 'Copying: 1.0 MB / 4.0 MB · 1/4', file: 'a/b.pak', cancel: true }],
      [{ phase: 'copiando', file: 'c', done: 9 * MB, total: 4 * MB, files_done: 4, files_total: 4 }, { percent: '100%', mask: 0, ratio: 'Copying: 9.0 MB / 4.0 MB · 4/4', file: 'c', cancel: true }],
      [{ phase: 'limpando', file: '', done: 4 * MB, total: 4 * MB, files_done: 4, files_total: 4 }, { percent: '100%', mask: 0, ratio: 'Deleting the old folder', file: '', cancel: false }],
      [{ phase: 'copiando', file: 'late', done: 0, total: 4 * MB, files_done: 0, files_total: 4 }, { percent: '0%', mask: 100, ratio: 'Copying: 1 KB / 4.0 MB · 0/4', file: 'late', cancel: false }],
      [{ phase: 'pronto', file: '', done: 0, total: 0, files_done: 0, files_total: 0 }, { percent: '100%', mask: 0, ratio: 'Done', file: '', cancel: false }],
    ];
    for (const [ev, want] of steps) {
      await p.mock.emit('sk-move-progress', ev);
      assert.deepEqual(await p.moving(), { face: true, x: false, ...want }, JSON.stringify(ev));
    }
  } finally {
    await p.close();
  }
});

test('a move cancelled while copying ends with the cancelled note and the form back', async () => {
  const p = await startMove();
  try {
    await p.mock.emit('sk-move-progress', { phase: 'copiando', file: 'x', done: 1, total: 10, files_done: 0, files_total: 2 });
    await p.click('move-cancel');
    assert.equal((await p.sent('cancel_update')).length, 1);
    assert.equal((await p.moving()).cancel, false);
    await p.mock.emit('sk-move-done', { ok: false, error: 'cancelado' });
    const d = await p.inst();
    assert.deepEqual(d.note, ['info', '\uE946', 'Cancelled: the game stays in the old folder.']);
    assert.equal(await p.hidden('inst-form'), false);
    assert.equal(await p.hidden('inst-x'), false);
    assert.equal(await p.hidden('inst-moving'), true);
    assert.equal(await p.disabled('start'), false);
  } finally {
    await p.close();
  }
});

test('a failed move shows its error; a refused move_install fails at once', async () => {
  const p = await startMove();
  try {
    await p.mock.emit('sk-move-done', { ok: false, error: '/new: <b>No space</b> (os error 28)' });
    assert.deepEqual((await p.inst()).note, ['bad', '\uE7BA', '/new: <b>No space</b> (os error 28)']);
  } finally {
    await p.close();
  }
  const q = await changeDialog({ value: reply({ mode: 'move' }) });
  try {
    await q.mock.answer('move_install', { error: 'Ja ha uma operacao em andamento.' });
    await q.click('inst-ok');
    assert.deepEqual((await q.inst()).note, ['bad', '\uE7BA', 'Ja ha uma operacao em andamento.']);
    assert.equal(await q.hidden('inst-form'), false);
  } finally {
    await q.close();
  }
});

test('a finished move: the new folder everywhere, and a late warning when the old folder stayed', async () => {
  const p = await startMove();
  try {
    await p.clearCalls();
    await p.mock.emit('sk-move-done', { ok: true, config: config({ install_dir: '/new/Skelmont' }), report: { bytes: 4, files: 1, renamed: false, source_left: true } });
    assert.equal(await p.hidden('install'), true);
    assert.equal(await p.text('set-install'), '/new/Skelmont');
    assert.equal(await p.title('set-install'), '/new/Skelmont');
    assert.deepEqual(await p.toast(), { text: 'Game moved to /new/Skelmont', bad: false });
    assert.equal((await p.sent('status')).length, 1);
    await p.run(3400);
    assert.deepEqual(await p.toast(), { text: 'Game moved to /new/Skelmont', bad: false });
    await p.run(200);
    assert.deepEqual(await p.toast(), { text: 'The old folder could not be deleted; delete it yourself: /old/Skelmont', bad: true });
  } finally {
    await p.close();
  }
});

test('a finished move that left entries of another user: the late warning is the core\'s text naming one', async () => {
  const p = await startMove();
  try {
    const left = 'Pertence a outro usuario (nobody), ficou na pasta antiga sem ser copiado: /old/Skelmont/notes.txt';
    await p.mock.emit('sk-move-done', { ok: true, config: config({ install_dir: '/new/Skelmont' }), report: { bytes: 4, files: 1, renamed: false, source_left: true, left } });
    assert.deepEqual(await p.toast(), { text: 'Game moved to /new/Skelmont', bad: false });
    await p.run(3600);
    assert.deepEqual(await p.toast(), { text: left, bad: true });
  } finally {
    await p.close();
  }
});

// ---- settings

test('the settings dialog shows the configuration', async () => {
  const p = await openDialogs({ cfg: { install_dir: '/games/<i>S</i>', download_limit_kbps: 512, download_parallel: 0, keep_session: true, dx11_mode: true, backend_url: 'https://api.example' } });
  try {
    await p.click('gear-top');
    const got = await p.page.evaluate(() => {
      const $ = (id) => document.getElementById(id);
      return {
        install: [$('set-install').textContent, $('set-install').dataset.tip],
        limit: $('set-limit').value, parallel: $('set-parallel').value,
        keep: $('set-keep').checked, dx11: $('set-dx11').checked, scale: $('set-scale').value,
        email: $('set-email').textContent, info: $('set-info').textContent,
        general: !document.querySelector('[data-pane="general"]').hidden,
        tab: document.querySelector('[data-tab].sel').dataset.tab,
      };
    });
    assert.deepEqual(got, {
      install: ['/games/<i>S</i>', '/games/<i>S</i>'], limit: '512', parallel: '3', keep: true, dx11: true, scale: '1',
      email: 'player@example.org', info: 'Launcher version 1.0.6 · Server: https://api.example', general: true, tab: 'general',
    });
    assert.ok((await p.classes('gear')).includes('sel'));
    await p.page.click('[data-tab="download"]');
    assert.deepEqual(await p.page.evaluate(() => [...document.querySelectorAll('[data-pane]')].map((e) => e.hidden)), [true, false, true]);
    await p.click('set-x');
    assert.equal(await p.hidden('settings'), true);
    assert.ok((await p.classes('nav-home')).includes('sel'));
    assert.equal((await p.sent('save_settings')).length, 0);
  } finally {
    await p.close();
  }
});

const SCALES = [
  [0.75, '0.75', null],
  [1, '1', null],
  [1.25, '1.25', null],
  [0.8999999761581421, '0.8999999761581421', '90%'],
  [1.100000023841858, '1.100000023841858', '110%'],
  [null, '1', null],
];

for (const [stored, selected, added] of SCALES) {
  test(`settings scale: a stored ${stored} selects ${added ? 'a new choice' : 'its choice'}`, async () => {
    const p = await openDialogs({ cfg: { ui_scale: stored } });
    try {
      await p.click('menu-settings');
      await p.click('set-cancel');
      await p.click('gear');
      const got = await p.page.evaluate(() => {
        const s = document.getElementById('set-scale');
        return { value: s.value, options: [...s.options].map((o) => o.textContent) };
      });
      assert.equal(got.value, selected);
      assert.deepEqual(got.options, ['75%', '90%', '100%', '125%', ...(added ? [added] : [])]);
    } finally {
      await p.close();
    }
  });
}

const SAVES = [
  { fields: { limit: '2048', parallel: '5', scale: '1.25', keep: true, dx11: true },
    sent: { download_limit_kbps: 2048, download_parallel: 5, keep_session: true, ui_scale: 1.25, dx11_mode: true } },
  { fields: { limit: '', parallel: '', scale: '0.75', keep: false, dx11: false },
    sent: { download_limit_kbps: 0, download_parallel: 3, keep_session: false, ui_scale: 0.75, dx11_mode: false } },
  { fields: { limit: '-5', parallel: '0', scale: '1' },
    sent: { download_limit_kbps: -5, download_parallel: 3, keep_session: false, ui_scale: 1, dx11_mode: false } },
  { fields: { limit: '2.5', parallel: '20' },
    sent: { download_limit_kbps: 2.5, download_parallel: 20, keep_session: false, ui_scale: 1, dx11_mode: false } },
];

for (const c of SAVES) {
  test(`settings save sends ${JSON.stringify(c.fields)}`, async () => {
    const p = await openDialogs();
    try {
      await p.click('gear');
      await p.page.evaluate((f) => {
        const $ = (id) => document.getElementById(id);
        if (f.limit !== undefined) $('set-limit').value = f.limit;
        if (f.parallel !== undefined) $('set-parallel').value = f.parallel;
        if (f.scale !== undefined) $('set-scale').value = f.scale;
        if (f.keep !== undefined) $('set-keep').checked = f.keep;
        if (f.dx11 !== undefined) $('set-dx11').checked = f.dx11;
      }, c.fields);
      await p.clearCalls();
      await p.click('set-save');
      assert.deepEqual(await p.sent('save_settings'), [{ settings: c.sent }]);
    } finally {
      await p.close();
    }
  });
}

test('a saved configuration closes the dialog, shows the view again at the new scale and refreshes', async () => {
  const p = await openDialogs();
  try {
    await p.mock.answer('save_settings', { value: config({ ui_scale: 1.25 }) });
    await p.mock.answer('set_view', { value: 1.25 });
    await p.click('gear');
    await p.clearCalls();
    await p.click('set-save');
    assert.equal(await p.hidden('settings'), true);
    assert.deepEqual(await p.toast(), { text: 'Settings saved.', bad: false });
    assert.deepEqual(await p.sent('set_view'), [{ view: 'main' }]);
    assert.equal((await p.sent('status')).length, 1);
    assert.equal(await p.page.evaluate(() => viewScale), 1.25);
  } finally {
    await p.close();
  }
});

test('a refused save keeps the dialog open with an error toast', async () => {
  const p = await openDialogs({ answers: { save_settings: { error: '/cfg/config.json: Read-only file system (os error 30)' } } });
  try {
    await p.click('gear');
    await p.click('set-save');
    assert.equal(await p.hidden('settings'), false);
    assert.deepEqual(await p.toast(), { text: '/cfg/config.json: Read-only file system (os error 30)', bad: true });
  } finally {
    await p.close();
  }
});

test('the game folder item opens the folder; a refusal is an error toast', async () => {
  const p = await openDialogs({ answers: { open_game_dir: { error: 'A pasta do jogo ainda nao existe: instale o jogo primeiro.' } } });
  try {
    await p.click('start-menu-btn');
    assert.equal(await p.hidden('start-menu'), false);
    await p.click('menu-folder');
    assert.equal(await p.hidden('start-menu'), true);
    assert.equal((await p.sent('open_game_dir')).length, 1);
    assert.deepEqual(await p.toast(), { text: 'A pasta do jogo ainda nao existe: instale o jogo primeiro.', bad: true });
  } finally {
    await p.close();
  }
});

test('popups: one at a time, and a click elsewhere closes them', async () => {
  const p = await openDialogs({ viewport: { width: 1000, height: 700 } });
  try {
    await p.page.click('#start-menu-btn');
    await p.page.click('#account');
    assert.deepEqual([await p.hidden('start-menu'), await p.hidden('account-menu')], [true, false]);
    const [acc, menu] = await p.page.evaluate(() => ['account', 'account-menu'].map((id) => document.getElementById(id).getBoundingClientRect().toJSON()));
    assert.ok(Math.abs(acc.right - menu.right) < 1 && Math.abs(acc.bottom - menu.top) < 1, 'the menu hangs under the account, right edges aligned');
    await p.page.click('#lang');
    assert.deepEqual([await p.hidden('account-menu'), await p.hidden('lang-list')], [true, false]);
    await p.page.mouse.click(700, 200);
    assert.deepEqual([await p.hidden('account-menu'), await p.hidden('lang-list'), await p.hidden('start-menu')], [true, true, true]);
    await p.assertClean();
  } finally {
    await p.close();
  }
});

// Escape does what the cancel of the topmost open thing does.
const ESCAPE_CASES = [
  { name: 'a popup', open: async (p) => p.page.click('#start-menu-btn'), shown: 'start-menu', after: { 'start-menu': true } },
  { name: 'the settings dialog', open: (p) => p.click('gear-top'), shown: 'settings', after: { settings: true }, nav: 'nav-home' },
  { name: 'the notices panel', open: (p) => p.click('bell'), shown: 'bell-menu', after: { 'bell-menu': true }, nav: 'nav-home' },
  {
    name: 'the folder dialog opened from the settings, back to the settings',
    open: async (p) => { await p.click('gear'); await p.click('set-change'); },
    shown: 'install', after: { install: true, settings: false }, nav: 'gear',
  },
  {
    name: 'the close warning, as its cancel: nothing sent',
    open: (p) => p.mock.emit('sk-close-warn', {}),
    shown: 'damaged', after: { damaged: true }, unsent: ['win_exit', 'win_tray'],
  },
];

for (const c of ESCAPE_CASES) {
  test(`Escape closes ${c.name}`, async () => {
    const p = await openDialogs({ answers: { install_check: { value: reply({ mode: 'change' }) } } });
    try {
      await c.open(p);
      assert.equal(await p.hidden(c.shown), false);
      await p.page.keyboard.press('Escape');
      for (const [id, hidden] of Object.entries(c.after)) assert.equal(await p.hidden(id), hidden, id);
      if (c.nav) assert.equal(await p.page.evaluate(() => document.querySelector('.nav.sel').id), c.nav);
      for (const cmd of c.unsent || []) assert.deepEqual(await p.sent(cmd), [], cmd);
      await p.page.keyboard.press('Escape');
      await p.assertClean();
    } finally {
      await p.close();
    }
  });
}

test('Escape does not end a running move', async () => {
  const p = await openDialogs({ answers: { install_check: { value: reply({ mode: 'move', move_bytes: MB }) }, move_install: { defer: true } } });
  try {
    await p.click('gear');
    await p.click('set-change');
    await p.click('inst-ok');
    assert.equal(await p.hidden('inst-moving'), false);
    await p.page.keyboard.press('Escape');
    assert.equal(await p.hidden('install'), false);
    assert.deepEqual(await p.sent('cancel_update'), []);
  } finally {
    await p.close();
  }
});

test('the folder dialog over the settings hides the settings frame around it', async () => {
  const p = await openDialogs({ answers: { install_check: { value: reply({ mode: 'change' }) } } });
  try {
    await p.click('gear');
    const vis = () => p.page.evaluate(() => getComputedStyle(document.getElementById('settings')).visibility);
    assert.equal(await vis(), 'visible');
    await p.click('set-change');
    assert.equal(await vis(), 'hidden');
    await p.click('inst-cancel');
    assert.equal(await p.hidden('settings'), false);
    assert.equal(await vis(), 'visible');
  } finally {
    await p.close();
  }
});

test('the close warning makes the safe way, to the tray, its yellow button', async () => {
  const p = await openDialogs();
  try {
    await p.mock.emit('sk-close-warn', {});
    assert.deepEqual([await p.classes('dmg-action'), await p.classes('dmg-play')].map((c) => c.includes('primary')), [true, false]);
    await p.page.keyboard.press('Escape');
    await p.page.evaluate(() => openDiag({ title: 'x', play: 'Play' }));
    assert.deepEqual([await p.classes('dmg-action'), await p.classes('dmg-play')].map((c) => c.includes('primary')), [false, true]);
  } finally {
    await p.close();
  }
});

test('a requirement line never breaks inside "64-bit" and keeps its text', async () => {
  const p = await openDialogs();
  try {
    const got = await p.page.evaluate(() => {
      openDiag({ title: 'x', req: t('gpu_req') });
      const req = document.getElementById('dmg-req');
      return { text: req.textContent, nobr: [...req.querySelectorAll('.nobr')].map((s) => [s.textContent, getComputedStyle(s).whiteSpace]) };
    });
    assert.equal(got.text, await p.T('gpu_req'));
    assert.deepEqual(got.nobr, [['64-bit', 'nowrap']]);
  } finally {
    await p.close();
  }
});

test('the language list marks the current language', async () => {
  const p = await openDialogs();
  try {
    const marked = () => p.page.evaluate(() => [...document.querySelectorAll('[data-lang].sel')].map((e) => e.dataset.lang));
    assert.deepEqual(await marked(), ['en']);
    await p.page.click('#lang');
    await p.page.click('[data-lang="ru"]');
    assert.deepEqual(await marked(), ['ru']);
  } finally {
    await p.close();
  }
});

test('the main button: no play triangle while the game runs; disabled in a neutral grey like the button beside it', async () => {
  const p = await openDialogs({ answers: { status: status({}, 4242) } });
  try {
    const got = await p.page.evaluate(() => {
      const cs = (sel, pseudo) => getComputedStyle(document.querySelector(sel), pseudo);
      const rgb = (c) => c.match(/\d+/g).slice(0, 3).map(Number);
      return {
        tri: cs('#start .tri').display,
        label: document.getElementById('start-label').textContent,
        disabled: document.getElementById('start').disabled,
        start: rgb(cs('#start').backgroundColor),
        more: rgb(cs('#start-menu-btn').backgroundColor),
      };
    });
    assert.equal(got.label, 'Running');
    assert.equal(got.disabled, true);
    assert.equal(got.tri, 'none');
    const grey = ([r, g, b]) => Math.max(r, g, b) - Math.min(r, g, b) < 24;
    assert.ok(grey(got.start), `disabled main button ${got.start}`);
    assert.deepEqual(got.more, got.start, 'the button beside it matches');
  } finally {
    await p.close();
  }
});

test('tooltips are the page\'s own: shown after a pause, no title for the engine to draw, none over an open menu', async () => {
  const p = await openDialogs();
  try {
    const tip = () => p.page.evaluate(() => {
      const e = document.querySelector('.tip');
      return e && !e.hidden ? e.textContent : null;
    });
    const engineTitle = () => p.page.evaluate(() => document.getElementById('gear-top').getAttribute('title'));
    await p.page.hover('#gear-top');
    assert.equal(await engineTitle(), null, 'the engine gets no title to draw');
    assert.equal(await tip(), null, 'not at once');
    await p.run(600);
    assert.equal(await tip(), 'Settings');
    await p.page.mouse.move(600, 400);
    assert.equal(await tip(), null);
    assert.equal(await p.title('gear-top'), 'Settings', 'the tooltip stays for the next time');
    assert.equal(await engineTitle(), null);
    await p.page.hover('#account');
    await p.page.mouse.down();
    await p.page.mouse.up();
    assert.equal(await p.hidden('account-menu'), false);
    await p.run(600);
    assert.equal(await tip(), null, 'the display name does not cover the open account menu');
    await p.assertClean();
  } finally {
    await p.close();
  }
});

test('a sidebar item is lit while the pointer is on it and unlit once it left, also out of the window', async () => {
  const p = await openDialogs();
  try {
    const lit = () => p.page.evaluate(() => [...document.querySelectorAll('.nav.hot')].map((e) => e.id));
    await p.page.hover('#repair');
    assert.deepEqual(await lit(), ['repair']);
    await p.page.hover('#bell');
    assert.deepEqual(await lit(), ['bell']);
    await p.page.evaluate(() => document.getElementById('bell').dispatchEvent(new MouseEvent('mouseout', { bubbles: true, relatedTarget: null })));
    assert.deepEqual(await lit(), []);
  } finally {
    await p.close();
  }
});

test('choices and number fields are drawn in the page\'s style', async () => {
  const p = await openDialogs();
  try {
    await p.click('gear');
    const got = await p.page.evaluate(() => {
      const cs = (e, pseudo) => getComputedStyle(e, pseudo);
      const sel = document.getElementById('set-scale');
      return {
        scheme: cs(document.documentElement).colorScheme,
        selectBg: cs(sel).backgroundColor,
        arrow: cs(sel.parentElement, '::after').content,
        num: cs(document.getElementById('set-limit')).appearance,
      };
    });
    assert.equal(got.scheme, 'dark');
    assert.equal(got.selectBg, 'rgb(16, 19, 24)');
    assert.notEqual(got.arrow, 'none');
    assert.equal(got.num, 'textfield');
  } finally {
    await p.close();
  }
});

// ---- toasts and the modal dialogs

// The toast's box and the box of the dialog in front, in window pixels.
async function toastAndDialog(p) {
  return p.page.evaluate(() => {
    const front = ['damaged', 'install', 'settings'].find((id) => !document.getElementById(id).hidden);
    const box = (e) => e.getBoundingClientRect().toJSON();
    const t = document.getElementById('toast');
    return {
      toast: t.hidden ? null : box(t),
      dialog: front ? box(document.querySelector(`#${front} .dlg`)) : null,
      view: box(document.getElementById('main')),
    };
  });
}
const overlaps = (a, b) => a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;

const WAITING = [
  {
    name: 'a toast raised while the settings are open waits until they close',
    open: (p) => p.click('gear'),
    raise: (p) => p.mock.emit('sk-self-update', { stage: 'error', error: 'assinatura invalida' }),
    close: (p) => p.click('set-x'),
    text: 'Could not update the launcher: assinatura invalida', bad: true,
  },
  {
    name: 'a toast showing when the close warning opens hides, and comes back once it is closed',
    raise: async (p) => { await p.click('menu-check'); await p.run(3000); },
    open: (p) => p.mock.emit('sk-close-warn', {}),
    close: (p) => p.page.keyboard.press('Escape'),
    text: 'Game is up to date: 1.2.0', bad: false,
  },
  {
    name: 'a toast raised while the folder dialog is open waits for it',
    open: async (p) => { await p.click('gear'); await p.click('set-change'); },
    raise: (p) => p.page.evaluate(() => toast('Later', false)),
    close: async (p) => { await p.click('inst-cancel'); await p.click('set-cancel'); },
    text: 'Later', bad: false,
  },
];

for (const c of WAITING) {
  test(`toasts: ${c.name}, then shows its whole time`, async () => {
    const p = await openDialogs({ answers: { install_check: { defer: true } } });
    try {
      const first = c.name.startsWith('a toast showing') ? [c.raise, c.open] : [c.open, c.raise];
      for (const step of first) await step(p);
      assert.equal(await p.toast(), null);
      await p.run(8000);
      assert.equal(await p.toast(), null, 'its time does not run while it waits');
      await c.close(p);
      assert.deepEqual(await p.toast(), { text: c.text, bad: c.bad });
      await p.run(c.bad ? 6900 : 3400);
      assert.deepEqual(await p.toast(), { text: c.text, bad: c.bad });
      await p.run(200);
      assert.equal(await p.toast(), null);
      await p.assertClean();
    } finally {
      await p.close();
    }
  });
}

test('toasts: one that the dialog in front already says is dropped', async () => {
  const p = await openDialogs();
  try {
    const said = 'o jogo <b>não</b> abriu';
    await p.page.evaluate((s) => { toast(s, true); openDiag({ title: 'x', text: `${s}\n\nmore`, play: 'Play' }); }, said);
    assert.equal(await p.toast(), null);
    await p.click('dmg-cancel');
    assert.equal(await p.toast(), null, 'dropped, not waiting');
    await p.page.evaluate((s) => { openDiag({ title: 'x', text: `${s}\n\nmore` }); toast(s, true); }, said);
    await p.click('dmg-cancel');
    assert.equal(await p.toast(), null);
    await p.page.evaluate(() => { openDiag({ title: 'x', text: 'other' }); toast('kept', true); });
    await p.click('dmg-cancel');
    assert.deepEqual(await p.toast(), { text: 'kept', bad: true });
  } finally {
    await p.close();
  }
});

// A dialog's own answer shows at once, beside the dialog's box and inside the view.
const ANSWERS = [
  {
    name: 'a refused save, beside the settings',
    answers: { save_settings: { error: '/cfg/config.json: Read-only file system (os error 30)' } },
    act: async (p) => { await p.click('gear'); await p.click('set-save'); },
    text: '/cfg/config.json: Read-only file system (os error 30)',
  },
  {
    name: 'a picker that could not open, beside the folder dialog',
    answers: { install_check: { value: reply() }, pick_folder: { error: 'sem janela' } },
    act: async (p) => { await p.click('gear'); await p.click('set-change'); await p.click('inst-browse'); },
    text: 'sem janela',
  },
  {
    name: 'a refused save, beside the settings, in a window at 75%',
    answers: { save_settings: { error: 'falhou' }, set_view: { value: 0.75 } },
    opts: { viewport: { width: 960, height: 640 }, cfg: { ui_scale: 0.75 } },
    act: async (p) => { await p.click('gear'); await p.click('set-save'); },
    text: 'falhou',
  },
];

for (const c of ANSWERS) {
  test(`toasts: a dialog's own answer shows beside it, never over it: ${c.name}`, async () => {
    const p = await openDialogs({ answers: c.answers, ...(c.opts || {}) });
    try {
      await c.act(p);
      assert.deepEqual(await p.toast(), { text: c.text, bad: true });
      const got = await toastAndDialog(p);
      assert.ok(got.dialog, 'the dialog stays open');
      assert.ok(!overlaps(got.toast, got.dialog), `toast ${JSON.stringify(got.toast)} over the dialog ${JSON.stringify(got.dialog)}`);
      assert.ok(got.toast.top >= got.view.top && got.toast.bottom <= got.view.bottom, 'inside the view');
    } finally {
      await p.close();
    }
  });
}
