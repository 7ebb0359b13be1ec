// The toast: one short message at a time over the main view, gone after a
// while. It never covers a modal dialog (the message, folder and settings
// dialogs): a toast raised while one is open, or showing when one opens, waits
// until the dialogs have closed and then shows for its whole time, and one
// whose text the dialog in front already shows is dropped. A dialog's own
// answer to what the player did in it (a refused save, a picker that could not
// open, a finished move) shows at once, beside that dialog's box rather than
// over it.

import { $ } from './dom.js';
import { S, frontModal, subscribe, update } from './state.js';

const TOAST_MS = 3500;
const BAD_TOAST_MS = 7000;
// Room between a dialog's box and a toast beside it, and from the view's edges.
const GAP = 12;

// Whether the dialog shows this text already (it then says as much or more).
function dialogSays(id, text) {
  return !!id && text !== '' && $(id).textContent.includes(text);
}

// Below the dialog's box when the view has room for it there, else above it.
// Rectangles are in zoomed pixels; the toast sits inside the zoomed view.
function placeBeside(el, id) {
  const view = $('main');
  const v = view.getBoundingClientRect();
  const zoom = v.width / view.offsetWidth || 1;
  const box = $(id).querySelector('.dlg').getBoundingClientRect();
  el.style.left = `${(box.left + box.width / 2 - v.left) / zoom}px`;
  const h = el.offsetHeight;
  const below = (box.bottom - v.top) / zoom + GAP;
  const above = (box.top - v.top) / zoom - GAP - h;
  el.style.top = `${below + h <= view.offsetHeight - GAP || above < GAP ? below : above}px`;
}

function hideToast() {
  clearTimeout(S.toastTimer);
  update({ toastTimer: null, toastMsg: null });
}

// The message as the dialogs open now leave it: waiting behind a dialog in
// front that it does not answer, else showing (beside its dialog when that is
// in front). Its time starts when it first shows, and again when it shows
// after waiting.
function settle(m) {
  const front = frontModal();
  if (front && front !== m.owner) {
    clearTimeout(S.toastTimer);
    update({ toastTimer: null, toastMsg: m.waiting ? m : { ...m, waiting: true, beside: null } });
  } else if (m.waiting) {
    clearTimeout(S.toastTimer);
    update({ toastMsg: { ...m, waiting: false, beside: front }, toastTimer: setTimeout(hideToast, m.bad ? BAD_TOAST_MS : TOAST_MS) });
  } else if (m.beside !== front) {
    update({ toastMsg: { ...m, beside: front } });
  }
}

// A new toast replaces the one showing or waiting. `answer` says the text
// answers what the player did in a dialog, so it shows beside that dialog while
// it is in front: true for the dialog in front now, or that dialog's id.
export function toast(text, bad, answer) {
  const front = frontModal();
  const owner = typeof answer === 'string' ? answer : answer ? front : null;
  const msg = { text: String(text ?? ''), bad: !!bad, owner, waiting: true, beside: null };
  if (front !== owner && dialogSays(front, msg.text)) { hideToast(); return; }
  settle(msg);
}

// A dialog opened or closed: the toast waits, comes back, moves or is dropped.
function onModals() {
  const m = S.toastMsg;
  if (!m) return;
  const front = frontModal();
  if (front && front !== m.owner && dialogSays(front, m.text)) hideToast();
  else settle(m);
}

function renderToast() {
  const m = S.toastMsg;
  const el = $('toast');
  if (!m || m.waiting) { el.hidden = true; return; }
  el.textContent = m.text;
  el.classList.toggle('bad', m.bad);
  el.style.left = '';
  el.style.top = '';
  el.hidden = false;
  if (m.beside) placeBeside(el, m.beside);
}

// Draws the toast after every change of it. The dialogs' opening and closing
// is looked at once the change that made it is complete (opening one dialog
// closes others first, and draws its text before it shows).
export function mountToast() {
  subscribe(['toastMsg'], renderToast);
  let queued = false;
  subscribe(['open'], () => {
    if (queued) return;
    queued = true;
    queueMicrotask(() => { queued = false; onModals(); });
  });
}
