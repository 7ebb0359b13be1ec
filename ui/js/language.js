// Choosing the page language (at start-up and in the selector) and putting
// its texts on the page.

import { call, send } from './bridge.js';
import { LANG_NAMES, fill, hasLang, t } from './texts.js';
import { brand, brandCustom, lang, replaceCfg, setContentKey, useLang } from './state.js';
import { closePopups, renderStart, renderStatus } from './render.js';
import { refreshStatus } from './flows.js';
import { loadContent, renderCards } from './content.js';

// The page language the system prefers, English when it prefers none of ours.
export function systemLang() {
  const list = [navigator.language, ...(navigator.languages || [])];
  for (const item of list) {
    const l = String(item || '').toLowerCase();
    if (l.startsWith('pt')) return 'pt-BR';
    if (l.startsWith('es')) return 'es';
    if (l.startsWith('ru')) return 'ru';
    if (l.startsWith('en')) return 'en';
  }
  return 'en';
}

// The language at start-up from the configuration: the saved one, unless the
// player never chose one, in which case the page follows the system and tells
// the core (without marking the language as chosen).
export function pickStartLang(config) {
  const c = config || {};
  useLang(hasLang(c.language) ? c.language : 'pt-BR');
  if (!c.language_chosen) {
    const sys = systemLang();
    if (sys !== c.language) send('save_settings', { settings: { language: sys } });
    useLang(sys);
  }
  return lang;
}

// Puts the current language's texts on every element that names a key.
export function applyTexts() {
  document.documentElement.lang = lang;
  for (const el of document.querySelectorAll('[data-k]')) el.textContent = t(el.dataset.k);
  for (const el of document.querySelectorAll('[data-ph-k]')) el.placeholder = t(el.dataset.phK);
  for (const el of document.querySelectorAll('[data-brand]')) {
    el.textContent = brand;
    el.hidden = !brandCustom;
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
  renderStart();
  renderStatus();
  renderCards();
}

// The player picked a language in the selector.
export async function setLang(code) {
  closePopups();
  if (!hasLang(code) || code === lang) return;
  useLang(code);
  applyTexts();
  try {
    replaceCfg(await call('save_settings', { settings: { language: code, language_chosen: true } }));
  } catch (e) {
    return;
  }
  setContentKey('');
  refreshStatus();
  loadContent();
}
