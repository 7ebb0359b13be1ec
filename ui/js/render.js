// Drawing the main view from the shared state: server and status boxes, the
// main button, progress, toasts, popups and panels.

import { t } from './texts.js';
import { fmtSize } from './format.js';
import { $, setText, setTooltip } from './dom.js';
import { installedMode, num, startLabelKey, statusFace, str } from './rules.js';
import { S, idle } from './state.js';
import { closeInstall } from './folder.js';

// Text and tooltip together, for lines that may be cut on screen.
export function setTip(id, text) {
  setText(id, text);
  setTooltip(id, text);
}

export function renderStatus() {
  const s = S.status;
  let installed = '\u2014';
  if (s) installed = installedMode(s) ? str(s.installed) || '\u2014' : `${str(s.client_version) || '\u2014'} (${t('dev_tag')})`;
  setText('ver-installed', installed);
  setText('ver-latest', (s && str(s.available)) || '\u2014');
  const showSize = !!s && s.needs_update === true && num(s.download_bytes) > 0;
  $('size-box').hidden = !showSize;
  if (showSize) setText('size-value', fmtSize(num(s.download_bytes)));
  const dot = $('server-dot');
  dot.classList.toggle('online', S.online === true);
  dot.classList.toggle('offline', S.online === false);
  setText('server-text', t(S.online === true ? 'server_online' : S.online === false ? 'server_offline' : 'server_unknown'));
  const f = statusFace(S.note, S.running, s, t, fmtSize);
  const box = $('statusbox');
  for (const c of ['ok', 'warn', 'bad', 'work', 'mute']) box.classList.toggle(c, c === f.style);
  setText($('status-icon').querySelector('.ico'), f.icon);
  setText('status-title', f.title);
  setTip('status', f.msg);
}

export function renderStart() {
  const s = S.status;
  const key = startLabelKey(s, S.running);
  setText('start-label', t(key));
  $('start').disabled = S.busy || S.running;
  $('start').classList.toggle('blocked', !!s && s.below_minimum === true && key === 'play');
  $('start').classList.toggle('running', key === 'running');
  const canRepair = idle() && !!s && !!s.available;
  $('repair').disabled = !canRepair;
  $('menu-repair').disabled = !canRepair;
  $('menu-check').disabled = !idle();
  $('menu-folder').disabled = S.updating;
  $('update').hidden = !(s && s.needs_update === true && !installedMode(s) && !S.busy);
  $('idle').hidden = S.updating;
  $('progress').hidden = !S.updating;
  // The progress face has its own bar along the bottom edge: no busy bar beside it.
  $('statusbox').classList.toggle('updating', S.updating);
  $('cancel').hidden = !S.updating;
}

export function resetProgress() {
  $('cancel').disabled = false;
  $('progress-fill').style.width = '100%';
  $('progress-fill2').style.width = '0%';
  setText('progress-percent', '0%');
  for (const id of ['progress-ratio', 'progress-speed']) setText(id, '');
  setTip('progress-file', '');
}

export function setStatus(text, kind, title) {
  S.note = text ? { text: String(text), kind: kind === true ? 'bad' : kind || 'info', title: title || '' } : null;
  renderStatus();
}

export function closePopups() {
  for (const id of ['account-menu', 'start-menu', 'lang-list']) $(id).hidden = true;
}

export function markNav() {
  const at = !$('settings').hidden ? 'gear' : !$('bell-menu').hidden ? 'bell' : 'nav-home';
  for (const id of ['nav-home', 'gear', 'bell']) $(id).classList.toggle('sel', id === at);
}

export function closePanels() {
  $('settings').hidden = true;
  $('bell-menu').hidden = true;
  closeInstall();
  markNav();
}
