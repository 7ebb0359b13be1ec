// The page's texts: the four tables, lookup with fallback, placeholder
// filling, number/size/e-mail formatting, the language choice and its change.

import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { fileURLToPath } from 'node:url';
import { launch, openPage, startServer } from './harness.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const expected = JSON.parse(fs.readFileSync(path.join(here, 'fixtures', 'texts.json'), 'utf8'));

let server;
let browser;
let shared;
before(async () => {
  server = await startServer();
  browser = await launch();
  shared = await openPage(browser, server);
});
after(async () => {
  await shared?.close();
  await browser?.close();
  await server?.close();
});

// A page of its own for a test that changes what others read; the checks
// that only read the tables or call the helpers share one page (and put the
// language back).
async function withPage(opts, fn) {
  if (opts === null) {
    await fn(shared);
    await shared.page.evaluate(() => {
      lang = 'pt-BR';
    });
    await shared.assertClean();
    return;
  }
  const p = await openPage(browser, server, opts);
  try {
    await fn(p);
    await p.assertClean();
  } finally {
    await p.close();
  }
}

describe('text tables', () => {
  test('the session store and the tray are named as the desktop has them, in every language', async () => {
    await withPage(null, async ({ page }) => {
      const tables = await page.evaluate(() => TEXTS);
      for (const [code, table] of Object.entries(tables)) {
        for (const key of ['keep_hint', 'close_warn_text']) {
          assert.doesNotMatch(table[key], /Windows/, `${code}.${key}: ${table[key]}`);
        }
      }
    });
  });

  test('every language holds the same keys in the same order with the same placeholders', async () => {
    await withPage(null, async ({ page }) => {
      const tables = await page.evaluate(() => TEXTS);
      assert.deepEqual(Object.keys(tables), ['pt-BR', 'en', 'es', 'ru']);
      const placeholders = (s) => (s.match(/\{[A-Za-z0-9_]+\}/g) || []).sort();
      for (const [code, table] of Object.entries(tables)) {
        assert.deepEqual(Object.keys(table), expected.keys, `keys of ${code}`);
        for (const key of expected.keys) {
          assert.equal(typeof table[key], 'string', `${code}.${key}`);
          assert.notEqual(table[key].trim(), '', `${code}.${key} is empty`);
          assert.deepEqual(placeholders(table[key]), placeholders(tables.en[key]), `placeholders of ${code}.${key}`);
        }
      }
    });
  });

  test('the telling rows read exactly as agreed in Portuguese and English', async () => {
    await withPage(null, async ({ page }) => {
      const tables = await page.evaluate(() => TEXTS);
      for (const [key, row] of Object.entries(expected.rows)) {
        assert.equal(tables['pt-BR'][key], row['pt-BR'], `pt-BR.${key}`);
        assert.equal(tables.en[key], row.en, `en.${key}`);
      }
    });
  });

  // What holds on Linux: only root writes in the system folders, and the
  // example of another folder is one in the home folder, named in the
  // player's own language (a Portuguese name reads as a typo elsewhere); the
  // build needs a 64-bit Linux. The rest of each line is as before.
  const LINUX_TEXTS = {
    'pt-BR': {
      ie_system_dir: 'O Linux só deixa o administrador (root) gravar nessa pasta (pastas do sistema, como /usr ou /opt). Escolha outra na sua pasta pessoal, por exemplo ~/Jogos.',
      gpu_req: 'Requisitos mínimos (provisórios: o jogo ainda está em testes e eles podem mudar): Linux 64-bit · processador de 4 núcleos · 8 GB de RAM · placa de vídeo DirectX 11 com 2 GB.',
    },
    en: {
      ie_system_dir: 'Linux only lets the administrator (root) write in this folder (system folders such as /usr or /opt). Choose another one in your home folder, e.g. ~/Games.',
      gpu_req: 'Minimum requirements (provisional: the game is still in testing and they may change): 64-bit Linux · 4-core processor · 8 GB of RAM · DirectX 11 graphics card with 2 GB.',
    },
    es: {
      ie_system_dir: 'Linux solo permite al administrador (root) escribir en esta carpeta (carpetas del sistema, como /usr y /opt). Elige otra en tu carpeta personal, p. ej. ~/Juegos.',
      gpu_req: 'Requisitos mínimos (provisionales: el juego aún está en pruebas y pueden cambiar): Linux 64-bit · procesador de 4 núcleos · 8 GB de RAM · tarjeta gráfica DirectX 11 con 2 GB.',
    },
    ru: {
      ie_system_dir: 'Linux разрешает запись в эту папку только администратору (root): это системная папка, такая как /usr или /opt. Выберите другую в домашней папке, например ~/Игры.',
      gpu_req: 'Минимальные требования (предварительные: игра ещё тестируется, и они могут измениться): Linux 64-bit · 4-ядерный процессор · 8 ГБ ОЗУ · видеокарта DirectX 11 с 2 ГБ.',
    },
  };

  const EXAMPLE_FOLDER = { 'pt-BR': '~/Jogos', en: '~/Games', es: '~/Juegos', ru: '~/Игры' };

  test('the system-folder refusal and the requirement line say what holds on Linux, in every language', async () => {
    await withPage(null, async ({ page }) => {
      const tables = await page.evaluate(() => TEXTS);
      for (const [code, rows] of Object.entries(LINUX_TEXTS)) {
        for (const [key, text] of Object.entries(rows)) {
          assert.equal(tables[code][key], text, `${code}.${key}`);
          assert.doesNotMatch(text, /Windows|Program|Arquivos|Archivos|D:/, `${code}.${key}`);
        }
        const advice = tables[code].ie_system_dir;
        assert.match(advice, /\(root\).*\/usr.*\/opt.*~\/\S+\.$/, code);
        assert.equal(advice.match(/~\/\S+(?=\.$)/)[0], EXAMPLE_FOLDER[code], `${code}: the example folder in its own language`);
        if (code !== 'pt-BR') assert.doesNotMatch(advice, /Jogos/, `${code}: no Portuguese folder name`);
        assert.match(rows.gpu_req, /Linux/, code);
        assert.deepEqual(rows.gpu_req.match(/\d+-bit/g), ['64-bit'], code);
      }
    });
  });

  test('the texts that name the product use Skelmont in every language', async () => {
    await withPage(null, async ({ page }) => {
      const tables = await page.evaluate(() => TEXTS);
      for (const code of ['pt-BR', 'en', 'es', 'ru']) {
        assert.match(tables[code].inst_title, /Skelmont/);
        assert.match(tables[code].inst_appended, /"Skelmont"|«Skelmont»/);
      }
    });
  });

  test('language names, boot prefixes and size units', async () => {
    await withPage(null, async ({ page }) => {
      const got = await page.evaluate(() => {
        const out = {};
        for (const code of ['pt-BR', 'en', 'es', 'ru', 'de']) {
          lang = code;
          out[code] = { prefix: bootPrefix(), rate: fmtRate(3 * 1048576), kb: fmtSize(2048) };
        }
        lang = 'pt-BR';
        return { out, names: LANG_NAMES, langs: LANGS };
      });
      assert.deepEqual(got.langs, ['pt-BR', 'en', 'es', 'ru']);
      assert.deepEqual(got.names, { 'pt-BR': 'Português', en: 'English', es: 'Español', ru: 'Русский' });
      assert.equal(got.out['pt-BR'].prefix, 'Erro ao iniciar o launcher: ');
      assert.equal(got.out.en.prefix, 'Could not start the launcher: ');
      assert.equal(got.out.es.prefix, 'Error al iniciar el launcher: ');
      assert.equal(got.out.ru.prefix, 'Не удалось запустить лаунчер: ');
      assert.equal(got.out.de.prefix, 'Could not start the launcher: ');
      assert.equal(got.out.ru.rate, '3,0 МБ/с');
      assert.equal(got.out.ru.kb, '2 КБ');
      assert.equal(got.out.en.rate, '3.0 MB/s');
      assert.equal(got.out['pt-BR'].rate, '3,0 MB/s');
      assert.equal(got.out.es.kb, '2 KB');
    });
  });
});

describe('lookup and filling', () => {
  test('a missing or empty text falls back to English, then to the key', async () => {
    await withPage({}, async ({ page }) => {
      const got = await page.evaluate(() => {
        lang = 'es';
        const out = { normal: t('play') };
        delete TEXTS.es.play;
        out.missing = t('play');
        TEXTS.es.play = '';
        out.empty = t('play');
        TEXTS.en.play = '';
        out.bothEmpty = t('play');
        out.unknown = t('no_such_key');
        out.inherited = t('constructor');
        out.hasIe = hasText('ie_same');
        out.hasFailed = hasText('ie_failed');
        lang = 'pt-BR';
        return out;
      });
      assert.deepEqual(got, {
        normal: 'Jugar',
        missing: 'Play',
        empty: 'Play',
        bothEmpty: 'play',
        unknown: 'no_such_key',
        inherited: 'constructor',
        hasIe: true,
        hasFailed: false,
      });
    });
  });

  test('placeholders are filled in one pass; absent and null values fill nothing', async () => {
    await withPage(null, async ({ page }) => {
      const got = await page.evaluate(() => {
        lang = 'en';
        const r = {
          literal: fill('ie_no_space', { need: '$&', free: '{vol}', vol: "$' $1" }),
          noVol: fill('ie_no_space', { need: '1.0 GB', free: '5 KB' }),
          nullValue: fill('diag_gpu_text', { gpu: null }),
          zero: fill('diag_repeat', { n: 0 }),
          noValues: fill('vc_exit'),
          plain: fill('play', { x: 1 }),
        };
        lang = 'pt-BR';
        return r;
      });
      assert.equal(got.literal, "Not enough space: it needs $& and there are {vol} free on $' $1. Free up space or choose another drive.");
      assert.equal(got.noVol, 'Not enough space: it needs 1.0 GB and there are 5 KB free on . Free up space or choose another drive.');
      assert.equal(got.nullValue, 'Your graphics card () is not supported: the game needs a DirectX 11 card (feature level 11_0, Shader Model 5).');
      assert.equal(got.zero, 'The game failed to start 0 times in a row. Checking and repairing the installation may fix it.');
      assert.equal(got.noValues, 'The game closed right after starting (code ).');
      assert.equal(got.plain, 'Play');
    });
  });
});

describe('formatting', () => {
  const sizes = [
    // bytes, en, pt-BR
    [0, '1 KB', '1 KB'],
    [1, '1 KB', '1 KB'],
    [1536, '2 KB', '2 KB'],
    [1048575, '1024 KB', '1024 KB'],
    [1048576, '1.0 MB', '1,0 MB'],
    [1073741823, '1,024.0 MB', '1.024,0 MB'],
    [1073741824, '1.00 GB', '1,00 GB'],
    [5 * 1073741824 + 1073741824 / 4, '5.25 GB', '5,25 GB'],
  ];
  test('sizes in bytes', async () => {
    await withPage(null, async ({ page }) => {
      const got = await page.evaluate((list) => {
        const out = [];
        for (const [b] of list) {
          lang = 'en';
          const en = fmtSize(b);
          lang = 'pt-BR';
          out.push([b, en, fmtSize(b)]);
        }
        return out;
      }, sizes);
      assert.deepEqual(got, sizes);
    });
  });

  test('numbers keep exactly the asked decimals', async () => {
    await withPage(null, async ({ page }) => {
      const got = await page.evaluate(() => {
        lang = 'en';
        const r = [fmtNum(2, 1), fmtNum(2.25, 1), fmtNum(0.5, 0), fmtNum(3.14159, 2)];
        lang = 'ru';
        r.push(fmtNum(1.5, 2));
        lang = 'pt-BR';
        return r;
      });
      assert.equal(got[0], '2.0');
      assert.match(got[1], /^2\.[23]$/);
      assert.match(got[2], /^[01]$/);
      assert.equal(got[3], '3.14');
      assert.equal(got[4], '1,50');
    });
  });

  const emails = [
    ['ab@x.org', 'ab***@x.org'],
    ['abc@x.org', 'abc***@x.org'],
    ['abcdefgh@x.org', 'abc*****@x.org'],
    ['a@b@c', 'a***@b'],
    ['@x.org', '***@x.org'],
    ['no-at-sign', 'no-at-sign'],
    ['', ''],
    ['ção@x.br', 'ção***@x.br'],
  ];
  test('the masked e-mail', async () => {
    await withPage(null, async ({ page }) => {
      const got = await page.evaluate((list) => list.map(([e]) => [e, maskEmail(e)]), emails);
      assert.deepEqual(got, emails);
    });
  });
});

describe('language choice', () => {
  const cases = [
    // browser languages, config language, chosen, page language, language saved (or null)
    [['de-DE', 'es-MX'], 'pt-BR', false, 'es', 'es'],
    [['de-DE', 'es-MX'], 'es', false, 'es', null],
    [['de-DE', 'fr-FR'], 'pt-BR', false, 'en', 'en'],
    [['PT-pt'], 'en', false, 'pt-BR', 'pt-BR'],
    [['ru-RU', 'en-US'], 'xx', false, 'ru', 'ru'],
    [['en-GB'], 'ru', true, 'ru', null],
    [['en-GB'], 'xx', true, 'pt-BR', null],
    [['es-AR'], undefined, true, 'pt-BR', null],
  ];
  for (const [languages, language, chosen, want, saved] of cases) {
    test(`browser ${languages.join(',')}, saved ${language}, chosen ${chosen} -> ${want}`, async () => {
      await withPage(null, async ({ page, mock }) => {
        const before = (await mock.calls('save_settings')).length;
        const got = await page.evaluate(
          ([list, l, c]) => {
            Object.defineProperty(navigator, 'language', { get: () => list[0], configurable: true });
            Object.defineProperty(navigator, 'languages', { get: () => list.slice(), configurable: true });
            return pickStartLang({ language: l, language_chosen: c });
          },
          [languages, language, chosen],
        );
        assert.equal(got, want);
        const calls = (await mock.calls('save_settings')).slice(before);
        if (saved === null) assert.deepEqual(calls, []);
        else assert.deepEqual(calls, [{ cmd: 'save_settings', args: { settings: { language: saved } } }]);
      });
    });
  }
});

test('a first start on a German, then Spanish system shows Spanish and saves it unchosen', async () => {
  await withPage({ languages: ['de-DE', 'es-MX'] }, async ({ page, mock }) => {
    const got = await page.evaluate(() => [systemLang(), pickStartLang({ language: 'pt-BR', language_chosen: false })]);
    assert.deepEqual(got, ['es', 'es']);
    const saves = await mock.calls('save_settings');
    assert.deepEqual(saves.at(-1).args, { settings: { language: 'es' } });
  });
});

describe('applying texts and changing language', () => {
  test('applyTexts puts the language on every keyed element and tells the tray', async () => {
    await withPage({}, async ({ page, mock }) => {
      await page.evaluate(() => {
        lang = 'ru';
        applyTexts();
      });
      const got = await page.evaluate(() => ({
        htmlLang: document.documentElement.lang,
        pw: document.querySelector('#pw-btn').textContent,
        emailPh: document.querySelector('#email').placeholder,
        closeTitle: document.querySelector('#m-close').dataset.tip,
        langValue: document.querySelector('#lang-value').textContent,
        title: document.title,
        brandHidden: [...document.querySelectorAll('[data-brand]')].map((e) => e.hidden),
        alts: [...document.querySelectorAll('[data-brand-alt]')].map((e) => e.alt),
        copyright: document.querySelector('#copyright').textContent,
        untranslated: [...document.querySelectorAll('[data-k]')].filter((e) => e.textContent === e.dataset.k).length,
      }));
      assert.deepEqual(got, {
        htmlLang: 'ru',
        pw: 'Войти',
        emailPh: 'Эл. почта',
        closeTitle: 'Закрыть',
        langValue: 'Русский',
        title: 'Skelmont',
        brandHidden: [true, true],
        alts: ['Skelmont', 'Skelmont'],
        copyright: '© Skelmont. Все права защищены.',
        untranslated: 0,
      });
      const tray = await mock.calls('tray_labels');
      assert.deepEqual(tray.at(-1).args, { show: 'Открыть лаунчер', quit: 'Выход' });
    });
  });

  test('a brand from the content document shows on both brand lines, the logos and the title', async () => {
    await withPage({}, async ({ page }) => {
      const got = await page.evaluate(() => {
        brand = 'Terra $& {brand}';
        brandCustom = true;
        applyTexts();
        const r = {
          lines: [...document.querySelectorAll('[data-brand]')].map((e) => [e.hidden, e.textContent]),
          alts: [...document.querySelectorAll('[data-brand-alt]')].map((e) => e.alt),
          title: document.title,
          copyright: document.querySelector('#copyright').textContent,
        };
        brand = 'Skelmont';
        brandCustom = false;
        return r;
      });
      assert.deepEqual(got.lines, [
        [false, 'Terra $& {brand}'],
        [false, 'Terra $& {brand}'],
      ]);
      assert.deepEqual(got.alts, ['Terra $& {brand}', 'Terra $& {brand}']);
      assert.equal(got.title, 'Terra $& {brand}');
      assert.equal(got.copyright, '© Terra $& {brand}. Todos os direitos reservados.');
    });
  });

  test('setLang applies the language, saves it as chosen and forgets the drawn content', async () => {
    await withPage({}, async ({ page, mock }) => {
      await page.evaluate(async () => {
        contentKey = '{"x":1}';
        await setLang('en');
      });
      assert.equal(await page.evaluate(() => [lang, document.documentElement.lang, contentKey].join('|')), 'en|en|');
      const saves = await mock.calls('save_settings');
      assert.deepEqual(saves.at(-1).args, { settings: { language: 'en', language_chosen: true } });
      assert.deepEqual((await mock.calls('tray_labels')).at(-1).args, { show: 'Open launcher', quit: 'Quit' });
      assert.equal(await page.evaluate(() => document.querySelector('#lang-value').textContent), 'English');

      // the same language, or one without a table, changes nothing
      const count = (await mock.calls()).length;
      await page.evaluate(async () => {
        await setLang('en');
        await setLang('de');
      });
      assert.equal((await mock.calls()).length, count);
      assert.equal(await page.evaluate(() => lang), 'en');
    });
  });

  test('a rejected save keeps the new language on screen and the drawn content', async () => {
    await withPage({ answers: { save_settings: { error: 'falha ao salvar' } } }, async ({ page }) => {
      const got = await page.evaluate(async () => {
        contentKey = 'kept';
        await setLang('es');
        return [lang, document.querySelector('#login-btn').textContent, contentKey];
      });
      assert.deepEqual(got, ['es', 'Entrar por el sitio web', 'kept']);
    });
  });
});
