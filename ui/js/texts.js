// Looking texts up in the current language, with English and then the key
// itself as fallbacks, and filling their {placeholders}.

import { lang } from './state.js';
import ptBR from './texts/pt-BR.js';
import en from './texts/en.js';
import es from './texts/es.js';
import ru from './texts/ru.js';

// Every text the page shows, one table per language (texts/), the same keys in
// the same order and the same {placeholders} in each.
export const TEXTS = { 'pt-BR': ptBR, en, es, ru };

export const LANGS = ['pt-BR', 'en', 'es', 'ru'];
export const LANG_NAMES = { 'pt-BR': 'Português', en: 'English', es: 'Español', ru: 'Русский' };
const SIZE_UNITS = {
  ru: ['ГБ', 'МБ', 'КБ', '/с'],
  other: ['GB', 'MB', 'KB', '/s'],
};
const BOOT_PREFIX = {
  'pt-BR': 'Erro ao iniciar o launcher: ',
  en: 'Could not start the launcher: ',
  es: 'Error al iniciar el launcher: ',
  ru: 'Не удалось запустить лаунчер: ',
};

export function hasLang(code) {
  return typeof code === 'string' && Object.hasOwn(TEXTS, code);
}

function currentTable() {
  return hasLang(lang) ? TEXTS[lang] : TEXTS.en;
}

// Whether the current language has a text for the key (composed keys such as
// "ie_" + a folder error code fall back to the core's own text when not).
export function hasText(key) {
  return Object.hasOwn(currentTable(), key);
}

function lookup(table, key) {
  if (!Object.hasOwn(table, key)) return '';
  const v = table[key];
  return typeof v === 'string' ? v : '';
}

// The current language's text, else the English one, else the key itself.
export function t(key) {
  return lookup(currentTable(), key) || lookup(TEXTS.en, key) || key;
}

// The text of the key with each {name} replaced by values[name] (nothing when
// absent or null). One pass: what a value holds is never read as a
// placeholder or a replacement pattern.
export function fill(key, values) {
  return t(key).replace(/\{([A-Za-z0-9_]+)\}/g, (m, name) => {
    if (!values || !Object.hasOwn(values, name)) return '';
    const v = values[name];
    return v === undefined || v === null ? '' : String(v);
  });
}

export function bootPrefix() {
  return Object.hasOwn(BOOT_PREFIX, lang) ? BOOT_PREFIX[lang] : BOOT_PREFIX.en;
}

export function sizeUnits() {
  return lang === 'ru' ? SIZE_UNITS.ru : SIZE_UNITS.other;
}
