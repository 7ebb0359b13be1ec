// The pure rules of the page, imported as they are.

import assert from 'node:assert/strict';
import { test } from 'node:test';
import {
  cardWindowStart, loginModesFrom, mustChooseFolder, nextSpeed, progressPastCancel, readContent, signupUrl, speedCap,
  startLabelKey, updatePercent,
} from '../../../ui/js/rules.js';

test('an update\'s percent and whether it can still be cancelled', () => {
  const cases = [
    // event, percent, past cancel
    [{ phase: 'baixando', done: 50, total: 200, files_done: 0, files_total: 3 }, 25, false],
    [{ phase: 'baixando', done: 200, total: 200, files_done: 3, files_total: 3 }, 100, true],
    [{ phase: 'baixando', done: 0, total: 0, files_done: 0, files_total: 0 }, 0, true],
    [{ phase: 'verificando', files_done: 1, files_total: 4 }, 25, false],
    [{ phase: 'verificando', done: 300, total: 200 }, 100, false],
    [{ phase: 'trocando', files_done: 0, files_total: 2 }, 0, true],
    [{ phase: 'pronto', done: 0, total: 0, files_done: 0, files_total: 0 }, 100, true],
    [{ phase: 'baixando', done: 'x', total: NaN }, 0, true],
  ];
  for (const [ev, pct, past] of cases) {
    assert.equal(updatePercent(ev), pct, JSON.stringify(ev));
    assert.equal(progressPastCancel(ev), past, JSON.stringify(ev));
  }
});

test('a download rate is measured between moves of the count at least a second apart, smoothed and capped', () => {
  let s = nextSpeed(null, 0, 0);
  assert.deepEqual([s.measured, s.anchored], [false, false]);
  s = nextSpeed(s, 100, 1000);
  assert.deepEqual([s.measured, s.anchored], [false, true], 'the first move only anchors');
  s = nextSpeed(s, 600, 5000);
  assert.equal(s.measured, false, 'too close to measure');
  s = nextSpeed(s, 1100, 11000);
  assert.deepEqual([s.measured, s.rate], [true, 10000]);
  s = nextSpeed(s, 2100, 31000);
  assert.equal(s.rate, 10000 * 0.8 + 20000 * 0.2);
  assert.equal(nextSpeed(s, 3100, 10 ** 9, 4096).rate, 4096, 'never above the cap');
  assert.equal(nextSpeed(s, 3100, 5).anchored, false, 'a count that went back starts afresh');
  const caps = [
    [{ download_limit_kbps: 0 }, Infinity],
    [{ download_limit_kbps: 512, download_parallel: 3 }, 512 * 1024],
    [{ download_limit_kbps: 2, download_parallel: 20 }, 8 * 1024],
  ];
  for (const [c, want] of caps) assert.equal(speedCap(c), want, JSON.stringify(c));
});

test('the main button, the folder choice and the cards\' window', () => {
  const installed = { uses_installed_build: true, installed: '1.0', available: '1.1', needs_update: true };
  assert.equal(startLabelKey(installed, false), 'update');
  assert.equal(startLabelKey(installed, true), 'running');
  assert.equal(startLabelKey({ ...installed, installed: null }, false), 'install');
  assert.equal(startLabelKey({ needs_update: true }, false), 'play');
  assert.equal(mustChooseFolder({ ...installed, installed: null }, { install_dir_chosen: false }), true);
  assert.equal(mustChooseFolder({ ...installed, installed: null }, { install_dir_chosen: true }), false);
  assert.equal(mustChooseFolder({ ...installed, installed: null, available: null }, {}), false);
  const windows = [[2, 1, 0], [3, 2, 0], [5, 0, 0], [5, 2, 1], [5, 4, 2]];
  for (const [count, at, want] of windows) assert.equal(cardWindowStart(count, at), want, `${count} ${at}`);
});

test('the content document: each field on its own, and the sign-in modes', () => {
  const doc = readContent({
    links: { signup: 'https://s', forgot: 3, extra: 'x' },
    brand: 7,
    login: { password: false },
    notices: [{ title: 'T', body: 5, link: 'l' }, 'no'],
    banners: [{ image: 'javascript:alert(1)', title: 'B' }, { image: 'https://i/p.jpg' }],
  });
  assert.deepEqual(doc, {
    links: { signup: 'https://s' },
    brand: '',
    login: { password: false },
    notices: [{ title: 'T', body: '', link: 'l' }],
    banners: [{ image: '', title: 'B', link: '' }, { image: 'https://i/p.jpg', title: '', link: '' }],
  });
  const sites = [[{}, 'https://a.example/', 'https://a.example/criar-conta'], [{}, '', ''], [{ signup: 'https://x' }, '', 'https://x']];
  for (const [links, site, want] of sites) assert.equal(signupUrl(links, site), want);
  const modes = [
    [{}, { password: true, site: false }],
    [{ password: false, site: true }, { password: false, site: true }],
    [{ password: false }, { password: true, site: false }],
  ];
  for (const [v, want] of modes) assert.deepEqual(loginModesFrom(v), want, JSON.stringify(v));
});
