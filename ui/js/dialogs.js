// The message dialog (one for every message, with one pending set of
// handlers), the settings dialog, and closing the main view's panels.

import { call, errText } from './bridge.js';
import { t } from './texts.js';
import { $, setText, setTextKeeping } from './dom.js';
import { num, str } from './rules.js';
import { show } from './views.js';
import { S, closePopups, idle, setCfg, setOpen, subscribe, update } from './state.js';
import { setTip } from './render.js';
import { toast } from './toast.js';
import { closeInstall, openInstall, showSetInstall } from './folder.js';
import { addChoice, closeChoice } from './choice.js';

// The settings dialog, the notices panel and the folder dialog.
export function closePanels() {
  setOpen({ panel: null });
  closeInstall();
}

// The message dialog: one for every message, with one pending set of
// handlers, given by its opener: onPlay, onAction, onCancel, and onRepair
// (after onCancel) for a message that offers the repair.

export function openDiag(o) {
  closePopups();
  closePanels();
  const prev = S.diag;
  update({ diag: null });
  if (prev && prev.onCancel) prev.onCancel();
  update({ diag: o });
  setOpen({ message: true });
}

function renderDiag() {
  const o = S.diag;
  if (!o) return;
  setText('dmg-title', o.title || '');
  setText('dmg-text', o.text || '');
  setTextKeeping('dmg-req', o.req || '', /\d+-bit/g);
  $('dmg-req').hidden = !o.req;
  $('dmg-details').hidden = !o.details;
  $('dmg-details').open = false;
  setText('dmg-detail-text', o.details || '');
  $('dmg-action').hidden = !o.action;
  setText('dmg-action', o.action || '');
  $('dmg-repair').hidden = !o.repair;
  $('dmg-play').hidden = !o.play;
  setText('dmg-play', o.play || t('play_anyway'));
  const yellow = primaryId(o);
  for (const id of ['dmg-action', 'dmg-play']) $(id).classList.toggle('primary', id === yellow);
}

// The yellow button is the one to take when in doubt: the play button,
// unless the message names its extra action as the safe way.
const primaryId = (o) => (o.safe === 'action' ? 'dmg-action' : 'dmg-play');

// The open message's yellow button when it shows one (what Enter takes), else null.
export function diagPrimary() {
  const o = S.diag;
  if (!o) return null;
  const b = $(primaryId(o));
  return b.hidden ? null : b;
}

export function endDiag(how) {
  const o = S.diag;
  update({ diag: null });
  setOpen({ message: false });
  if (!o) return;
  if (how === 'play') { if (o.onPlay) o.onPlay(); }
  else if (how === 'action') { if (o.onAction) o.onAction(); }
  else {
    if (o.onCancel) o.onCancel();
    if (how === 'repair' && o.onRepair) o.onRepair();
  }
}

// A message the game's end leaves open closes, and none of its choices runs.
export function dropDiag() {
  update({ diag: null });
  setOpen({ message: false });
}

// The settings dialog.

export function selectTab(name) {
  setOpen({ tab: name });
}

export function openSettings() {
  closePopups();
  const c = S.cfg;
  showSetInstall();
  $('set-limit').value = String(typeof c.download_limit_kbps === 'number' ? c.download_limit_kbps : 0);
  $('set-parallel').value = String(num(c.download_parallel) || 3);
  $('set-keep').checked = c.keep_session === true;
  $('set-dx11').checked = c.dx11_mode === true;
  const scale = typeof c.ui_scale === 'number' ? String(c.ui_scale) : '1';
  const choice = $('set-scale');
  closeChoice(choice);
  if (![...choice.options].some((o) => o.value === scale)) addChoice(choice, scale, `${Math.round(Number(scale) * 100)}%`);
  choice.value = scale;
  setText('set-email', S.email);
  setTip('set-info', `${t('launcher_version')} ${str(c.launcher_version)} \u00b7 ${t('server')}: ${str(c.backend_url)}`);
  setOpen({ panel: 'settings', tab: 'general' });
}

// Saves the dialog's settings; answers whether they were saved (the dialog is
// then closed and the main view drawn at the new scale).
export async function saveSettings() {
  const limit = Number($('set-limit').value);
  const parallel = Number($('set-parallel').value);
  const scale = Number($('set-scale').value);
  const settings = {
    download_limit_kbps: $('set-limit').value === '' || Number.isNaN(limit) ? 0 : limit,
    download_parallel: $('set-parallel').value === '' || !parallel ? 3 : parallel,
    keep_session: $('set-keep').checked,
    ui_scale: Number.isNaN(scale) ? 1 : scale,
    dx11_mode: $('set-dx11').checked,
  };
  let cfg;
  try { cfg = await call('save_settings', { settings }); } catch (e) { toast(errText(e), true, true); return false; }
  setCfg(cfg);
  closePanels();
  toast(t('saved'));
  await show('main');
  return true;
}

// Opens the folder dialog to change the folder, with its actions (see openInstall).
export function changeFolder(actions) {
  if (!idle() || S.updating) toast(t('change_busy'), true, true);
  else openInstall('change', actions);
}

// Draws the message dialog after every change of its message.
export function mountDialogs() {
  subscribe(['diag'], renderDiag);
}
