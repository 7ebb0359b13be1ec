// The languages and the text lookup, imported as they are: every language's
// file names all a language needs, and the lookup falls back to English and
// then to the key.

import assert from 'node:assert/strict';
import { test } from 'node:test';
import { S, update } from '../../../ui/js/state.js';
import { LANGS, LANGUAGES, LANG_NAMES, TEXTS, bootPrefix, fill, hasLang, hasText, sizeUnits, systemLang, t } from '../../../ui/js/texts.js';

function inLang(ctx, code) {
  const was = S.lang;
  ctx.after(() => update({ lang: was }));
  update({ lang: code });
}

test('every language file names its code, name, system tags, boot words, units and the same keys', () => {
  const keys = Object.keys(TEXTS.en);
  assert.deepEqual(LANGS, ['pt-BR', 'en', 'es', 'ru']);
  for (const l of LANGUAGES) {
    assert.equal(typeof l.code, 'string');
    assert.ok(l.name && typeof l.name === 'string', l.code);
    assert.ok(Array.isArray(l.system) && l.system.length > 0, l.code);
    assert.match(l.bootPrefix, /: $/, l.code);
    assert.equal(l.units.length, 4, l.code);
    assert.deepEqual(Object.keys(l.texts), keys, `${l.code}: the same keys in the same order`);
    assert.equal(LANG_NAMES[l.code], l.name);
    assert.equal(TEXTS[l.code], l.texts);
  }
});

test('the system language: the first of the list that is ours, English otherwise', () => {
  const cases = [
    [['de-DE', 'es-MX'], 'es'],
    [['PT-pt'], 'pt-BR'],
    [['ru-RU', 'en-US'], 'ru'],
    [['en-GB', 'ru'], 'en'],
    [['de-DE', 'fr-FR'], 'en'],
    [[undefined, null, ''], 'en'],
    [[], 'en'],
  ];
  for (const [list, want] of cases) assert.equal(systemLang(list), want, list.join(','));
});

test('lookup in the current language, then English, then the key', (ctx) => {
  inLang(ctx, 'es');
  const saved = { es: TEXTS.es.play, en: TEXTS.en.play };
  ctx.after(() => { TEXTS.es.play = saved.es; TEXTS.en.play = saved.en; });
  assert.equal(t('play'), saved.es);
  TEXTS.es.play = '';
  assert.equal(t('play'), saved.en, 'an empty text falls back to English');
  TEXTS.en.play = '';
  assert.equal(t('play'), 'play', 'then to the key');
  assert.equal(t('constructor'), 'constructor', 'nothing inherited is a text');
  assert.deepEqual([hasText('ie_same'), hasText('ie_failed'), hasText('toString')], [true, false, false]);
});

test('a language without a file reads English and its boot words and units', (ctx) => {
  const cases = [
    ['pt-BR', 'Erro ao iniciar o launcher: ', 'MB'],
    ['ru', 'Не удалось запустить лаунчер: ', 'МБ'],
    ['de', 'Could not start the launcher: ', 'MB'],
  ];
  for (const [code, prefix, mb] of cases) {
    inLang(ctx, code);
    assert.equal(bootPrefix(), prefix, code);
    assert.equal(sizeUnits()[1], mb, code);
    assert.equal(hasLang(code), code !== 'de');
  }
  inLang(ctx, 'de');
  assert.equal(t('play'), TEXTS.en.play);
});

test('filling placeholders in one pass', (ctx) => {
  inLang(ctx, 'en');
  const cases = [
    [['ie_no_space', { need: '$&', free: '{vol}', vol: "$' $1" }], "Not enough space: it needs $& and there are {vol} free on $' $1. Free up space or choose another drive."],
    [['diag_repeat', { n: 0 }], null],
    [['play', { x: 1 }], TEXTS.en.play],
    [['ie_no_space', { need: '1 GB', free: null }], 'Not enough space: it needs 1 GB and there are  free on . Free up space or choose another drive.'],
  ];
  for (const [[key, values], want] of cases) {
    const got = fill(key, values);
    if (want !== null) assert.equal(got, want, key);
    else assert.doesNotMatch(got, /\{[A-Za-z0-9_]+\}/, key);
  }
  assert.match(fill('diag_repeat', { n: 0 }), /0/);
});
