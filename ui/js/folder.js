// The game folder dialog: choosing the folder of a first install, changing it
// and moving an installed game.

import { call, errText, send } from './bridge.js';
import { fill, hasText, t } from './texts.js';
import { fmtSize } from './format.js';
import { $, make, setText, setTextKeeping, setTooltip } from './dom.js';
import { driveOf, isObj, movePercent, num, str } from './rules.js';
import { S, beginBusy, closePopups, endBusy, frontModal, idle, setCfg, setOpen, subscribe, update, updateInst } from './state.js';
import { setTip } from './render.js';
import { toast } from './toast.js';

// The game folder dialog.

export const moveMode = () => (S.inst.r ? S.inst.r.mode === 'move' : S.inst.mode === 'change' && !!(S.status && S.status.installed));

// Opens the dialog in its "install" or "change" mode. Its opener gives what
// comes after: `install()` once the folder of a first install is confirmed,
// `refresh()` once a changed folder is saved or a move has ended.
export function openInstall(mode, actions) {
  closePopups();
  updateInst({ mode, actions, r: null, pending: false, note: null, moving: false });
  $('inst-path').value = str(S.cfg.install_dir);
  setOpen({ folder: true });
  checkInstall();
}

export function closeInstall() {
  const I = S.inst;
  if (I.moving) return;
  clearTimeout(I.timer);
  updateInst({ seq: I.seq + 1, timer: null, checking: false });
  setOpen({ folder: false });
}

export async function checkInstall() {
  const I = S.inst;
  clearTimeout(I.timer);
  const seq = I.seq + 1;
  updateInst({ timer: null, seq, pending: true, checking: true, note: null });
  let r;
  try {
    r = await call('install_check', { path: $('inst-path').value, purpose: I.mode });
    if (!isObj(r) || !isObj(r.check)) throw new Error('');
  } catch (e) {
    r = {
      mode: I.mode === 'change' && S.status && S.status.installed ? 'move' : 'install',
      check: { input: $('inst-path').value, final_path: '', appended: false, free_bytes: null, needed_bytes: 0,
        existing_version: null, error: errText(e), error_code: 'failed' },
      install_bytes: 0, download_bytes: 0, move_bytes: 0, same_volume: false, current_version: null,
    };
  }
  if (seq !== S.inst.seq) return;
  updateInst({ r, pending: false, checking: false });
}

export function onInstPathInput() {
  clearTimeout(S.inst.timer);
  updateInst({ pending: true, timer: setTimeout(checkInstall, 500) });
}

// `keep`: the parts of the text that never break inside.
function instNote(style, icon, text, keep) {
  const note = $('inst-note');
  for (const c of ['ok', 'bad', 'work', 'info']) note.classList.toggle(c, c === style);
  setText(note.querySelector('.ico'), icon);
  if (keep) setTextKeeping('inst-note-text', text, keep);
  else setText('inst-note-text', text);
}

// A folder our own refusals name as an example (/usr, ~/Игры) reads as one
// word: the engine would break after the slash of "~/" before a Cyrillic
// name. The core's own text is left to wrap anywhere, as it may hold a long
// real path.
const EXAMPLE_FOLDER = /(?<=^|[\s(])~?\/[^\s()]*[^\s().,;:]/gu;

// The refusal of a folder: the text and what of it never breaks inside.
function ieNote(c) {
  const code = str(c.error_code);
  const key = `ie_${code}`;
  if (code && hasText(key)) {
    const text = fill(key, { need: fmtSize(num(c.needed_bytes)), free: fmtSize(num(c.free_bytes)), vol: driveOf(str(c.final_path)) });
    return { text, keep: EXAMPLE_FOLDER };
  }
  return { text: str(c.error) };
}

// The note and which button it enables: first case that applies.
function installVerdict(I, r, c, move) {
  if (I.checking || !r) return { style: 'work', icon: '\uE895', text: t('inst_checking') };
  const version = str(c.existing_version);
  if (move && c.error_code === 'same') return { style: 'info', icon: '\uE946', text: t('move_pick') };
  if (c.error != null)
    return { style: 'bad', icon: '\uE7BA', ...ieNote(c), existing: move && c.error_code === 'no_space' && !!version };
  if (move && version) return { style: 'ok', icon: '\uE73E', text: fill('move_found', { v: version }), existing: true };
  if (move) {
    const base = r.same_volume === true ? t('move_same_vol') : fill('move_copy', { size: fmtSize(num(r.move_bytes)) });
    return { style: 'info', icon: '\uE946', text: c.appended === true ? `${base} ${t('inst_appended')}` : base, ok: true };
  }
  if (version)
    return { style: 'ok', icon: '\uE73E', text: fill(num(c.needed_bytes) > 0 ? 'inst_found' : 'inst_found_ok', { v: version }), ok: true };
  if (c.appended === true) return { style: 'info', icon: '\uE946', text: t('inst_appended'), ok: true };
  return { style: 'ok', icon: '\uE73E', text: t('inst_ok'), ok: true };
}

function renderInstall() {
  const I = S.inst;
  const r = I.r;
  const c = r && isObj(r.check) ? r.check : null;
  const move = moveMode();
  // While a move runs, the dialog shows its progress and no way out but the move's cancel.
  $('inst-form').hidden = I.moving;
  $('inst-x').hidden = I.moving;
  $('inst-moving').hidden = !I.moving;
  setText('inst-title', t(I.moving ? 'moving_title' : I.mode === 'install' ? 'inst_title' : 'chg_title'));
  const lead = $('inst-lead');
  if (I.mode === 'change' && move) {
    const b = document.createElement('b');
    b.textContent = str(S.cfg.install_dir);
    lead.replaceChildren(`${t('chg_lead_move')} `, b, `. ${t('chg_lead_move2')}`);
  } else {
    lead.textContent = t(I.mode === 'install' ? 'inst_lead' : 'chg_lead');
  }
  setText('inst-ok', t(move ? 'move_files' : I.mode === 'install' ? 'install' : 'save'));
  $('inst-existing').hidden = !move;
  setText('inst-need-label', t(move ? 'move_need' : 'inst_need'));
  const finalPath = c ? str(c.final_path) : '';
  const drive = driveOf(finalPath);
  setText('inst-free-label', drive ? `${t('inst_free')} ${drive}` : t('inst_free_any'));
  setText('inst-final', finalPath || '\u2014');
  setTooltip('inst-final', finalPath);
  const known = !!c && !I.checking && (c.error == null || c.error_code === 'no_space');
  const needed = c ? num(c.needed_bytes) : 0;
  const free = c && typeof c.free_bytes === 'number' ? c.free_bytes : null;
  setText('inst-need', known ? (needed === 0 ? '0' : fmtSize(needed)) : '\u2014');
  setText('inst-free', known && free !== null ? fmtSize(free) : '\u2014');
  setText('inst-need-sub', known && !move && num(r.install_bytes) !== 0
    ? `${t('inst_game')} ${fmtSize(num(r.install_bytes))} \u00b7 ${t('inst_download')} ${fmtSize(num(r.download_bytes))}` : '');
  const short = known && free !== null && free < needed;
  $('inst-need').closest('.space').classList.toggle('short', short);
  $('inst-meter').classList.toggle('short', short);
  $('inst-meter').querySelector('.bar').style.width = known && free ? `${Math.min(100, (needed / free) * 100)}%` : '0%';
  const v = I.note || installVerdict(I, r, c, move);
  instNote(v.style, v.icon, v.text, v.keep);
  $('inst-ok').disabled = !v.ok || I.pending;
  $('inst-existing').disabled = !v.existing || I.pending;
}

export async function browseInstall() {
  const start = $('inst-path').value || str(S.cfg.install_dir);
  let path;
  try { path = await call('pick_folder', { start }); } catch (e) { toast(errText(e), true, true); return; }
  if (path == null) return;
  $('inst-path').value = String(path);
  checkInstall();
}

export function showSetInstall() {
  setTip('set-install', str(S.cfg.install_dir));
}

export async function confirmInstall(existing) {
  const I = S.inst;
  if (!I.r || I.pending) return;
  $('inst-ok').disabled = true;
  $('inst-existing').disabled = true;
  let cfg;
  try {
    cfg = await call('install_confirm', { path: $('inst-path').value, existing });
  } catch (e) {
    updateInst({ note: { style: 'bad', icon: '\uE7BA', text: errText(e) } });
    return;
  }
  setCfg(cfg);
  const { mode, actions } = S.inst;
  closeInstall();
  showSetInstall();
  if (mode === 'install') {
    actions.install();
  } else {
    toast(`${t('folder_saved')} ${str(S.cfg.install_dir)}`, false, true);
    actions.refresh();
  }
}

export async function startMove() {
  const I = S.inst;
  if (!idle()) { toast(t('change_busy'), true, true); return; }
  const c = I.r && I.r.check;
  if (!isObj(c) || c.error != null || I.pending) return;
  beginBusy();
  update({ move: { to: str(c.final_path), pct: 0, ratio: t('mv_movendo'), file: '', cancelDisabled: false } });
  updateInst({ moving: true, from: str(S.cfg.install_dir) });
  try {
    await call('move_install', { path: $('inst-path').value });
  } catch (e) {
    onMoveDone({ ok: false, error: errText(e) });
  }
}

export function onMoveProgress(ev) {
  const phase = str(ev.phase);
  const key = `mv_${phase}`;
  const name = hasText(key) ? t(key) : phase;
  const total = num(ev.total);
  const m = S.move || { to: '', cancelDisabled: false };
  update({
    move: {
      to: m.to,
      pct: movePercent(ev),
      ratio: phase === 'copiando' && total > 0
        ? `${name}: ${fmtSize(num(ev.done))} / ${fmtSize(total)} \u00b7 ${num(ev.files_done)}/${num(ev.files_total)}` : name,
      file: str(ev.file),
      // A rename or the clean-up can no longer be cancelled.
      cancelDisabled: m.cancelDisabled || phase !== 'copiando',
    },
  });
}

// The player cancels the move; the core answers with the move's end.
export function cancelMove() {
  if (S.move) update({ move: { ...S.move, cancelDisabled: true } });
  send('cancel_update');
}

function renderMove() {
  const m = S.move;
  if (!m) return;
  $('move-lead').replaceChildren(`${t('moving_lead')} `, make('b', '', m.to));
  setText('move-percent', `${Math.floor(m.pct)}%`);
  $('move-fill').style.width = `${100 - m.pct}%`;
  setText('move-ratio', m.ratio);
  setTip('move-file', m.file);
  $('move-cancel').disabled = m.cancelDisabled;
}

export function onMoveDone(p) {
  const { actions, from } = S.inst;
  endBusy();
  update({ move: null });
  updateInst({ moving: false });
  if (p.ok === true) {
    setCfg(p.config);
    closeInstall();
    showSetInstall();
    const dir = str(S.cfg.install_dir);
    toast(`${t('move_done')} ${dir}`, false, true);
    if (isObj(p.report) && p.report.source_left === true) {
      // The second half of the same answer, to the dialog the move was started from.
      // Entries of another user's stay there on purpose: the core's text names one and whose.
      const by = frontModal() || false;
      const left = str(p.report.left) || `${t('move_left')} ${from}`;
      setTimeout(() => toast(left, true, by), 3600);
    }
  } else {
    const err = errText(p.error);
    updateInst({ note: err === 'cancelado' ? { style: 'info', icon: '\uE946', text: t('move_cancelled') }
      : { style: 'bad', icon: '\uE7BA', text: err } });
  }
  if (actions) actions.refresh();
}

// Draws the dialog after every change of its fields, and the move's face after every change of it.
export function mountFolder() {
  subscribe(['inst'], renderInstall);
  subscribe(['move'], renderMove);
}
