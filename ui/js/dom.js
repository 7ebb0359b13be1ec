// Small helpers over the document, the page's stored acknowledgements, and
// the rules that hold everywhere on the page.

export function $(id) {
  return document.getElementById(id);
}

export function setHidden(el, hidden) {
  const e = typeof el === 'string' ? $(el) : el;
  if (e) e.hidden = !!hidden;
}

// Data always goes in as text, never as markup.
export function setText(el, text) {
  const e = typeof el === 'string' ? $(el) : el;
  if (e) e.textContent = text === undefined || text === null ? '' : String(text);
}

// The same text, with each match of `keep` in a span that never breaks inside
// (a line break after the hyphen of "64-bit" reads as two words).
export function setTextKeeping(id, text, keep) {
  const e = $(id);
  e.textContent = '';
  let at = 0;
  for (const m of String(text).matchAll(keep)) {
    e.append(String(text).slice(at, m.index), make('span', 'nobr', m[0]));
    at = m.index + m[0].length;
  }
  e.append(String(text).slice(at));
}

// The page's own tooltip of an element (drawn by the wiring module). Never a
// `title`: the engine would draw its own box from that.
export function setTooltip(el, text) {
  const e = typeof el === 'string' ? $(el) : el;
  if (e) e.dataset.tip = text === undefined || text === null ? '' : String(text);
}

export function make(tag, cls, text) {
  const e = document.createElement(tag);
  if (cls) e.className = cls;
  if (text !== undefined && text !== null) e.textContent = String(text);
  return e;
}

// The page's only stored values: acknowledgements of a graphics warning and
// of a runtime warning the player chose to pass. A storage that fails only
// loses the memory (a read then answers null, a write false).
export const STORE_GPU_ACK = 'sk_gpu_ack';
export const STORE_VC_ACK = 'sk_vc_ack';

export function storeGet(key) {
  try {
    return window.localStorage.getItem(key);
  } catch (e) {
    return null;
  }
}

export function storeSet(key, value) {
  try {
    window.localStorage.setItem(key, String(value));
    return true;
  } catch (e) {
    return false;
  }
}

export function storeDel(key) {
  try {
    window.localStorage.removeItem(key);
    return true;
  } catch (e) {
    return false;
  }
}

// Rules that hold everywhere on the page: no browser context menu (text
// selection is limited in the stylesheet), and no form is ever submitted by
// the browser itself (the sign-in form's handler does the work).
document.addEventListener('contextmenu', (e) => e.preventDefault());
document.addEventListener('submit', (e) => e.preventDefault());
