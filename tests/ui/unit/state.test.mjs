// The page's store, imported as it is: one way in (update and the named
// actions), subscribers told once per change of their fields, nothing else
// written.

import assert from 'node:assert/strict';
import { test } from 'node:test';
import { S, beginBusy, closePopups, endBusy, frontModal, idle, setCfg, setLoginNote, setOpen, setStatus, subscribe, togglePopup, update, updateInst } from '../../../ui/js/state.js';

// Records what each subscriber saw; stops them all at the end.
function watch(t, table) {
  const seen = Object.fromEntries(Object.keys(table).map((k) => [k, []]));
  for (const [name, keys] of Object.entries(table)) {
    const stop = subscribe(keys, (changed) => seen[name].push([...changed].sort()));
    t.after(stop);
  }
  return seen;
}

test('a subscriber runs once per update that changes one of its fields, after the whole patch', (t) => {
  const before = { busy: S.busy, running: S.running, note: S.note };
  t.after(() => update(before));
  const order = [];
  const seen = watch(t, { start: ['busy', 'running'], note: ['note'] });
  t.after(subscribe(['busy'], () => order.push(['busy', S.busy, S.running])));
  update({ busy: true, running: true });
  update({ busy: true });
  update({ note: { text: 'x' } });
  update({ running: false, note: null });
  assert.deepEqual(seen.start, [['busy', 'running'], ['note', 'running']]);
  assert.deepEqual(seen.note, [['note'], ['note', 'running']]);
  assert.deepEqual(order, [['busy', true, true]], 'a subscriber sees the whole patch applied');
});

test('a stopped subscriber runs no more', (t) => {
  const was = S.webUrl;
  t.after(() => update({ webUrl: was }));
  let n = 0;
  const stop = subscribe(['webUrl'], () => n++);
  update({ webUrl: 'a' });
  stop();
  update({ webUrl: 'b' });
  assert.equal(n, 1);
});

test('the store refuses every other way in', () => {
  const cases = [
    ['a field written', () => { S.busy = true; }],
    ['a field deleted', () => { delete S.busy; }],
    ['a field defined', () => Object.defineProperty(S, 'x', { value: 1 })],
    ['an unknown field updated', () => update({ bussy: true })],
    ['an unknown field subscribed to', () => subscribe(['bussy'], () => {})],
  ];
  for (const [name, act] of cases) {
    const was = JSON.stringify(S);
    assert.throws(act, TypeError, name);
    assert.equal(JSON.stringify(S), was, `${name}: nothing changed`);
  }
});

test('the busy rule and the named actions', (t) => {
  const before = { busy: S.busy, running: S.running, cfg: S.cfg, note: S.note, loginNote: S.loginNote, inst: S.inst };
  t.after(() => update(before));
  update({ busy: false, running: false });
  assert.equal(idle(), true);
  beginBusy();
  assert.deepEqual([S.busy, idle()], [true, false]);
  endBusy();
  update({ running: true });
  assert.equal(idle(), false, 'not idle while the game runs');
  update({ running: false });

  const cfg = { install_dir: '/x' };
  setCfg(cfg);
  for (const bad of [null, 'text', [1], undefined]) setCfg(bad);
  assert.equal(S.cfg, cfg, 'only a configuration is kept');

  const notes = [
    [['text', true, 'T'], { text: 'text', kind: 'bad', title: 'T' }],
    [['text', 'work'], { text: 'text', kind: 'work', title: '' }],
    [['text'], { text: 'text', kind: 'info', title: '' }],
    [[''], null],
  ];
  for (const [args, want] of notes) {
    setStatus(...args);
    assert.deepEqual(S.note, want, JSON.stringify(args));
  }
  const loginNotes = [
    [['wait', 'info'], { text: 'wait', kind: 'info' }],
    [['no', 'bad'], { text: 'no', kind: 'error' }],
    [['', 'info'], null],
  ];
  for (const [args, want] of loginNotes) {
    setLoginNote(...args);
    assert.deepEqual(S.loginNote, want, JSON.stringify(args));
  }

  const inst = S.inst;
  const seen = watch(t, { inst: ['inst'] });
  updateInst({ pending: true, seq: inst.seq + 1 });
  assert.notEqual(S.inst, inst, 'the folder fields are replaced, never changed in place');
  assert.deepEqual(S.inst, { ...inst, pending: true, seq: inst.seq + 1 });
  assert.equal(inst.pending, false);
  assert.deepEqual(seen.inst, [['inst']]);
});

test('what shows over the main view: one popup at a time, and the modal dialog in front', (t) => {
  const before = S.open;
  t.after(() => update({ open: before }));
  const seen = watch(t, { open: ['open'] });
  assert.deepEqual(before, { popup: null, panel: null, folder: false, message: false, tab: 'general' });
  assert.equal(frontModal(), null);

  const popups = [
    ['start-menu', true, 'start-menu'],
    ['lang-list', true, 'lang-list'],
    ['lang-list', false, null],
    ['account-menu', true, 'account-menu'],
  ];
  for (const [id, opened, open] of popups) {
    assert.equal(togglePopup(id), opened, id);
    assert.equal(S.open.popup, open, id);
  }
  closePopups();
  assert.equal(S.open.popup, null);

  const fronts = [
    [{ panel: 'bell-menu' }, null],
    [{ panel: 'settings' }, 'settings'],
    [{ folder: true }, 'install'],
    [{ message: true }, 'damaged'],
    [{ folder: false }, 'damaged'],
    [{ message: false }, 'settings'],
    [{ panel: null }, null],
  ];
  for (const [patch, front] of fronts) {
    const was = S.open;
    setOpen(patch);
    assert.notEqual(S.open, was, 'replaced, never changed in place');
    assert.deepEqual(S.open, { ...was, ...patch });
    assert.equal(frontModal(), front, JSON.stringify(patch));
  }
  const n = seen.open.length;
  setOpen({ panel: null });
  assert.equal(seen.open.length, n + 1, 'opening or closing again draws again');
  assert.equal(before.popup, null, 'the first value was left as it was');
});
