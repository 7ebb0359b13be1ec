// Drawing the store on the page: the texts of the current language, the
// server and status boxes, the main button, the progress face and the account;
// and which popups, panels and dialogs of the main view show.
// `mountRender` subscribes the drawing to the fields it shows.

import { send } from './bridge.js';
import { LANGUAGES, LANG_NAMES, fill, t } from './texts.js';
import { fmtSize, maskEmail } from './format.js';
import { $, make, setText, setTooltip } from './dom.js';
import { installedMode, num, startLabelKey, statusFace, str } from './rules.js';
import { S, idle, subscribe } from './state.js';

// Text and tooltip together, for lines that may be cut on screen.
export function setTip(id, text) {
  setText(id, text);
  setTooltip(id, text);
}

// The language list of the selector, one entry per language file.
export function drawLangList() {
  $('lang-list').replaceChildren(...LANGUAGES.map((l) => {
    const b = make('button', 'pitem', l.name);
    b.type = 'button';
    b.dataset.lang = l.code;
    return b;
  }));
}

// Puts the current language's texts on every element that names a key.
export function applyTexts() {
  const { lang, brand } = S;
  document.documentElement.lang = lang;
  for (const el of document.querySelectorAll('[data-k]')) el.textContent = t(el.dataset.k);
  for (const el of document.querySelectorAll('[data-ph-k]')) el.placeholder = t(el.dataset.phK);
  for (const el of document.querySelectorAll('[data-brand]')) {
    el.textContent = brand;
    el.hidden = !S.brandCustom;
  }
  for (const el of document.querySelectorAll('[data-brand-alt]')) el.alt = brand;
  document.title = brand;
  const copy = document.getElementById('copyright');
  if (copy) copy.textContent = fill('copyright', { brand });
  send('tray_labels', { show: t('tray_show'), quit: t('tray_quit') });
  // An icon button's tooltip also names it for assistive technology.
  for (const el of document.querySelectorAll('[data-title-k]')) {
    el.dataset.tip = t(el.dataset.titleK);
    el.setAttribute('aria-label', el.dataset.tip);
  }
  const lv = document.getElementById('lang-value');
  if (lv) lv.textContent = Object.hasOwn(LANG_NAMES, lang) ? LANG_NAMES[lang] : lang;
  for (const el of document.querySelectorAll('[data-lang]')) {
    el.classList.toggle('sel', el.dataset.lang === lang);
    el.setAttribute('aria-checked', String(el.dataset.lang === lang));
  }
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
}

// The progress face of an update: the widths of the mask over the stripes and
// of the bar along the bottom edge, the numbers and the file, and whether the
// run can still be stopped.
export const PROGRESS_START = { mask: '100%', bar: '0%', percent: '0%', ratio: '', speed: '', file: '', stoppable: true };

// Cancel shows only while it can stop the run. Past that point it is gone, not
// greyed: a greyed Cancel beside a finished run (and an enabled Play) reads as
// a run still under way.
function renderCancel() {
  $('cancel').hidden = !S.updating || !(S.progress || PROGRESS_START).stoppable;
}

function renderProgress() {
  const p = S.progress || PROGRESS_START;
  $('progress-fill').style.width = p.mask;
  $('progress-fill2').style.width = p.bar;
  setText('progress-percent', p.percent);
  setText('progress-ratio', p.ratio);
  setText('progress-speed', p.speed);
  setTip('progress-file', p.file);
}

// What shows over the main view: its popups, panels and dialogs, the settings
// dialog's pane, and which sidebar entry is marked (the open panel's, else home).
const POPUPS = ['account-menu', 'start-menu', 'lang-list'];

function renderOpen() {
  const o = S.open;
  for (const id of POPUPS) $(id).hidden = o.popup !== id;
  $('settings').hidden = o.panel !== 'settings';
  $('bell-menu').hidden = o.panel !== 'bell-menu';
  $('install').hidden = !o.folder;
  // A closing message lets go of the focus at once: the engine moves it off a
  // hidden button only later, and a message opened meanwhile would find Enter
  // still on the last one's button.
  const message = $('damaged');
  if (!o.message && message.contains(document.activeElement)) document.activeElement.blur();
  message.hidden = !o.message;
  const at = o.panel === 'settings' ? 'gear' : o.panel === 'bell-menu' ? 'bell' : 'nav-home';
  for (const id of ['nav-home', 'gear', 'bell']) $(id).classList.toggle('sel', id === at);
  for (const el of document.querySelectorAll('[data-tab]')) el.classList.toggle('sel', el.dataset.tab === o.tab);
  for (const el of document.querySelectorAll('[data-pane]')) el.hidden = el.dataset.pane !== o.tab;
}

function renderAccount() {
  setText('account-email', maskEmail(S.email));
  setTooltip('account', S.account);
  setText('account-name', S.account);
  $('account-name').hidden = !S.account;
}

// Draws the main view after every change of what it shows.
export function mountRender() {
  subscribe(['status', 'running', 'busy', 'updating', 'lang'], renderStart);
  subscribe(['status', 'online', 'note', 'running', 'lang'], renderStatus);
  subscribe(['progress'], renderProgress);
  subscribe(['updating', 'progress'], renderCancel);
  subscribe(['email', 'account'], renderAccount);
  subscribe(['open'], renderOpen);
}

// Draws the texts, the main button and the status once the language is known,
// and the texts again after every change of the language or the brand (the
// texts tell the tray too, so not before).
export function mountTexts() {
  applyTexts();
  renderStart();
  renderStatus();
  subscribe(['lang', 'brand', 'brandCustom'], applyTexts);
}
