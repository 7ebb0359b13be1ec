// The page's store: everything the page keeps between events, in one place.
//
// The page's modules stand on floors, and a module imports only from its own
// floor or the floors below it, never in a circle (scripts/check-page-layers
// refuses anything else):
//   ground  bridge, state, texts (and texts/<language>.js), dom, rules, format, choice
//   render  render, views, toast: they draw the store on the page
//   parts   dialogs, folder, content, signin: one face of the page each, with
//           the actions that touch only that face; an action that belongs to
//           something above (a dialog's buttons) is passed in by its opener
//   flows   flows, session, language: what the player and the shell start
//   wiring  events, wire: the shell's events and the page's controls
//   entry   start
//
// The store has one way in: `update(patch)` and the named actions below, which
// change fields and then tell the subscribers whose fields changed (at once, in
// the order they subscribed). Nothing else writes a field: `S` is the store
// read-only, and an unknown field is refused. The drawing of the page is
// subscribed to the fields it shows, so an action changes the state and the
// screen follows; no flow calls a renderer itself. A value in the store is
// replaced, never changed in place (`update({ inst: { ...S.inst, seq } })`).
// Which popups, panels and dialogs show is a field too (`open`, through
// setOpen and the popup actions), as are the move's progress and the toast: the
// views subscribe and show, hide or draw them. The tooltip's element, timer and
// observer (wire.js) and the choice lists' registry (choice.js) stay in those
// widgets, as their own mechanics that no other module reads or writes.
//
// This module touches neither the document nor the bridge: it runs under Node
// as it does in the page.

import { isObj } from './rules.js';

const fields = {
  lang: 'pt-BR', // the page language; start-up replaces it
  brand: 'Skelmont', // the game's name until the content document names another
  brandCustom: false, // the brand came from the content document
  view: null, // the view on screen ("login" or "main"), none before the first
  viewScale: 1, // its zoom
  cfg: {}, // the last configuration received (boot, settings, folder confirm, move)
  contentKey: '', // the JSON text of the last content document drawn
  status: null, // the last build status; null before the first answer and after sign-out
  online: null, // the last status call succeeded (true), failed (false), or none yet (null)
  note: null, // {text, kind, title}: a message of the moment shown instead of the build state
  busy: false, // an operation is under way (beginBusy/endBusy)
  updating: false, // an update or repair runs
  running: false, // the game runs
  progress: null, // the update's progress face: {mask, bar, percent, ratio, speed, file, stoppable}
  inMain: false,
  playAfterUpdate: false, // start the game when the running update succeeds
  closeWarn: false,
  gpuOk: false, // a graphics check said "ok" once: not asked again
  speed: null, // {at, done, rate}: the last download sample
  runFiles: 0, // the last file count the running update named (what its end counts when it names none)
  email: '',
  account: '', // the signed-in player's display name
  refreshTimer: null,
  // What shows over the main view: the open popup ('account-menu', 'start-menu' or 'lang-list'), the
  // open panel ('settings' dialog or 'bell-menu' notices, one at a time), the folder dialog (over the
  // settings dialog when opened from it), the message dialog, and the settings dialog's pane.
  // Changed through setOpen.
  open: { popup: null, panel: null, folder: false, message: false, tab: 'general' },
  toastTimer: null,
  // {text, bad, owner, waiting, beside}: the toast showing (beside the dialog `beside` when that is the
  // dialog it answers and it is in front), or waiting behind a dialog
  toastMsg: null,
  finishTimer: null,
  // Set from a game's exit until the refresh 1.5 s later: the window comes back (focus, visibility)
  // in that time, and a refresh then would clear the exit note before anyone could read it.
  exitNoteHeld: false,
  lastSelfError: null,
  diag: null, // the message dialog's pending handlers
  loginModes: { password: true, site: false },
  loginNote: null, // {text, kind}: the sign-in view's line under the form
  // The sign-in view's face: its forms, or the browser sign-in's waiting face with its pairing code.
  // Every change draws it again.
  loginFace: { wait: false, code: '' },
  webUrl: '',
  links: {},
  notices: [],
  banners: [],
  bannerAt: 0,
  bannerTimer: null,
  // The folder dialog: `seq` drops late answers; `r` is the last reply; `actions` its opener's.
  inst: { mode: 'install', actions: null, seq: 0, r: null, pending: false, checking: false, timer: null, moving: false, from: '', note: null },
  // The move's face in the folder dialog: {to, pct, ratio, file, cancelDisabled}, from its start to its end.
  move: null,
};

function refuse() {
  throw new TypeError('the page state changes only through update()');
}

// The store, read-only: `S.busy`, `S.cfg`, ...
export const S = new Proxy(fields, { set: refuse, deleteProperty: refuse, defineProperty: refuse });

const subscribers = [];

// Changes the named fields; each subscriber to a field that changed runs once.
export function update(patch) {
  const changed = new Set();
  for (const [key, value] of Object.entries(patch)) {
    if (!Object.hasOwn(fields, key)) throw new TypeError(`the page state has no field "${key}"`);
    if (Object.is(fields[key], value)) continue;
    fields[key] = value;
    changed.add(key);
  }
  if (!changed.size) return;
  for (const s of subscribers.slice()) {
    if (s.keys.some((k) => changed.has(k))) s.fn(changed);
  }
}

// Runs `fn` after every update that changes one of `keys`; answers the way to stop.
export function subscribe(keys, fn) {
  for (const key of keys) if (!Object.hasOwn(fields, key)) throw new TypeError(`the page state has no field "${key}"`);
  const s = { keys: [...keys], fn };
  subscribers.push(s);
  return () => {
    const i = subscribers.indexOf(s);
    if (i >= 0) subscribers.splice(i, 1);
  };
}

// The busy rule: one operation at a time, none while the game runs.
export const idle = () => !fields.busy && !fields.running;
export const beginBusy = () => update({ busy: true });
export const endBusy = () => update({ busy: false });

// A configuration from the core, kept only when it is one.
export function setCfg(c) {
  if (isObj(c)) update({ cfg: c });
}

// The status box's message of the moment; none for an empty text. A kind of
// true is an error.
export function setStatus(text, kind, title) {
  update({ note: text ? { text: String(text), kind: kind === true ? 'bad' : kind || 'info', title: title || '' } : null });
}

// The folder dialog's fields, changed together.
export function updateInst(patch) {
  update({ inst: { ...fields.inst, ...patch } });
}

// The sign-in view's line under the form; none for an empty text. A kind of
// "info" is a notice, any other an error.
export function setLoginNote(text, kind) {
  update({ loginNote: text ? { text: String(text), kind: kind === 'info' ? 'info' : 'error' } : null });
}

// What shows over the main view changes together. Every call draws it again,
// also when it changes nothing: opening what the store has open shows it.
export function setOpen(patch) {
  update({ open: { ...fields.open, ...patch } });
}

export const closePopups = () => setOpen({ popup: null });

// Opens the popup, or closes it when it is open; answers whether it opened.
export function togglePopup(id) {
  const opening = fields.open.popup !== id;
  setOpen({ popup: opening ? id : null });
  return opening;
}

// The modal dialog drawn in front (the message, folder and settings dialogs,
// in that order), by its element's id; null when none is open.
export function frontModal() {
  const o = fields.open;
  return o.message ? 'damaged' : o.folder ? 'install' : o.panel === 'settings' ? 'settings' : null;
}
