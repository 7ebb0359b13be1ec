// The page's languages and looking texts up in the current one, with English
// and then the key itself as fallbacks, and filling their {placeholders}.
// Everything a language needs is in its own file under texts/; adding one is
// adding its file and its line below.

import { S } from './state.js';

// The languages in the order the selector lists them.
export const LANGUAGES = [
  await import('./texts/pt-BR.js'),
  await import('./texts/en.js'),
  await import('./texts/es.js'),
  await import('./texts/ru.js'),
];

const BY_CODE = Object.fromEntries(LANGUAGES.map((l) => [l.code, l]));
// Every text the page shows, one table per language.
export const TEXTS = Object.fromEntries(LANGUAGES.map((l) => [l.code, l.texts]));
export const LANGS = LANGUAGES.map((l) => l.code);
export const LANG_NAMES = Object.fromEntries(LANGUAGES.map((l) => [l.code, l.name]));

export function hasLang(code) {
  return typeof code === 'string' && Object.hasOwn(BY_CODE, code);
}

// The current language, English when the current one has no file.
function current() {
  return hasLang(S.lang) ? BY_CODE[S.lang] : BY_CODE.en;
}

// The page language the system prefers (its list, most wanted first), English
// when it prefers none of ours.
export function systemLang(list = systemList()) {
  for (const item of list) {
    const tag = String(item || '').toLowerCase();
    const l = LANGUAGES.find((x) => x.system.some((p) => tag.startsWith(p.toLowerCase())));
    if (l) return l.code;
  }
  return 'en';
}

function systemList() {
  const nav = globalThis.navigator;
  return nav ? [nav.language, ...(nav.languages || [])] : [];
}

// Whether the current language has a text for the key (composed keys such as
// "ie_" + a folder error code fall back to the core's own text when not).
export function hasText(key) {
  return Object.hasOwn(current().texts, key);
}

function lookup(table, key) {
  if (!Object.hasOwn(table, key)) return '';
  const v = table[key];
  return typeof v === 'string' ? v : '';
}

// The current language's text, else the English one, else the key itself.
export function t(key) {
  return lookup(current().texts, key) || lookup(BY_CODE.en.texts, key) || key;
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
  return current().bootPrefix;
}

export function sizeUnits() {
  return current().units;
}
