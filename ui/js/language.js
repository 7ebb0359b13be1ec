// Choosing the page language: at start-up from the configuration and the
// system, and in the selector.

import { call, send } from './bridge.js';
import { hasLang, systemLang } from './texts.js';
import { S, closePopups, update } from './state.js';
import { loadContent } from './content.js';
import { refreshStatus } from './flows.js';

// The language at start-up from the configuration: the saved one, unless the
// player never chose one, in which case the page follows the system and tells
// the core (without marking the language as chosen).
export function pickStartLang(config) {
  const c = config || {};
  let lang = hasLang(c.language) ? c.language : 'pt-BR';
  if (!c.language_chosen) {
    const sys = systemLang();
    if (sys !== c.language) send('save_settings', { settings: { language: sys } });
    lang = sys;
  }
  update({ lang });
  return lang;
}

// The player picked a language in the selector.
export async function setLang(code) {
  closePopups();
  if (!hasLang(code) || code === S.lang) return;
  update({ lang: code });
  let cfg;
  try {
    cfg = await call('save_settings', { settings: { language: code, language_chosen: true } });
  } catch (e) {
    return;
  }
  update({ cfg, contentKey: '' });
  refreshStatus();
  loadContent();
}
