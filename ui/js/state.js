// What the page keeps between events, in one place. Other modules read these
// bindings as they are (imports are live) and change them only through the
// setters below, each owned by one concern:
// - `lang`: the language module (start-up choice and the selector), useLang;
// - `brand`, `brandCustom`: the content module (the content document), useBrand;
// - `view`, `viewScale`: the views module (show), setView;
// - `cfg`: whoever receives a configuration from the core (start-up, settings,
//   the language selector, the folder dialog), setCfg or replaceCfg;
// - `contentKey`: the content module, and the language selector to force a redraw;
// - the fields of `S`: the module that runs what a field describes (flows,
//   events, sign-in, content, dialogs, wiring); of the renderers, only the
//   toast module and setStatus write (their timer and the message of the moment).

import { isObj } from './rules.js';

// The current page language; start-up replaces it (pickStartLang).
export let lang = 'pt-BR';
// The brand: the game's name until the content document names another.
export let brand = 'Skelmont';
export let brandCustom = false;
// The view on screen ("login" or "main", none before the first) and its zoom.
export let view = null;
export let viewScale = 1;
// The last configuration received (boot, settings, folder confirm, move).
export let cfg = {};
// The JSON text of the last content document drawn.
export let contentKey = '';

export function useLang(code) {
  lang = code;
}

// A brand named by the content document.
export function useBrand(name, custom = true) {
  brand = name;
  brandCustom = custom;
}

export function setView(name, scale) {
  view = name;
  viewScale = scale;
}

// A configuration from the core, kept only when it is one.
export function setCfg(c) {
  if (isObj(c)) cfg = c;
}

// A configuration from the core, kept as answered.
export function replaceCfg(c) {
  cfg = c;
}

export function setContentKey(key) {
  contentKey = key;
}

// Everything else the page keeps, in one place. Flags: `busy` while an
// operation is under way, `updating` while an update or repair runs,
// `running` while the game runs.
export const S = {
  status: null, // the last build status; null before the first answer and after sign-out
  online: null, // the last status call succeeded (true), failed (false), or none yet (null)
  note: null, // {text, kind, title}: a message of the moment shown instead of the build state
  busy: false,
  updating: false,
  running: false,
  inMain: false,
  playAfterUpdate: false, // start the game when the running update succeeds
  closeWarn: false,
  gpuOk: false, // a graphics check said "ok" once: not asked again
  speed: null, // {at, done, rate}: the last download sample
  runFiles: 0, // the last file count the running update named (what its end counts when it names none)
  email: '',
  refreshTimer: null,
  toastTimer: null,
  toastMsg: null, // {text, bad, owner, waiting}: the toast showing, or waiting behind a dialog
  finishTimer: null,
  // Set from a game's exit until the refresh 1.5 s later: the window comes back (focus, visibility)
  // in that time, and a refresh then would clear the exit note before anyone could read it.
  exitNoteHeld: false,
  lastSelfError: null,
  diag: null, // the message dialog's pending handlers
  loginModes: { password: true, site: false },
  webUrl: '',
  links: {},
  notices: [],
  banners: [],
  bannerAt: 0,
  bannerTimer: null,
  // The folder dialog: `seq` drops late answers; `r` is the last reply.
  inst: { mode: 'install', seq: 0, r: null, pending: false, checking: false, timer: null, moving: false, from: '', note: null },
};
export const idle = () => !S.busy && !S.running;
