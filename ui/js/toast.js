// The toast: one short message at a time over the main view, gone after a
// while. It never covers a modal dialog (the message, folder and settings
// dialogs): a toast raised while one is open, or showing when one opens, waits
// until the dialogs have closed and then shows for its whole time, and one
// whose text the dialog in front already shows is dropped. A dialog's own
// answer to what the player did in it (a refused save, a picker that could not
// open, a finished move) shows at once, beside that dialog's box rather than
// over it.

import { $ } from './dom.js';
import { S, update } from './state.js';

// The modal dialogs, the one drawn in front first.
const MODALS = ['damaged', 'install', 'settings'];
const TOAST_MS = 3500;
const BAD_TOAST_MS = 7000;
// Room between a dialog's box and a toast beside it, and from the view's edges.
const GAP = 12;

export function frontModal() {
  return MODALS.find((id) => !$(id).hidden) || null;
}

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
  $('toast').hidden = true;
}

// Shows the message of the moment, or keeps it waiting behind a dialog. Its
// time starts when it first shows, and again when it shows after waiting.
function renderToast() {
  const m = S.toastMsg;
  const el = $('toast');
  if (!m) { el.hidden = true; return; }
  const front = frontModal();
  if (front && front !== m.owner) {
    clearTimeout(S.toastTimer);
    update({ toastTimer: null, toastMsg: { ...m, waiting: true } });
    el.hidden = true;
    return;
  }
  el.textContent = m.text;
  el.classList.toggle('bad', m.bad);
  el.style.left = '';
  el.style.top = '';
  el.hidden = false;
  if (front) placeBeside(el, front);
  if (m.waiting) {
    clearTimeout(S.toastTimer);
    update({ toastMsg: { ...m, waiting: false }, toastTimer: setTimeout(hideToast, m.bad ? BAD_TOAST_MS : TOAST_MS) });
  }
}

// A new toast replaces the one showing or waiting. `answer` says the text
// answers what the player did in a dialog, so it shows beside that dialog while
// it is in front: true for the dialog in front now, or that dialog's id.
export function toast(text, bad, answer) {
  const front = frontModal();
  const owner = typeof answer === 'string' ? answer : answer ? front : null;
  const msg = { text: String(text ?? ''), bad: !!bad, owner, waiting: true };
  if (front !== owner && dialogSays(front, msg.text)) { hideToast(); return; }
  update({ toastMsg: msg });
  renderToast();
}

// A dialog opened or closed: the toast waits, comes back, moves or is dropped.
function onModals() {
  const m = S.toastMsg;
  if (!m) return;
  const front = frontModal();
  if (front && front !== m.owner && dialogSays(front, m.text)) hideToast();
  else renderToast();
}

const watch = new MutationObserver(onModals);
for (const id of MODALS) watch.observe($(id), { attributes: true, attributeFilter: ['hidden'] });
