// The page's elements, their arrangement and scaling, its fonts and icons,
// and the harness's own guard against what the security policy refuses.

import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { launch, openPage, startServer, uiRoot } from './harness.mjs';

let server;
let browser;
let shared;
before(async () => {
  server = await startServer();
  browser = await launch();
  // The start-up never gets its answer here, so the page stays as loaded.
  shared = await openPage(browser, server, { answers: { boot: { defer: true } } });
});
after(async () => {
  await shared?.close();
  await browser?.close();
  await server?.close();
});

async function onShared(fn) {
  await fn(shared);
  await shared.assertClean();
}

async function withPage(opts, fn) {
  const p = await openPage(browser, server, opts);
  try {
    await fn(p);
    await p.assertClean();
  } finally {
    await p.close();
  }
}

const IDS = [
  'account', 'account-email', 'account-menu', 'account-name', 'banner', 'banner-img', 'banner-next',
  'banner-prev', 'bell', 'bell-close', 'bell-dot', 'bell-menu', 'cancel', 'cards', 'copyright', 'damaged',
  'dmg-action', 'dmg-cancel', 'dmg-detail-text', 'dmg-details', 'dmg-play', 'dmg-repair', 'dmg-req',
  'dmg-text', 'dmg-title', 'dmg-x', 'email', 'gear', 'gear-top', 'idle', 'inst-browse', 'inst-cancel',
  'inst-existing', 'inst-final', 'inst-form', 'inst-free', 'inst-free-label', 'inst-lead', 'inst-meter',
  'inst-moving', 'inst-need', 'inst-need-label', 'inst-need-sub', 'inst-note', 'inst-note-text', 'inst-ok',
  'inst-path', 'inst-title', 'inst-x', 'install', 'keep', 'l-close', 'l-min', 'lang', 'lang-value',
  'link-facebook', 'link-forgot', 'link-official', 'link-signup', 'link-youtube', 'login', 'login-btn',
  'login-common', 'login-error', 'login-form', 'login-or', 'login-server', 'logout', 'm-close', 'm-min',
  'main', 'menu-check', 'menu-folder', 'menu-repair', 'menu-settings', 'move-cancel', 'move-file',
  'move-fill', 'move-lead', 'move-percent', 'move-ratio', 'nav-home', 'nav-support', 'notice-list',
  'pair-code', 'password', 'progress', 'progress-file', 'progress-fill', 'progress-fill2',
  'progress-percent', 'progress-ratio', 'progress-speed', 'pw-btn', 'pw-idle', 'repair', 'server-dot',
  'server-text', 'serverbox', 'set-cancel', 'set-change', 'set-dx11', 'set-email', 'set-info', 'set-install',
  'set-keep', 'set-limit', 'set-parallel', 'set-save', 'set-scale', 'set-x', 'settings', 'site-lead',
  'size-box', 'size-value', 'start', 'start-label', 'start-menu', 'start-menu-btn', 'status', 'status-icon',
  'status-title', 'statusbox', 'toast', 'update', 'ver-installed', 'ver-latest', 'web-cancel', 'web-code',
  'web-code-ok', 'web-idle', 'web-reopen', 'web-wait',

];

const START_HIDDEN = [
  'login', 'main', 'login-or', 'web-idle', 'link-forgot', 'web-wait', 'login-error', 'nav-support', 'bell-dot',
  'link-official', 'link-youtube', 'link-facebook', 'account-menu', 'banner-img', 'size-box', 'progress',
  'cancel', 'start-menu', 'update', 'bell-menu', 'settings', 'install', 'damaged', 'toast', 'inst-existing',
  'inst-moving', 'dmg-req', 'dmg-action', 'dmg-play',
];

describe('elements', () => {
  test('every id of the page is there exactly once, and no id repeats', async () => {
    await onShared(async ({ page }) => {
      const got = await page.evaluate((ids) => {
        const counts = Object.fromEntries(ids.map((id) => [id, document.querySelectorAll(`[id="${id}"]`).length]));
        const all = [...document.querySelectorAll('[id]')].map((e) => e.id);
        return { counts, repeated: all.filter((id, i) => all.indexOf(id) !== i) };
      }, IDS);
      for (const id of IDS) assert.equal(got.counts[id], 1, id);
      assert.deepEqual(got.repeated, []);
    });
  });

  test('what starts hidden is hidden, and the rest of each view shows once it is chosen', async () => {
    await onShared(async ({ page }) => {
      const hidden = await page.evaluate((ids) => ids.filter((id) => !document.getElementById(id).hidden), START_HIDDEN);
      assert.deepEqual(hidden, [], 'not hidden at start');
      const brand = await page.evaluate(() => [...document.querySelectorAll('[data-brand]')].map((e) => e.hidden));
      assert.deepEqual(brand, [true, true]);

      await page.evaluate(() => show('main'));
      const shown = await page.evaluate(() =>
        ['nav-home', 'gear', 'repair', 'bell', 'serverbox', 'account', 'lang', 'gear-top', 'm-min', 'm-close', 'banner',
          'cards', 'statusbox', 'idle', 'status-icon', 'start', 'start-menu-btn', 'copyright', 'ver-installed',
          'ver-latest'].filter((id) => !document.getElementById(id).checkVisibility()),
      );
      assert.deepEqual(shown, [], 'not visible on the main view');
      const arrows = await page.evaluate(() => ['banner-prev', 'banner-next'].map((id) => getComputedStyle(document.getElementById(id)).display));
      assert.deepEqual(arrows, ['none', 'none']);
      const initial = await page.evaluate(() => ({
        installed: document.getElementById('ver-installed').textContent,
        latest: document.getElementById('ver-latest').textContent,
        pair: document.getElementById('pair-code').textContent,
        navSel: [...document.querySelectorAll('.nav.sel')].map((e) => e.id),
        cards: [...document.querySelectorAll('#cards img')].map((i) => new URL(i.src).pathname),
      }));
      assert.deepEqual(initial, {
        installed: '—',
        latest: '—',
        pair: '---',
        navSel: ['nav-home'],
        cards: ['/img/card1.jpg', '/img/card2.jpg', '/img/card3.jpg'],
      });

      await page.evaluate(() => show('login'));
      const login = await page.evaluate(() =>
        ['login-form', 'l-min', 'l-close', 'pw-idle', 'email', 'password', 'pw-btn', 'login-common', 'keep', 'link-signup',
          'login-server'].filter((id) => !document.getElementById(id).checkVisibility()),
      );
      assert.deepEqual(login, [], 'not visible on the sign-in view');
      assert.equal(await page.evaluate(() => document.getElementById('main').checkVisibility()), false);
    });
  });

  test('settings tabs and panes are named by attribute; the general pane shows first', async () => {
    await onShared(async ({ page }) => {
      const got = await page.evaluate(() => ({
        tabs: [...document.querySelectorAll('#settings [data-tab]')].map((e) => [e.dataset.tab, e.classList.contains('sel')]),
        panes: [...document.querySelectorAll('#settings [data-pane]')].map((e) => [e.dataset.pane, e.hidden]),
        accountIds: document.querySelectorAll('#account').length,
      }));
      assert.deepEqual(got.tabs, [['general', true], ['download', false], ['account', false]]);
      assert.deepEqual(got.panes, [['general', false], ['download', true], ['account', true]]);
      assert.equal(got.accountIds, 1);
    });
  });

  test('fields and choices carry their limits', async () => {
    await onShared(async ({ page }) => {
      const got = await page.evaluate(() => {
        const a = (id, ...names) => names.map((n) => document.getElementById(id).getAttribute(n));
        return {
          email: a('email', 'type', 'maxlength'),
          password: a('password', 'type', 'maxlength'),
          webCode: a('web-code', 'maxlength'),
          instPath: a('inst-path', 'maxlength'),
          limit: a('set-limit', 'type', 'min', 'max', 'step'),
          parallel: a('set-parallel', 'type', 'min', 'max', 'step'),
          scale: [...document.getElementById('set-scale').options].map((o) => [o.value, o.textContent]),
          keep: a('keep', 'type'),
          setKeep: a('set-keep', 'type'),
          dx11: a('set-dx11', 'type'),
          form: document.getElementById('pw-btn').form.id,
          langs: [...document.querySelectorAll('#lang [data-lang]')].map((e) => [e.dataset.lang, e.textContent]),
          okLabel: document.getElementById('web-code-ok').textContent,
          more: document.getElementById('start-menu-btn').textContent,
          menu: [...document.getElementById('start-menu').children].map((e) => e.id || e.tagName),
          dmgDetails: document.getElementById('dmg-details').tagName,
          dmgOpen: document.getElementById('dmg-details').open,
        };
      });
      assert.deepEqual(got, {
        email: ['email', '190'],
        password: ['password', '128'],
        webCode: ['64'],
        instPath: ['260'],
        limit: ['number', '0', '1000000', '100'],
        parallel: ['number', '1', '8', '1'],
        scale: [['0.75', '75%'], ['0.9', '90%'], ['1', '100%'], ['1.25', '125%']],
        keep: ['checkbox'],
        setKeep: ['checkbox'],
        dx11: ['checkbox'],
        form: 'login-form',
        langs: [['pt-BR', 'Português'], ['en', 'English'], ['es', 'Español'], ['ru', 'Русский']],
        okLabel: 'OK',
        more: '▼',
        menu: ['menu-check', 'update', 'menu-repair', 'menu-folder', 'HR', 'menu-settings'],
        dmgDetails: 'DETAILS',
        dmgOpen: false,
      });
    });
  });

  test('every key attribute names a text, and each agreed key is carried', async () => {
    const textKeys = [
      'cancel', 'settings', 'keep_logged', 'check_repair', 'use_existing', 'tab_general', 'tab_download', 'tab_account',
      'size', 'site_lead', 'set_scale', 'set_parallel', 'set_limit', 'set_install', 'save', 'reopen', 'pair_hint',
      'notices', 'no_account', 'nav_support', 'nav_repair', 'nav_news', 'nav_home', 'my_account', 'move_hint',
      'menu_update', 'menu_folder', 'menu_check', 'logout', 'login_site', 'login_pw', 'login_or', 'latest_version',
      'keep_hint', 'inst_folder', 'inst_final', 'game_version', 'forgot', 'details', 'confirm_browser', 'change',
      'cancel_login', 'browse', 'set_dx11', 'dx11_hint',
    ];
    const placeholderKeys = ['email_ph', 'password_ph', 'code_ph'];
    const titleKeys = ['minimize', 'close', 'settings', 'more_options', 'link_site', 'link_videos', 'link_community'];
    await onShared(async ({ page }) => {
      const got = await page.evaluate(() => ({
        k: [...document.querySelectorAll('[data-k]')].map((e) => e.dataset.k),
        ph: [...document.querySelectorAll('[data-ph-k]')].map((e) => e.dataset.phK),
        title: [...document.querySelectorAll('[data-title-k]')].map((e) => e.dataset.titleK),
        known: Object.keys(TEXTS.en),
        keyedWithChildren: [...document.querySelectorAll('[data-k]')].filter((e) => e.children.length).map((e) => e.dataset.k),
      }));
      for (const k of [...got.k, ...got.ph, ...got.title]) assert.ok(got.known.includes(k), `unknown key ${k}`);
      for (const k of textKeys) assert.ok(got.k.includes(k), `text key ${k} not carried`);
      for (const k of placeholderKeys) assert.ok(got.ph.includes(k), `placeholder key ${k} not carried`);
      for (const k of titleKeys) assert.ok(got.title.includes(k), `tooltip key ${k} not carried`);
      assert.deepEqual(got.keyedWithChildren, [], 'a keyed element would lose its children to its text');
    });
  });
});

describe('icons and fonts', () => {
  const ICONS = [
    ['l-min', 0xe921], ['l-close', 0xe8bb], ['nav-home', 0xe80f], ['gear', 0xe713], ['repair', 0xe90f],
    ['nav-support', 0xe95b], ['bell', 0xe8a5], ['link-official', 0xe774], ['account', 0xe77b, 0xe70d],
    ['lang', 0xe774, 0xe70d], ['gear-top', 0xe713], ['m-min', 0xe921], ['m-close', 0xe8bb], ['banner-prev', 0xe76b],
    ['banner-next', 0xe76c], ['start', 0xe72e], ['bell-close', 0xe8bb], ['set-x', 0xe8bb], ['inst-x', 0xe8bb],
    ['dmg-x', 0xe8bb],
  ];
  const CODE_POINTS = [
    0xe921, 0xe8bb, 0xe80f, 0xe713, 0xe90f, 0xe95b, 0xe8a5, 0xe774, 0xe77b, 0xe70d, 0xe76b, 0xe76c, 0xe72e, 0xea39,
    0xe895, 0xe946, 0xe768, 0xe7ba, 0xe896, 0xe73e, 0xe8a7,
  ];

  test('icon elements hold their code points and draw with the icon fonts', async () => {
    await onShared(async ({ page }) => {
      const got = await page.evaluate((list) =>
        list.map(([id]) => {
          const icons = [...document.getElementById(id).querySelectorAll(':scope > .ico')];
          return [id, ...icons.map((i) => i.textContent.codePointAt(0))];
        }), ICONS);
      assert.deepEqual(got, ICONS);
      const family = await page.evaluate(() => getComputedStyle(document.querySelector('.ico')).fontFamily);
      assert.equal(family, '"Segoe Fluent Icons", "Segoe MDL2 Assets", "SK Icons"');
    });
  });

  test('the icon font loads from the page and holds every code point the page uses, and no other', async () => {
    await onShared(async ({ page }) => {
      const got = await page.evaluate(async (cps) => {
        const faces = await document.fonts.load('24px "SK Icons"', String.fromCodePoint(...cps));
        const ctx = document.createElement('canvas').getContext('2d');
        // A glyph of the icon font is one em wide; a missing one falls back to
        // the monospace font, whose glyphs are narrower.
        ctx.font = '100px "SK Icons", "DejaVu Sans Mono"';
        const width = (cp) => Math.round(ctx.measureText(String.fromCodePoint(cp)).width);
        return {
          faces: faces.map((f) => [f.family, f.status]),
          widths: cps.map(width),
          others: [0xe700, 0xe922, 0xea3a, 0x41].map(width),
        };
      }, CODE_POINTS);
      assert.deepEqual(got.faces, [['SK Icons', 'loaded']]);
      assert.deepEqual(got.widths, CODE_POINTS.map(() => 100));
      for (const w of got.others) assert.notEqual(w, 100);
    });
  });

  test('the text fonts load from the page: one condensed face and one small-text face, each for Latin and Cyrillic', async () => {
    await onShared(async ({ page }) => {
      const got = await page.evaluate(async () => {
        const load = async (font, text) => [...new Set((await document.fonts.load(font, text)).map((f) => `${f.family} ${f.weight} ${f.status}`))];
        return {
          latin400: await load('400 20px "Roboto Condensed"', 'Jogar 1.0'),
          latin700: await load('700 20px "Roboto Condensed"', 'JOGAR ção'),
          cyr400: await load('400 20px "Roboto Condensed"', 'Играть №'),
          cyr700: await load('700 20px "Roboto Condensed"', 'ИГРАТЬ'),
          small400: await load('400 13px Inter', 'Versão 1.0.6'),
          smallCyr: await load('400 13px Inter', 'Версия'),
          body: getComputedStyle(document.body).fontFamily,
          small: getComputedStyle(document.querySelector('.hint')).fontFamily,
          mono: getComputedStyle(document.getElementById('dmg-detail-text')).fontFamily,
        };
      });
      assert.deepEqual(got.latin400, ['Roboto Condensed 400 loaded']);
      assert.ok(got.latin700.length >= 1 && got.latin700.every((f) => f === 'Roboto Condensed 700 loaded'), got.latin700.join());
      assert.deepEqual(got.cyr400, ['Roboto Condensed 400 loaded']);
      assert.deepEqual(got.cyr700, ['Roboto Condensed 700 loaded']);
      assert.deepEqual(got.small400, ['Inter 400 loaded']);
      assert.deepEqual(got.smallCyr, ['Inter 400 loaded']);
      assert.equal(got.body, 'Bahnschrift, "Roboto Condensed", "Barlow Condensed", Oswald, "Segoe UI", "DejaVu Sans", sans-serif');
      assert.equal(got.small, '"Segoe UI", Inter, "DejaVu Sans", sans-serif');
      assert.match(got.mono, /"DejaVu Sans Mono", monospace$/);
    });
  });

  test('a Russian line draws in one face: Latin, digits and Cyrillic come from the same font', async () => {
    await onShared(async ({ page }) => {
      await page.evaluate(() => document.fonts.ready);
      const client = await page.context().newCDPSession(page);
      await client.send('DOM.enable');
      await client.send('CSS.enable');
      const faces = async (text, family) => {
        const id = await page.evaluate(([t, c]) => {
          const e = document.createElement('div');
          e.id = 'font-probe';
          e.style.fontFamily = `var(${c})`;
          e.textContent = t;
          document.getElementById('main').hidden = false;
          document.getElementById('main').append(e);
          e.getBoundingClientRect();  // laid out now, not at the next frame
          return e.id;
        }, [text, family]);
        const { root } = await client.send('DOM.getDocument');
        const { nodeId } = await client.send('DOM.querySelector', { nodeId: root.nodeId, selector: `#${id}` });
        // The faces are known once the line has been shaped, which a loaded machine may do
        // after the first question: ask until the answer names any face.
        let fonts = [];
        for (const end = Date.now() + 30000; fonts.length === 0 && Date.now() < end;) {
          ({ fonts } = await client.send('CSS.getPlatformFontsForNode', { nodeId }));
          if (fonts.length === 0) await new Promise((r) => setTimeout(r, 50));
        }
        await page.evaluate(() => { document.getElementById('font-probe').remove(); document.getElementById('main').hidden = true; });
        return fonts.map((f) => f.familyName).sort();
      };
      await page.evaluate(() => document.fonts.load('400 20px "Roboto Condensed"', 'Версия 1.0.6 KB/с'));
      assert.deepEqual(await faces('Версия лаунчера 1.0.6 · 512 КБ/с', '--font'), ['Roboto Condensed']);
      await page.evaluate(() => document.fonts.load('400 13px Inter', 'Версия 1.0.6'));
      assert.deepEqual(await faces('Версия лаунчера 1.0.6, server: https://x.example', '--font-small'), ['Inter']);
    });
  });
});

describe('views', () => {
  // set_view's answer, the configured scale, window size, view -> zoom
  // (a room of 0.2 or less keeps the view scale)
  const cases = [
    [1, 1, [1280, 853], 'main', 1],
    [1, 1, [1122, 748], 'main', 0.87],
    [1, 1, [1000, 900], 'main', 0.78],
    [1.25, 1, [1600, 1067], 'main', 1.25],
    [1.25, 1, [1598, 1063], 'main', 1.25],
    [1.25, 1, [1280, 853], 'main', 1],
    [1, 1, [250, 170], 'main', 1],
    [1, 1, [256, 171], 'main', 1],
    [1, 1, [257, 172], 'main', 0.2],
    [0, 0.75, [1280, 853], 'main', 0.75],
    [null, 0.9, [1280, 853], 'main', 0.9],
    [{ error: 'no window' }, 1.25, [1280, 853], 'main', 1],
    ['1.5', 0, [1280, 853], 'main', 1],
    [1, 1, [400, 630], 'login', 1],
    [1, 1, [360, 600], 'login', 0.9],
    [1.5, 1, [600, 945], 'login', 1.5],
    [1.5, 1, [500, 945], 'login', 1.25],
  ];
  const design = { main: [1280, 853], login: [400, 630] };
  for (const [answer, cfgScale, [w, h], view, zoom] of cases) {
    test(`${view} in ${w}x${h}, set_view ${JSON.stringify(answer)}, configured ${cfgScale} -> zoom ${zoom}`, async () => {
      await onShared(async ({ page, mock }) => {
        await page.setViewportSize({ width: w, height: h });
        await mock.answer('set_view', answer && typeof answer === 'object' ? answer : { value: answer });
        await page.evaluate((s) => {
          cfg = { ...cfg, ui_scale: s };
        }, cfgScale);
        await page.evaluate((v) => show(v), view);
        const got = await page.evaluate((v) => {
          const e = document.getElementById(v);
          const r = e.getBoundingClientRect();
          return { zoom: Number(getComputedStyle(e).zoom), w: r.width, h: r.height, x: r.left, y: r.top };
        }, view);
        assert.equal(got.zoom, zoom);
        assert.ok(Math.abs(got.w - design[view][0] * zoom) < 1, `width ${got.w}`);
        assert.ok(Math.abs(got.h - design[view][1] * zoom) < 1, `height ${got.h}`);
        assert.deepEqual([got.x, got.y], [0, 0]);
        const calls = await mock.calls('set_view');
        assert.deepEqual(calls.at(-1).args, { view });
      });
    });
  }

  test('a resize refits the view, and again 120 ms after it was shown', async () => {
    await onShared(async ({ page, mock }) => {
      await mock.answer('set_view', { value: 1 });
      await page.setViewportSize({ width: 1280, height: 853 });
      await page.evaluate(() => show('main'));
      await page.setViewportSize({ width: 1000, height: 700 });
      await page.waitForFunction(() => getComputedStyle(document.getElementById('main')).zoom === '0.78');
      // the window grows right after the core resized it: the late fit catches up
      await page.evaluate(() => {
        window.removeEventListener('resize', fitView);
      });
      await page.evaluate(() => show('main'));
      await page.setViewportSize({ width: 1280, height: 853 });
      assert.equal(await page.evaluate(() => getComputedStyle(document.getElementById('main')).zoom), '0.78');
      await page.clock.runFor(130);
      assert.equal(await page.evaluate(() => getComputedStyle(document.getElementById('main')).zoom), '1');
      await page.evaluate(() => {
        window.addEventListener('resize', fitView);
      });
    });
  });

  test('main view arrangement at the design size', async () => {
    await onShared(async ({ page, mock }) => {
      await mock.answer('set_view', { value: 1 });
      await page.setViewportSize({ width: 1280, height: 853 });
      await page.evaluate(() => show('main'));
      const got = await page.evaluate(() => {
        const box = (sel) => {
          const r = document.querySelector(sel).getBoundingClientRect();
          return [Math.round(r.left), Math.round(r.top), Math.round(r.width), Math.round(r.height)];
        };
        return {
          sidebar: box('.sidebar'),
          logo: box('.sb-logo'),
          logoImg: box('.sb-logo-img')[2],
          topbar: box('.topbar'),
          gearTop: box('#gear-top').slice(2),
          mClose: box('#m-close'),
          banner: box('#banner'),
          cards: box('#cards'),
          card: box('#cards .card:nth-child(2)'),
          verbar: box('.verbar')[3],
          statusbox: box('#statusbox')[3],
          start: box('#start').slice(2),
          more: box('#start-menu-btn').slice(2),
          statusIcon: box('#status-icon').slice(2),
          bottom: box('#copyright')[1] + box('#copyright')[3],
        };
      });
      assert.deepEqual(got.sidebar, [0, 0, 250, 853]);
      assert.equal(got.logo[3], 142);
      assert.equal(got.logoImg, 200);
      assert.equal(got.topbar[3], 52);
      assert.deepEqual(got.gearTop, [52, 44]);
      assert.equal(got.mClose[0] + got.mClose[2], 1280);
      assert.ok(got.banner[3] >= 300, `banner height ${got.banner[3]}`);
      assert.equal(got.cards[3], 118);
      assert.equal(got.card[0] - (got.cards[0] + (got.cards[2] - 28) / 3), 14);
      assert.equal(got.verbar, 50);
      assert.equal(got.statusbox, 100);
      assert.deepEqual(got.start, [412, 104]);
      assert.deepEqual(got.more, [66, 104]);
      assert.deepEqual(got.statusIcon, [48, 48]);
      assert.ok(got.bottom <= 853, `footer ends at ${got.bottom}`);
    });
  });

  test('overlays sit where they belong over the main view', async () => {
    await onShared(async ({ page, mock }) => {
      await mock.answer('set_view', { value: 1 });
      await page.setViewportSize({ width: 1280, height: 853 });
      await page.evaluate(() => show('main'));
      const got = await page.evaluate(() => {
        const box = (sel) => {
          const r = document.querySelector(sel).getBoundingClientRect();
          return [Math.round(r.left), Math.round(r.top), Math.round(r.width), Math.round(r.height)];
        };
        const out = {};
        for (const id of ['bell-menu', 'settings', 'install', 'damaged', 'toast']) document.getElementById(id).hidden = false;
        document.getElementById('toast').textContent = 'Configurações salvas.';
        out.bell = box('#bell-menu');
        out.settings = box('#settings .dlg');
        out.install = box('#install .dlg');
        out.damaged = box('#damaged .dlg');
        out.toast = box('#toast');
        out.dim = box('#settings');
        out.noticeMax = getComputedStyle(document.getElementById('notice-list')).maxHeight;
        out.detailMax = getComputedStyle(document.getElementById('dmg-detail-text')).maxHeight;
        out.toastZ = Number(getComputedStyle(document.getElementById('toast')).zIndex);
        out.dlgZ = Number(getComputedStyle(document.getElementById('settings')).zIndex);
        for (const id of ['bell-menu', 'settings', 'install', 'damaged', 'toast']) document.getElementById(id).hidden = true;
        return out;
      });
      assert.deepEqual(got.bell.slice(0, 3), [262, 330, 380]);
      assert.deepEqual(got.settings, [(1280 - 580) / 2, Math.round((853 - 470) / 2), 580, 470]);
      assert.equal(got.install[2], 660);
      assert.equal(got.install[0], 310);
      assert.equal(got.damaged[2], 660);
      assert.deepEqual(got.dim, [0, 0, 1280, 853]);
      assert.equal(got.toast[1], 424);
      assert.ok(Math.abs(got.toast[0] + got.toast[2] / 2 - 765) <= 1, `toast centre ${got.toast[0] + got.toast[2] / 2}`);
      assert.equal(got.noticeMax, '360px');
      assert.equal(got.detailMax, '120px');
      assert.ok(got.toastZ > got.dlgZ);
    });
  });

  test('sign-in view arrangement at the design size', async () => {
    await onShared(async ({ page, mock }) => {
      await mock.answer('set_view', { value: 1 });
      await page.setViewportSize({ width: 400, height: 630 });
      await page.evaluate(() => show('login'));
      const got = await page.evaluate(() => {
        const box = (sel) => {
          const r = document.querySelector(sel).getBoundingClientRect();
          return [Math.round(r.left), Math.round(r.top), Math.round(r.width), Math.round(r.height)];
        };
        return {
          head: box('.l-head'),
          logo: box('.l-logo'),
          min: box('#l-min'),
          close: box('#l-close'),
          email: box('#email'),
          pwBtn: box('#pw-btn').slice(2),
          heroBg: getComputedStyle(document.querySelector('.l-hero')).backgroundPosition,
          brandTop: box('.l-brand'),
        };
      });
      assert.deepEqual(got.head, [0, 0, 400, 218]);
      assert.deepEqual([got.logo[1], got.logo[2], got.logo[0] * 2 + got.logo[2]], [44, 186, 400]);
      assert.deepEqual(got.close, [360, 0, 40, 34]);
      assert.deepEqual(got.min, [320, 0, 40, 34]);
      assert.deepEqual(got.email, [28, 232, 344, 46]);
      assert.deepEqual(got.pwBtn, [344, 54]);
      assert.equal(got.heroBg, '50% 18%');
    });
  });
});

test('the sign-in view fits every state without overlapping', async () => {
  const states = {
    both: { show: ['pw-idle', 'login-or', 'web-idle', 'login-common'], hide: ['site-lead', 'web-wait'] },
    site: { show: ['web-idle', 'site-lead', 'login-common'], hide: ['pw-idle', 'login-or', 'web-wait'] },
    wait: { show: ['web-wait'], hide: ['pw-idle', 'login-or', 'web-idle', 'login-common'] },
  };
  await onShared(async ({ page, mock }) => {
    await mock.answer('set_view', { value: 1 });
    await page.setViewportSize({ width: 400, height: 630 });
    for (const code of ['pt-BR', 'ru']) {
      for (const [name, st] of Object.entries(states)) {
        const got = await page.evaluate(
          async ([c, s]) => {
            lang = c;
            applyTexts();
            await show('login');
            for (const id of s.show) document.getElementById(id).hidden = false;
            for (const id of s.hide) document.getElementById(id).hidden = true;
            const note = document.getElementById('login-error');
            note.textContent = t('vc_fail').repeat(2);
            note.hidden = false;
            document.getElementById('login-server').textContent = 'https://contas.skelmont.example';
            const ids = [...s.show.filter((id) => id !== 'site-lead'), 'login-error', 'login-server'];
            const boxes = ids.map((id) => [id, document.getElementById(id).getBoundingClientRect()]);
            const overlaps = [];
            for (let i = 0; i < boxes.length; i++)
              for (let j = i + 1; j < boxes.length; j++) {
                const [a, ra] = boxes[i];
                const [b, rb] = boxes[j];
                if (ra.bottom > rb.top && rb.bottom > ra.top && ra.height && rb.height) overlaps.push(`${a}/${b}`);
              }
            const bottom = Math.max(...boxes.map(([, r]) => r.bottom));
            const noteHeight = note.getBoundingClientRect().height;
            note.hidden = true;
            return { overlaps, bottom, noteHeight, bodyTop: boxes[0][1].top };
          },
          [code, st],
        );
        assert.deepEqual(got.overlaps, [], `${code} ${name}`);
        assert.ok(got.bottom <= 630, `${code} ${name}: ends at ${got.bottom}`);
        assert.ok(got.noteHeight <= 96, `${code} ${name}: note ${got.noteHeight} high`);
        assert.equal(got.bodyTop, 232, `${code} ${name}`);
      }
    }
    await page.evaluate(() => {
      lang = 'pt-BR';
      applyTexts();
      for (const id of ['pw-idle', 'login-common', 'site-lead']) document.getElementById(id).hidden = false;
      for (const id of ['login-or', 'web-idle', 'web-wait']) document.getElementById(id).hidden = true;
    });
  });
});

test('labels fit their boxes in every language', async () => {
  await withPage({ answers: { boot: { defer: true } } }, async ({ page }) => {
    const got = await page.evaluate(async () => {
      const out = [];
      const overflowing = (e) => e.checkVisibility() && e.scrollWidth > e.clientWidth + 1;
      const open = ['settings', 'install', 'damaged', 'bell-menu', 'start-menu', 'account-menu', 'lang-list', 'size-box',
        'progress', 'cancel', 'inst-existing', 'dmg-action', 'dmg-play', 'update'];
      for (const l of LANGS) {
        lang = l;
        applyTexts();
        await show('main');
        for (const id of open) document.getElementById(id).hidden = false;
        const start = document.getElementById('start');
        const label = document.getElementById('start-label');
        for (const k of ['play', 'install', 'update', 'running']) {
          label.textContent = t(k);
          if (overflowing(start) || overflowing(label)) out.push(`${l} start ${k}`);
        }
        document.getElementById('inst-ok').textContent = t('move_files');
        document.getElementById('dmg-action').textContent = t('vc_open_page');
        document.getElementById('dmg-play').textContent = t('play_anyway');
        const boxes = '#main button, #main .vlabel, .pitem, .tab, .dlg-foot, .sb-nav, .tabs, .verbar, .top-items';
        for (const e of document.querySelectorAll(boxes)) if (overflowing(e)) out.push(`${l} ${e.id || e.className}`);
        for (const id of open) document.getElementById(id).hidden = true;
        await show('login');
        for (const id of ['web-idle', 'login-or', 'link-forgot']) document.getElementById(id).hidden = false;
        for (const e of document.querySelectorAll('#login button, .l-links, .check')) if (overflowing(e)) out.push(`${l} ${e.id || e.className}`);
      }
      return out;
    });
    assert.deepEqual(got, []);
  });
});

// The settings panes in every language at the design size: each block at
// its natural height (none stretched, none squeezed), the last above the
// footer, and the footer's line whole (or at least whole in its tooltip).
test('settings panes keep their blocks at their own height, above the footer, in every language', async () => {
  await withPage({ answers: { boot: { defer: true } } }, async ({ page }) => {
    const got = await page.evaluate(async () => {
      const out = [];
      const $ = (id) => document.getElementById(id);
      for (const l of LANGS) {
        lang = l;
        applyTexts();
        await show('main');
        cfg = { ...cfg, install_dir: '/home/player/Games/Skelmont', launcher_version: '1.0.6', backend_url: 'https://api.skelmont.example.org:8443' };
        S.email = 'a.very.long.player.name@example.org';
        openSettings();
        const foot = document.querySelector('.dlg-settings .dlg-foot').getBoundingClientRect();
        for (const pane of document.querySelectorAll('[data-pane]')) {
          for (const p of document.querySelectorAll('[data-pane]')) p.hidden = p !== pane;
          const name = `${l} ${pane.dataset.pane}`;
          for (const e of pane.children) {
            const r = e.getBoundingClientRect();
            if (e.scrollHeight > e.clientHeight + 1 && getComputedStyle(e).overflow === 'visible') out.push(`${name} ${e.className}: squeezed`);
            if (r.bottom > foot.top + 0.5) out.push(`${name} ${e.className}: below the footer top`);
          }
          const email = $('set-email').getBoundingClientRect();
          if (pane.dataset.pane === 'account' && (email.height < 30 || email.height > 60)) out.push(`${name} e-mail box ${email.height} px high`);
          const hint = pane.querySelector('.hint');
          if (hint) {
            const lh = parseFloat(getComputedStyle(hint).lineHeight) || 18;
            if (hint.getBoundingClientRect().height < lh) out.push(`${name} hint squeezed to ${hint.getBoundingClientRect().height} px`);
            if (foot.top - hint.getBoundingClientRect().bottom < 8) out.push(`${name} hint pressed against the footer`);
          }
        }
        const i = $('set-info');
        if (i.scrollWidth > i.clientWidth + 1 || i.scrollHeight > i.clientHeight + 1) out.push(`${l} set-info cut: ${i.textContent}`);
        if (i.dataset.tip !== i.textContent) out.push(`${l} set-info has no tooltip with its text`);
        $('settings').hidden = true;
      }
      return out;
    });
    assert.deepEqual(got, []);
  });
});

describe('page rules', () => {
  test('drag areas hold no controls; the context menu is suppressed; selection is limited', async () => {
    await onShared(async ({ page }) => {
      const got = await page.evaluate(() => {
        const drags = [...document.querySelectorAll('[data-drag]')];
        const ev = new MouseEvent('contextmenu', { bubbles: true, cancelable: true });
        document.getElementById('banner').dispatchEvent(ev);
        const sel = (id) => getComputedStyle(document.getElementById(id)).userSelect;
        return {
          drags: drags.map((e) => e.className),
          controlsInside: drags.flatMap((e) => [...e.querySelectorAll('button, a, input, select, [tabindex]')]).length,
          menuSuppressed: ev.defaultPrevented,
          none: ['start-label', 'status-title', 'pair-code', 'copyright', 'dmg-text', 'set-info', 'server-text'].map(sel),
          text: ['email', 'password', 'web-code', 'inst-path', 'login-error', 'status', 'set-email', 'set-install',
            'inst-final', 'inst-note-text', 'dmg-detail-text'].map(sel),
          body: getComputedStyle(document.body).userSelect,
        };
      });
      assert.deepEqual(got.drags, ['l-head', 'sb-logo', 'sb-fill', 'topbar']);
      assert.equal(got.controlsInside, 0);
      assert.equal(got.menuSuppressed, true);
      assert.equal(got.body, 'none');
      assert.deepEqual(got.none, got.none.map(() => 'none'));
      assert.deepEqual(got.text, got.text.map(() => 'text'));
    });
  });

  test('Enter in the sign-in form never makes the browser submit it', async () => {
    await onShared(async ({ page, mock }) => {
      await mock.answer('set_view', { value: 1 });
      // A refused sign-in keeps the sign-in view on screen for the second try.
      await mock.answer('login', { error: 'x' });
      await page.evaluate(() => show('login'));
      const url = page.url();
      await page.evaluate(() => {
        window.__stillHere = true;
      });
      await page.fill('#email', 'a@b.c');
      await page.fill('#password', 'x');
      await page.press('#password', 'Enter');
      await page.click('#pw-btn');
      assert.equal(page.url(), url);
      assert.equal(await page.evaluate(() => window.__stillHere), true);
      await page.fill('#email', '');
      await page.fill('#password', '');
    });
  });

  test('multi-line texts keep their line breaks', async () => {
    await onShared(async ({ page }) => {
      const got = await page.evaluate(() =>
        ['dmg-text', 'login-error', 'status', 'inst-note-text'].map((id) => {
          const ws = getComputedStyle(document.getElementById(id)).whiteSpace;
          return ws === 'pre-line' || ws === 'pre-wrap' || ws.startsWith('pre');
        }),
      );
      assert.deepEqual(got, [true, true, true, true]);
    });
  });

  test('the page keeps nothing in storage by itself', async () => {
    await onShared(async ({ page }) => {
      assert.equal(await page.evaluate(() => localStorage.length), 0);
    });
  });

  test('the acknowledgement keys are stored as text, and a failing storage only forgets', async () => {
    await withPage({ answers: { boot: { defer: true } } }, async ({ page }) => {
      const got = await page.evaluate(() => {
        const out = {
          keys: [STORE_GPU_ACK, STORE_VC_ACK],
          set: storeSet(STORE_GPU_ACK, 'low_vram|Placa X'),
          get: storeGet(STORE_GPU_ACK),
          missing: storeGet(STORE_VC_ACK),
          del: storeDel(STORE_GPU_ACK),
          afterDel: storeGet(STORE_GPU_ACK),
        };
        const proto = Storage.prototype;
        const saved = [proto.getItem, proto.setItem, proto.removeItem];
        proto.getItem = proto.setItem = proto.removeItem = () => {
          throw new DOMException('denied', 'SecurityError');
        };
        out.failing = [storeSet(STORE_VC_ACK, 'missing|a.dll,b.dll'), storeGet(STORE_VC_ACK), storeDel(STORE_VC_ACK)];
        [proto.getItem, proto.setItem, proto.removeItem] = saved;
        return out;
      });
      assert.deepEqual(got, {
        keys: ['sk_gpu_ack', 'sk_vc_ack'],
        set: true,
        get: 'low_vram|Placa X',
        missing: null,
        del: true,
        afterDel: null,
        failing: [false, null, false],
      });
    });
  });
});

test('the script reaches the bridge only through its adapter and never defines it', () => {
  const jsRoot = path.join(uiRoot, 'js');
  const modules = fs.readdirSync(jsRoot, { recursive: true }).filter((f) => f.endsWith('.js')).sort();
  const read = (f) => fs.readFileSync(path.join(jsRoot, f), 'utf8');
  assert.ok(modules.includes('bridge.js'));
  const outside = modules.filter((f) => f !== 'bridge.js').map(read).join('\n');
  assert.deepEqual(outside.match(/__SK__/g), null, 'bridge used outside the adapter');
  assert.equal(/__SK__\s*=[^=]/.test(modules.map(read).join('\n')), false, 'the script assigns the bridge');
  const html = fs.readFileSync(path.join(uiRoot, 'index.html'), 'utf8');
  assert.equal((html.match(/<script\b/g) || []).length, 1, 'one script');
  assert.match(html, /<script type="module" src="js\/start.js"><\/script>/);
  assert.equal(/\son[a-z]+=/.test(html), false, 'inline handlers');
});

describe('harness', () => {
  test('an inline script that the policy refuses fails the test', async () => {
    const p = await openPage(browser, server, { path: '__fixtures__/csp-inline.html' });
    try {
      await assert.rejects(p.assertClean(), /policy violation: script-src/);
      assert.equal(await p.page.title(), 'policy fixture');
    } finally {
      await p.close();
    }
  });

  test('the bridge stand-in logs calls, answers from its table, holds answers and delivers events', async () => {
    await withPage(
      { answers: { boot: { defer: true }, status: { error: 'sem conexao' }, gpu_check: { defer: true }, vc_check: { value: { status: 'ok' } } } },
      async ({ page, mock }) => {
        const first = await page.evaluate(async () => {
          const out = [];
          await call('status').catch((e) => out.push(['rejected', e]));
          out.push(['value', await call('vc_check', { x: 1 })]);
          out.push(['none', await call('unknown_cmd')]);
          window.__got = [];
          listen('sk-progress', (p) => window.__got.push(p));
          window.__held = call('gpu_check').then((v) => ['held', v]);
          return out;
        });
        assert.deepEqual(first, [['rejected', 'sem conexao'], ['value', { status: 'ok' }], ['none', null]]);
        await mock.release('gpu_check', { value: { verdict: 'ok' } });
        assert.deepEqual(await page.evaluate(() => window.__held), ['held', { verdict: 'ok' }]);
        await mock.emit('sk-progress', { done: 1, total: 2 });
        assert.deepEqual(await page.evaluate(() => window.__got), [{ done: 1, total: 2 }]);
        const calls = (await mock.calls()).filter((c) => c.cmd !== 'tray_labels' && c.cmd !== 'boot');
        assert.deepEqual(calls.slice(-4), [
          { cmd: 'status', args: {} },
          { cmd: 'vc_check', args: { x: 1 } },
          { cmd: 'unknown_cmd', args: {} },
          { cmd: 'gpu_check', args: {} },
        ]);
      },
    );
  });
});
