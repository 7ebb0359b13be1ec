// Connecting the page's controls to what they do: popups, Escape, Enter in a
// message, hover lighting, the page's own tooltips and every click.

import { call, errText, send } from './bridge.js';
import { $, make } from './dom.js';
import { str } from './rules.js';
import { VIEW_SIZE } from './views.js';
import { S, closePopups, frontModal, idle, togglePopup } from './state.js';
import { drawLangList } from './render.js';
import { toast } from './toast.js';
import { makeChoice } from './choice.js';
import { changeFolder, closePanels, diagPrimary, endDiag, openSettings, saveSettings, selectTab } from './dialogs.js';
import { browseInstall, cancelMove, checkInstall, closeInstall, confirmInstall, moveMode, onInstPathInput, startMove } from './folder.js';
import { linkUrl, loadContent, openBell, openUrl, stepBanner } from './content.js';
import { saveKeep, webCancel, webCode, webLogin } from './signin.js';
import { checkNow, folderActions, periodic, play, refreshStatus, startUpdate } from './flows.js';
import { logout, pwLogin } from './session.js';
import { setLang } from './language.js';

// The account menu hangs under the account button, right edges aligned,
// never past the view's left edge. Rectangles are in zoomed pixels.
function placeAccountMenu() {
  const view = $('main').getBoundingClientRect();
  const zoom = view.width / VIEW_SIZE.main[0] || 1;
  const acc = $('account').getBoundingClientRect();
  const menu = $('account-menu');
  const width = menu.getBoundingClientRect().width / zoom;
  menu.style.right = 'auto';
  menu.style.left = `${Math.max(0, (acc.right - view.left) / zoom - width)}px`;
  menu.style.top = `${(acc.bottom - view.top) / zoom}px`;
}

// Escape does what the cancel button of the topmost open thing would do: a
// popup closes, then the message dialog, the folder dialog (not while a move
// runs: that face has no way out but its cancel, which stops the move), the
// settings dialog and the notices panel.
function onEscape() {
  hideTip();
  const o = S.open;
  if (o.popup) { closePopups(); return true; }
  if (o.message) { endDiag('cancel'); return true; }
  if (o.folder) {
    if (!S.inst.moving) closeInstall();
    return true;
  }
  if (o.panel) { closePanels(); return true; }
  return false;
}

// Enter in the message dialog takes its yellow button, as a click on it does.
// On one of the dialog's own buttons it is that button's Enter (the browser's).
// Anywhere else (the button that opened the message keeps the focus behind it)
// it never reaches what the dialog covers, also when the message has no yellow
// button. A held Enter takes one message, not the next one that opens under
// the still-pressed key.
function onEnter(e) {
  if (frontModal() !== 'damaged') return false;
  const at = document.activeElement;
  if (at && at.closest('#damaged') && at.matches('button, summary')) return false;
  const yellow = e.repeat ? null : diagPrimary();
  if (yellow) yellow.click();
  return true;
}

// Hover lighting of the sidebar follows the pointer by script: the engine can
// miss the pointer leaving when it leaves the window or a window move starts.
function wireHover() {
  const clear = () => { for (const e of document.querySelectorAll('.nav.hot')) e.classList.remove('hot'); };
  for (const e of document.querySelectorAll('.nav')) {
    e.addEventListener('pointerenter', () => e.classList.add('hot'));
    e.addEventListener('pointerleave', () => e.classList.remove('hot'));
  }
  document.addEventListener('mouseout', (e) => { if (!e.relatedTarget) clear(); });
  window.addEventListener('blur', clear);
  document.addEventListener('pointerdown', (e) => { if (e.target.closest('[data-drag]')) clear(); });
}

// The page draws its own tooltips, in its own style, from the `data-tip` of the
// element under the pointer (texts from data-title-k land there too). No
// element carries a `title`: the engine would draw its own box from it as well
// (the desktop's, also when the window comes back under a resting pointer).
const TIP_DELAY_MS = 500;
const POPUP_OF = { account: 'account-menu', lang: 'lang-list', 'start-menu-btn': 'start-menu' };
export const tip = { on: null, box: null, timer: 0, watch: null };

function hideTip() {
  clearTimeout(tip.timer);
  if (tip.box) tip.box.hidden = true;
}

function leaveTip() {
  hideTip();
  tip.on = null;
  if (tip.watch) tip.watch.disconnect();
}

export function showTip() {
  const el = tip.on;
  const text = el ? str(el.dataset.tip) : '';
  const popup = el && POPUP_OF[el.id];
  const view = el && el.closest('.view');
  if (!text || !view || (popup && S.open.popup === popup)) return;
  if (!tip.box) tip.box = make('div', 'tip');
  view.append(tip.box);
  tip.box.textContent = text;
  tip.box.hidden = false;
  // Rectangles are in zoomed pixels; the tip sits inside the zoomed view.
  const v = view.getBoundingClientRect();
  const zoom = v.width / view.offsetWidth || 1;
  const r = el.getBoundingClientRect();
  const w = tip.box.offsetWidth, h = tip.box.offsetHeight;
  const left = Math.min(Math.max(4, (r.left + r.width / 2 - v.left) / zoom - w / 2), view.offsetWidth - w - 4);
  let top = (r.bottom - v.top) / zoom + 6;
  if (top + h > view.offsetHeight - 4) top = (r.top - v.top) / zoom - h - 6;
  tip.box.style.left = `${left}px`;
  tip.box.style.top = `${Math.max(4, top)}px`;
}

function enterTip(el) {
  if (el === tip.on) return;
  leaveTip();
  if (!el) return;
  tip.on = el;
  // A tooltip that changes while the pointer is there (a new language, a new status) changes on screen too.
  tip.watch = tip.watch || new MutationObserver(() => {
    if (!tip.on || !tip.box || tip.box.hidden) return;
    const text = str(tip.on.dataset.tip);
    if (text) tip.box.textContent = text;
    else hideTip();
  });
  tip.watch.observe(el, { attributes: true, attributeFilter: ['data-tip'] });
  tip.timer = setTimeout(showTip, TIP_DELAY_MS);
}

function wireTips() {
  document.addEventListener('mouseover', (e) => enterTip(e.target.closest('[data-tip]')));
  document.addEventListener('mouseout', (e) => { if (!e.relatedTarget) leaveTip(); });
  for (const ev of ['pointerdown', 'wheel']) document.addEventListener(ev, hideTip, true);
  window.addEventListener('blur', leaveTip);
}

export function wire() {
  const click = (id, fn) => $(id).addEventListener('click', fn);
  drawLangList();
  wireHover();
  wireTips();
  document.addEventListener('keydown', (e) => {
    if (e.defaultPrevented) return;
    if ((e.key === 'Escape' && onEscape()) || (e.key === 'Enter' && onEnter(e))) e.preventDefault();
  });
  // sign-in view
  $('login-form').addEventListener('submit', (e) => {
    e.preventDefault();
    if (S.loginFace.wait) webCode();
    else if (S.loginModes.password) pwLogin();
    else webLogin();
  });
  click('login-btn', webLogin);
  click('web-code-ok', webCode);
  click('web-reopen', () => { if (S.webUrl) openUrl(S.webUrl); });
  click('web-cancel', webCancel);
  $('keep').addEventListener('change', saveKeep);
  for (const id of ['link-signup', 'link-forgot', 'link-official', 'link-youtube', 'link-facebook', 'nav-support'])
    click(id, () => { if (linkUrl(id)) openUrl(linkUrl(id)); });
  for (const id of ['l-min', 'm-min']) click(id, () => send('win_minimize'));
  for (const id of ['l-close', 'm-close']) click(id, () => send('win_close'));
  // main view
  click('start', play);
  click('start-menu-btn', () => togglePopup('start-menu'));
  click('menu-check', checkNow);
  click('update', () => startUpdate(false));
  click('menu-repair', () => startUpdate(true));
  click('repair', () => { closePanels(); startUpdate(true); });
  click('menu-folder', () => { closePopups(); call('open_game_dir').catch((e) => toast(errText(e), true)); });
  for (const id of ['menu-settings', 'gear', 'gear-top']) click(id, openSettings);
  click('cancel', () => send('cancel_update'));
  click('nav-home', () => {
    closePopups();
    closePanels();
    if (idle() && !S.updating) { refreshStatus(); loadContent(); }
  });
  click('bell', () => { if (S.open.panel !== 'bell-menu') openBell(); else closePanels(); });
  click('bell-close', closePanels);
  click('bell-menu', (e) => { if (e.target === $('bell-menu')) closePanels(); });
  click('account', () => { if (togglePopup('account-menu')) placeAccountMenu(); });
  click('logout', logout);
  click('lang', () => togglePopup('lang-list'));
  for (const el of document.querySelectorAll('[data-lang]'))
    el.addEventListener('click', (e) => { e.stopPropagation(); setLang(el.dataset.lang); });
  click('banner', () => { const b = S.banners[S.bannerAt]; if (b && b.link) openUrl(b.link); });
  click('banner-prev', (e) => { e.stopPropagation(); stepBanner(-1); });
  click('banner-next', (e) => { e.stopPropagation(); stepBanner(1); });
  // message dialog
  click('dmg-x', () => endDiag('cancel'));
  click('dmg-cancel', () => endDiag('cancel'));
  click('dmg-play', () => endDiag('play'));
  click('dmg-action', () => endDiag('action'));
  click('dmg-repair', () => endDiag('repair'));
  // folder dialog
  click('inst-x', closeInstall);
  click('inst-cancel', closeInstall);
  click('inst-browse', browseInstall);
  click('inst-ok', () => (moveMode() ? startMove() : confirmInstall(false)));
  click('inst-existing', () => confirmInstall(true));
  click('move-cancel', cancelMove);
  $('inst-path').addEventListener('input', onInstPathInput);
  $('inst-path').addEventListener('keydown', (e) => { if (e.key === 'Enter') { e.preventDefault(); checkInstall(); } });
  // settings
  makeChoice($('set-scale'), $('set-scale-list'));
  for (const el of document.querySelectorAll('[data-tab]')) el.addEventListener('click', () => selectTab(el.dataset.tab));
  click('set-x', closePanels);
  click('set-cancel', closePanels);
  click('set-save', async () => { if (await saveSettings()) refreshStatus(); });
  click('set-change', () => changeFolder(folderActions));
  // the page itself
  document.addEventListener('click', (e) => {
    if (!e.target.closest('#account, #account-menu, #lang, #start-menu-btn, #start-menu')) closePopups();
  });
  for (const ev of ['dragover', 'drop']) document.addEventListener(ev, (e) => e.preventDefault());
  window.addEventListener('focus', periodic);
  document.addEventListener('visibilitychange', periodic);
}
