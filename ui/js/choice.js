// A choice drawn by the page in place of the engine's own select and popup: a
// button (role combobox) that shows the chosen option, and a list (role
// listbox) of option buttons that opens under it, in the page's fonts and at
// the view's zoom. The focus stays on the button; the keyboard moves the
// active option (up, down, home, end), Enter or Space takes it, Escape and Tab
// close the list without a change. Like a select, the button has `value` and
// `options` (each with `value` and its text), and says `change` when the player
// picks another option.

import { make } from './dom.js';

// Room between the button and its list.
const GAP = 4;

const choices = new Map();

function optionsOf(c) {
  return [...c.list.querySelectorAll('[role="option"]')];
}

function isOpen(c) {
  return !c.list.hidden;
}

function markActive(c, i) {
  const opts = optionsOf(c);
  c.active = Math.max(0, Math.min(opts.length - 1, i));
  opts.forEach((o, k) => o.classList.toggle('active', k === c.active));
  const on = opts[c.active];
  if (on) c.button.setAttribute('aria-activedescendant', on.id);
  else c.button.removeAttribute('aria-activedescendant');
}

// Under the button when the view has room for the list there, else above it.
// Rectangles are in zoomed pixels; the list sits in the button's overlay,
// outside the pane that would clip it.
function place(c) {
  const host = c.list.offsetParent;
  if (!host) return;
  const h = host.getBoundingClientRect();
  const zoom = h.width / host.offsetWidth || 1;
  const b = c.button.getBoundingClientRect();
  c.list.style.left = `${(b.left - h.left) / zoom}px`;
  c.list.style.minWidth = `${b.width / zoom}px`;
  const below = (b.bottom - h.top) / zoom + GAP;
  const above = (b.top - h.top) / zoom - GAP - c.list.offsetHeight;
  c.list.style.top = `${below + c.list.offsetHeight <= host.offsetHeight - GAP || above < 0 ? below : above}px`;
}

function open(c) {
  if (isOpen(c)) return;
  c.list.hidden = false;
  c.button.setAttribute('aria-expanded', 'true');
  const at = optionsOf(c).findIndex((o) => o.value === c.value);
  markActive(c, at < 0 ? 0 : at);
  place(c);
}

export function closeChoice(button) {
  const c = choices.get(button);
  if (!c || !isOpen(c)) return;
  c.list.hidden = true;
  c.button.setAttribute('aria-expanded', 'false');
  c.button.removeAttribute('aria-activedescendant');
}

// Shows the option with this value as chosen; none when no option has it.
function select(c, value) {
  const opts = optionsOf(c);
  const chosen = opts.find((o) => o.value === value) || null;
  c.value = chosen ? chosen.value : '';
  for (const o of opts) {
    o.classList.toggle('sel', o === chosen);
    o.setAttribute('aria-selected', String(o === chosen));
  }
  c.label.textContent = chosen ? chosen.textContent : '';
}

function pick(c, i) {
  const o = optionsOf(c)[i];
  closeChoice(c.button);
  if (!o || o.value === c.value) return;
  select(c, o.value);
  c.button.dispatchEvent(new Event('change', { bubbles: true }));
}

const KEY_STEP = { ArrowDown: 1, ArrowUp: -1, PageDown: Infinity, End: Infinity, PageUp: -Infinity, Home: -Infinity };

function onKey(c, e) {
  if (e.altKey && e.key === 'ArrowDown' && !isOpen(c)) open(c);
  else if (Object.hasOwn(KEY_STEP, e.key)) {
    if (!isOpen(c)) open(c);
    else markActive(c, c.active + KEY_STEP[e.key]);
  } else if (e.key === 'Enter' || e.key === ' ') {
    if (isOpen(c)) pick(c, c.active);
    else open(c);
  } else if (e.key === 'Escape' && isOpen(c)) closeChoice(c.button);
  else {
    if (e.key === 'Tab') closeChoice(c.button);
    return;
  }
  // Handled here: no click of the button, and Escape closes no dialog.
  e.preventDefault();
  e.stopPropagation();
}

function optionId(c, i) {
  return `${c.list.id}-${i}`;
}

// Adds an option at the end of the list (a value no listed option has).
export function addChoice(button, value, text) {
  const c = choices.get(button);
  const o = make('button', 'pitem', text);
  o.type = 'button';
  o.value = String(value);
  o.tabIndex = -1;
  o.setAttribute('role', 'option');
  o.setAttribute('aria-selected', 'false');
  o.id = optionId(c, optionsOf(c).length);
  c.list.append(o);
}

// Makes `button` and `list` one choice; the options already in the list stay.
export function makeChoice(button, list) {
  const c = { button, list, value: '', active: 0, label: make('span', 'choice-value') };
  choices.set(button, c);
  button.replaceChildren(c.label);
  button.setAttribute('aria-expanded', 'false');
  optionsOf(c).forEach((o, i) => {
    o.id = optionId(c, i);
    o.setAttribute('aria-selected', 'false');
  });
  Object.defineProperties(button, {
    value: { get: () => c.value, set: (v) => select(c, String(v)), configurable: true },
    options: { get: () => optionsOf(c), configurable: true },
  });
  select(c, optionsOf(c)[0] ? optionsOf(c)[0].value : '');
  button.addEventListener('click', () => (isOpen(c) ? closeChoice(button) : open(c)));
  button.addEventListener('keydown', (e) => onKey(c, e));
  button.addEventListener('blur', () => closeChoice(button));
  // A press in the list keeps the focus on the button.
  list.addEventListener('mousedown', (e) => e.preventDefault());
  list.addEventListener('pointermove', (e) => {
    const o = e.target.closest('[role="option"]');
    if (o) markActive(c, optionsOf(c).indexOf(o));
  });
  list.addEventListener('click', (e) => {
    const o = e.target.closest('[role="option"]');
    if (o) pick(c, optionsOf(c).indexOf(o));
  });
  document.addEventListener('pointerdown', (e) => {
    if (isOpen(c) && !button.contains(e.target) && !list.contains(e.target)) closeChoice(button);
  }, true);
}
