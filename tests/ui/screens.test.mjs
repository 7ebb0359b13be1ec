// Screenshots of the two views and the overlays, compared with the baselines
// in tests/ui/snapshots (UPDATE_SNAPSHOTS=1 records new ones).

import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { fileURLToPath } from 'node:url';
import { PNG } from 'pngjs';
import { launch, matchSnapshot, openPage, startServer } from './harness.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));

let server;
let browser;
before(async () => {
  server = await startServer();
  browser = await launch();
});
after(async () => {
  await browser?.close();
  await server?.close();
});

// Opens the page without letting its start-up run, in the given language and
// view, then lets `draw` (one function or a list, run in the page) put the
// state to show on it; a step {act} runs here instead, with the page to drive
// (keys, the pointer, the clock). `answers` add bridge answers.
async function shoot(name, { view, language = 'pt-BR', draw, answers = {} }) {
  const size = view === 'login' ? { width: 400, height: 630 } : { width: 1280, height: 853 };
  const p = await openPage(browser, server, { answers: { boot: { defer: true }, ...answers }, viewport: size });
  try {
    await p.page.evaluate(
      async ([v, l]) => {
        lang = l;
        applyTexts();
        await show(v);
      },
      [view, language],
    );
    for (const step of [].concat(draw || [])) await (step.act ? step.act(p.page) : p.page.evaluate(step));
    // every picture, including the stylesheet's backgrounds, decoded before the shot
    await p.page.evaluate(async () => {
      const urls = ['img/hero.jpg', 'img/banner.jpg', ...[...document.images].map((i) => i.src).filter(Boolean)];
      await Promise.all(
        urls.map((u) => {
          const img = new Image();
          img.src = u;
          return img.decode().catch(() => {});
        }),
      );
      await document.fonts.ready;
    });
    const png = await p.page.screenshot({ animations: 'disabled', caret: 'hide' });
    await p.assertClean();
    matchSnapshot(name, png);
  } finally {
    await p.close();
  }
}

function drawMain() {
  const $ = (id) => document.getElementById(id);
  $('account-email').textContent = maskEmail('jogador@exemplo.com.br');
  $('account').dataset.tip = 'Jogador';
  for (const id of ['link-official', 'link-youtube', 'link-facebook', 'nav-support', 'bell-dot', 'size-box']) $(id).hidden = false;
  $('server-dot').className = 'sdot online';
  $('server-text').textContent = t('server_online');
  $('ver-installed').textContent = '1.4.2';
  $('ver-latest').textContent = '1.5.0';
  $('size-value').textContent = fmtSize(1288490189);
  $('statusbox').className = 'statusbox warn';
  $('status-icon').firstElementChild.textContent = '\uE896';
  $('status-title').textContent = t('st_update');
  $('status').textContent = `1.4.2 → 1.5.0 (${fmtSize(1288490189)})`;
  $('start-label').textContent = t('update');
  $('copyright').textContent = fill('copyright', { brand });
}

test('sign-in view', async () => {
  await shoot('login', {
    view: 'login',
    draw: () => {
      document.getElementById('login-server').textContent = 'https://contas.skelmont.example';
      const note = document.getElementById('login-error');
      note.className = 'l-note selectable info';
      note.textContent = t('fill_fields');
      note.hidden = false;
      document.getElementById('link-forgot').hidden = false;
    },
  });
});

test('sign-in view waiting for the browser, in Russian', async () => {
  await shoot('login-wait-ru', {
    view: 'login',
    language: 'ru',
    draw: () => {
      for (const id of ['pw-idle', 'web-idle', 'login-common', 'login-or']) document.getElementById(id).hidden = true;
      document.getElementById('web-wait').hidden = false;
      document.getElementById('pair-code').textContent = 'K7QM-42';
      document.getElementById('login-server').textContent = 'https://contas.skelmont.example';
      const note = document.getElementById('login-error');
      note.className = 'l-note selectable info';
      note.textContent = t('waiting_browser');
      note.hidden = false;
    },
  });
});

test('main view', async () => {
  await shoot('main', { view: 'main', draw: drawMain });
});

test('main view with the settings dialog', async () => {
  await shoot('main-settings', {
    view: 'main',
    language: 'en',
    draw: [
      drawMain,
      () => {
      const $ = (id) => document.getElementById(id);
      $('settings').hidden = false;
      $('gear').classList.add('sel');
      $('nav-home').classList.remove('sel');
      $('set-install').textContent = '/home/jogador/Jogos/Skelmont';
      $('set-dx11').checked = true;
      $('set-scale').value = '1';
      $('set-info').textContent = `${t('launcher_version')} 1.0.6 · ${t('server')}: https://api.skelmont.example`;
      },
    ],
  });
});

test('main view in Russian with the account settings', async () => {
  await shoot('main-settings-account-ru', {
    view: 'main',
    language: 'ru',
    draw: [
      drawMain,
      () => {
      cfg = { ...cfg, install_dir: '/home/igrok/Igry/Skelmont', launcher_version: '1.0.6', backend_url: 'https://api.skelmont.example.org:8443', keep_session: true };
      S.email = 'igrok.ivanov@primer.ru';
      openSettings();
      selectTab('account');
      },
    ],
  });
});

test('main view while the game runs, in Spanish, with the language list and a tooltip', async () => {
  await shoot('main-running-es', {
    view: 'main',
    language: 'es',
    draw: [
      drawMain,
      () => {
      const $ = (id) => document.getElementById(id);
      S.running = true;
      S.status = { installed: '1.5.0', available: '1.5.0', uses_installed_build: true, needs_update: false };
      renderStart();
      renderStatus();
      $('ver-installed').textContent = '1.5.0';
      $('size-box').hidden = true;
      $('lang-list').hidden = false;
      $('nav-support').classList.add('hot');
      tip.on = $('gear-top');
      showTip();
      },
    ],
  });
});

test('main view updating, with the notices, the start menu and a toast', async () => {
  await shoot('main-overlays', {
    view: 'main',
    draw: [
      drawMain,
      () => {
      const $ = (id) => document.getElementById(id);
      $('statusbox').className = 'statusbox work updating';
      $('idle').hidden = true;
      $('progress').hidden = false;
      $('cancel').hidden = false;
      $('progress-percent').textContent = '37%';
      $('progress-ratio').textContent = `${fmtSize(476741369)} / ${fmtSize(1288490189)}`;
      $('progress-speed').textContent = fmtRate(12582912);
      $('progress-file').textContent = 'Content/Paks/skelmont-world-03.pak';
      $('progress-fill').style.width = '63%';
      $('progress-fill2').style.width = '37%';
      $('start').disabled = true;
      $('start-menu').hidden = false;
      $('start-label').textContent = t('update');

      $('bell-menu').hidden = false;
      $('bell').classList.add('sel');
      $('nav-home').classList.remove('sel');
      const list = $('notice-list');
      for (const [title, body, link] of [
        ['Temporada 3 no ar', 'Novas regiões ao norte do vale.\nServidores reiniciam às 04:00.', true],
        ['Manutenção concluída', '', false],
      ]) {
        const item = make('div', link ? 'notice link' : 'notice');
        const head = make('div', 'notice-title', title);
        if (link) head.appendChild(make('span', 'ico ext', '\uE8A7'));
        item.appendChild(head);
        if (body) item.appendChild(make('div', 'notice-body', body));
        list.appendChild(item);
      }

      $('toast').hidden = false;
      $('toast').className = 'toast bad';
      $('toast').textContent = `${t('self_failed')}: assinatura inválida`;
      },
    ],
  });
});

test('main view with the message dialog', async () => {
  await shoot('main-message', {
    view: 'main',
    draw: [
      drawMain,
      () => {
      const $ = (id) => document.getElementById(id);
      openDiag({
        title: t('close_warn_title'), text: t('close_warn_text'), req: t('gpu_req'),
        action: t('to_tray'), play: t('close_anyway'), safe: 'action', details: 'x',
      });
      $('dmg-details').open = true;
      $('dmg-detail-text').textContent = `${t('d_stage')}: init\n${t('d_gpu')}: -\n${t('d_code')}: 3\n${t('d_time')}: 4.2 s`;

      },
    ],
  });
});

test('main view with the settings\' window-size list opened from the keyboard', async () => {
  await shoot('main-settings-list', {
    view: 'main',
    language: 'en',
    draw: [
      drawMain,
      () => {
        cfg = { ...cfg, install_dir: '/home/jogador/Jogos/Skelmont', launcher_version: '1.0.6', backend_url: 'https://api.skelmont.example', ui_scale: 1 };
        S.email = 'jogador@exemplo.com.br';
        openSettings();
      },
      { act: async (page) => { await page.focus('#set-scale'); for (const k of ['ArrowDown', 'ArrowDown']) await page.keyboard.press(k); } },
    ],
  });
});

test('main view with the focus ring after Escape and a page tooltip', async () => {
  await shoot('main-focus-tip', {
    view: 'main',
    draw: [
      drawMain,
      {
        act: async (page) => {
          // the news panel opened by a click and closed by Escape: its item keeps the focus
          await page.click('#bell');
          await page.keyboard.press('Escape');
          await page.hover('#gear-top');
          await page.clock.runFor(600);
        },
      },
    ],
  });
});

test('main view, in Spanish, with the folder dialog\'s disabled Move files while it checks', async () => {
  await shoot('main-move-disabled-es', {
    view: 'main',
    language: 'es',
    answers: { install_check: { defer: true } },
    draw: [
      drawMain,
      () => {
        cfg = { ...cfg, install_dir: '/home/jugador/Juegos/Skelmont' };
        S.status = { installed: '1.4.2', available: '1.5.0', uses_installed_build: true, needs_update: true };
        openSettings();
        document.getElementById('set-change').click();
        document.getElementById('inst-path').value = '/mnt/datos/Juegos';
      },
    ],
  });
});

test('sign-in view while signing in: the disabled button in the neutral grey', async () => {
  await shoot('login-signing-in', {
    view: 'login',
    draw: () => {
      document.getElementById('login-server').textContent = 'https://contas.skelmont.example';
      document.getElementById('email').value = 'jogador@exemplo.com.br';
      document.getElementById('password').value = 'segredo';
      document.getElementById('pw-btn').disabled = true;
      loginNote(t('logging_in'), 'info');
    },
  });
});

test('a screenshot that differs from its baseline fails', { skip: process.env.UPDATE_SNAPSHOTS === '1' }, () => {
  const base = fs.readFileSync(path.join(here, 'snapshots', 'login.png'));
  matchSnapshot('login', base);
  const img = PNG.sync.read(base);
  // a 60 x 60 block painted over the sign-in button
  for (let y = 350; y < 410; y++)
    for (let x = 100; x < 160; x++) img.data.set([255, 0, 255, 255], (y * img.width + x) * 4);
  assert.throws(() => matchSnapshot('login', PNG.sync.write(img)), /pixels differ from the baseline/);
  const other = new PNG({ width: 10, height: 10 });
  assert.throws(() => matchSnapshot('login', PNG.sync.write(other)), /size 10x10, baseline 400x630/);
});
