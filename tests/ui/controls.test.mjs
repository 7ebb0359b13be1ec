// The page draws its own controls where the engine would draw native ones:
// the window-size list, the focus ring, tooltips, and disabled primaries.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { suite, open, status, config } from './kit.mjs';

const ctx = suite();
const ACCENT = 'rgb(255, 196, 0)';

async function openSettings(opts = {}) {
  const p = await open(ctx, opts);
  await p.click('gear');
  p.list = () => p.page.evaluate(() => {
    const b = document.getElementById('set-scale');
    const l = document.getElementById('set-scale-list');
    const active = b.getAttribute('aria-activedescendant');
    return {
      open: !l.hidden,
      expanded: b.getAttribute('aria-expanded'),
      value: b.value,
      label: b.textContent,
      active: active ? document.getElementById(active).textContent : null,
      focused: document.activeElement === b,
    };
  });
  return p;
}

// ---- the window-size list

test('the window-size list is the page\'s own: a combobox and a listbox of options', async () => {
  const p = await openSettings();
  try {
    const got = await p.page.evaluate(() => {
      const b = document.getElementById('set-scale');
      const l = document.getElementById('set-scale-list');
      return {
        selects: document.querySelectorAll('select').length,
        tag: b.tagName,
        role: b.getAttribute('role'),
        popup: b.getAttribute('aria-haspopup'),
        controls: b.getAttribute('aria-controls'),
        listRole: l.getAttribute('role'),
        options: [...l.children].map((o) => [o.getAttribute('role'), o.value, o.textContent, o.getAttribute('aria-selected'), o.tabIndex]),
        label: b.textContent,
      };
    });
    assert.deepEqual(got, {
      selects: 0, tag: 'BUTTON', role: 'combobox', popup: 'listbox', controls: 'set-scale-list', listRole: 'listbox',
      options: [['option', '0.75', '75%', 'false', -1], ['option', '0.9', '90%', 'false', -1], ['option', '1', '100%', 'true', -1], ['option', '1.25', '125%', 'false', -1]],
      label: '100%',
    });
  } finally {
    await p.close();
  }
});

// Keys pressed on the focused list button, and what it shows after each.
const KEYS = [
  { keys: ['ArrowDown'], want: { open: true, expanded: 'true', value: '1', active: '100%' } },
  { keys: ['ArrowDown', 'ArrowDown'], want: { open: true, value: '1', active: '125%' } },
  { keys: ['ArrowDown', 'ArrowDown', 'ArrowDown'], want: { open: true, value: '1', active: '125%' } },
  { keys: ['ArrowUp', 'ArrowUp', 'ArrowUp', 'ArrowUp'], want: { open: true, value: '1', active: '75%' } },
  { keys: ['ArrowDown', 'ArrowUp', 'Enter'], want: { open: false, expanded: 'false', value: '0.9', label: '90%', active: null }, saved: 0.9 },
  { keys: ['Enter', 'End', 'Enter'], want: { open: false, value: '1.25', label: '125%' }, saved: 1.25 },
  { keys: ['Space', 'Home', 'Space'], want: { open: false, value: '0.75', label: '75%' }, saved: 0.75 },
  { keys: ['ArrowDown', 'ArrowDown', 'Escape'], want: { open: false, value: '1', label: '100%' }, saved: 1, settingsOpen: true },
  { keys: ['ArrowDown', 'Escape', 'Escape'], want: { open: false, value: '1' }, settingsOpen: false },
  { keys: ['ArrowDown', 'ArrowDown', 'Tab'], want: { open: false, value: '1', focused: false } },
];

for (const c of KEYS) {
  test(`the window-size list by keyboard: ${c.keys.join(', ')}`, async () => {
    const p = await openSettings();
    try {
      await p.page.focus('#set-scale');
      for (const k of c.keys) await p.page.keyboard.press(k);
      const got = await p.list();
      // The focus stays on the list button, unless it went on or the dialog closed.
      const want = c.settingsOpen === false ? c.want : { focused: true, ...c.want };
      assert.deepEqual(Object.fromEntries(Object.keys(want).map((k) => [k, got[k]])), want);
      if (c.settingsOpen !== undefined) assert.equal(await p.hidden('settings'), !c.settingsOpen);
      if (c.saved !== undefined) {
        await p.clearCalls();
        await p.click('set-save');
        assert.equal((await p.sent('save_settings'))[0].settings.ui_scale, c.saved);
      }
      await p.assertClean();
    } finally {
      await p.close();
    }
  });
}

test('the window-size list by pointer: opens under its button, picks, and closes on a press elsewhere', async () => {
  const p = await openSettings();
  try {
    await p.page.click('#set-scale');
    assert.equal((await p.list()).open, true);
    const box = await p.page.evaluate(() => {
      const b = document.getElementById('set-scale').getBoundingClientRect();
      const l = document.getElementById('set-scale-list').getBoundingClientRect();
      return { gap: Math.round(l.top - b.bottom), left: Math.round(l.left - b.left), width: Math.round(l.width - b.width) };
    });
    assert.deepEqual(box, { gap: 4, left: 0, width: 0 });
    await p.page.hover('#set-scale-list [value="1.25"]');
    assert.equal((await p.list()).active, '125%', 'the pointer moves the active option');
    await p.page.click('#set-scale-list [value="0.75"]');
    assert.deepEqual(await p.list(), { open: false, expanded: 'false', value: '0.75', label: '75%', active: null, focused: true });
    await p.page.click('#set-scale');
    await p.page.mouse.click(700, 250);
    assert.equal((await p.list()).open, false);
    assert.equal(await p.hidden('settings'), false);
    await p.assertClean();
  } finally {
    await p.close();
  }
});

test('the window-size list draws in the page\'s small-text face and follows the window\'s zoom', async () => {
  const p = await openSettings({ viewport: { width: 1600, height: 1067 }, answers: { set_view: { value: 1.25 } }, cfg: { ui_scale: 1.25 } });
  try {
    await p.page.focus('#set-scale');
    await p.page.keyboard.press('ArrowDown');
    const measure = () => p.page.evaluate(() => {
      const o = document.querySelector('#set-scale-list [value="1"]');
      const b = document.getElementById('set-scale').getBoundingClientRect();
      const l = document.getElementById('set-scale-list').getBoundingClientRect();
      return {
        font: getComputedStyle(o).fontFamily,
        height: o.getBoundingClientRect().height,
        gap: Math.round(l.top - b.bottom),
        left: Math.round(l.left - b.left),
        width: Math.round(l.width - b.width),
      };
    });
    const big = await measure();
    assert.equal(big.font, '"Segoe UI", Inter, "DejaVu Sans", sans-serif');
    assert.deepEqual([big.gap, big.left, big.width], [5, 0, 0]);
    // the same list in a window at 100%
    await p.page.keyboard.press('Escape');
    await p.mock.answer('set_view', { value: 1 });
    await p.page.setViewportSize({ width: 1280, height: 853 });
    await p.page.evaluate(() => show('main'));
    await p.page.keyboard.press('ArrowDown');
    const normal = await measure();
    assert.deepEqual([normal.gap, normal.left, normal.width], [4, 0, 0]);
    assert.ok(Math.abs(big.height / normal.height - 1.25) < 0.03, `drawn ${big.height} against ${normal.height}`);
  } finally {
    await p.close();
  }
});

test('a stored size the list does not hold is added as a choice of its own, once', async () => {
  const p = await openSettings({ cfg: { ui_scale: 1.100000023841858 } });
  try {
    await p.click('set-cancel');
    await p.click('gear');
    await p.page.focus('#set-scale');
    await p.page.keyboard.press('ArrowDown');
    assert.deepEqual(await p.list(), { open: true, expanded: 'true', value: '1.100000023841858', label: '110%', active: '110%', focused: true });
    const ids = await p.page.evaluate(() => [...document.querySelectorAll('#set-scale-list [role="option"]')].map((o) => o.id));
    assert.deepEqual(ids, ['set-scale-list-0', 'set-scale-list-1', 'set-scale-list-2', 'set-scale-list-3', 'set-scale-list-4']);
  } finally {
    await p.close();
  }
});

// ---- focus

// Controls that keep the focus when a key closes what they opened.
const FOCUS_CASES = [
  { name: 'the account button, after Escape closes its menu', id: 'account', act: (p) => p.page.click('#account') },
  { name: 'the news item, after Escape closes the notices', id: 'bell', act: (p) => p.page.click('#bell') },
  { name: 'the close button, after Escape closes its warning', id: 'm-close', act: async (p) => { await p.page.click('#m-close'); await p.mock.emit('sk-close-warn', {}); } },
  { name: 'a dialog\'s close button, reached by Tab', id: 'set-x', act: async (p) => { await p.page.click('#gear'); }, key: 'Shift+Tab', start: 'set-save' },
];

for (const c of FOCUS_CASES) {
  test(`focus shows the accent's ring: ${c.name}`, async () => {
    const p = await open(ctx);
    try {
      await c.act(p);
      if (c.start) {
        await p.page.focus(`#${c.start}`);
        // from the save button back through the footer, the tabs and the pane to the close button
        for (let i = 0; i < 20 && (await p.page.evaluate(() => document.activeElement.id)) !== c.id; i++) await p.page.keyboard.press(c.key);
      } else {
        const mouse = await p.page.evaluate((id) => getComputedStyle(document.getElementById(id)).outlineStyle, c.id);
        assert.equal(mouse, 'none', 'no ring after a click');
        await p.page.keyboard.press('Escape');
      }
      const got = await p.page.evaluate(() => {
        const e = document.activeElement;
        const cs = getComputedStyle(e);
        return { id: e.id, visible: e.matches(':focus-visible'), style: cs.outlineStyle, color: cs.outlineColor, width: cs.outlineWidth };
      });
      assert.deepEqual(got, { id: c.id, visible: true, style: 'solid', color: ACCENT, width: '2px' });
    } finally {
      await p.close();
    }
  });
}

// ---- tooltips

test('no element carries a title for the engine to draw; the tooltips are the page\'s, from their keys and data', async () => {
  const doc = {
    links: { official: 'https://site.example', youtube: 'https://yt.example', facebook: 'https://fb.example' },
    banners: [{ image: '', title: 'Banner one', link: '' }],
    notices: [{ title: 'News one', body: 'b', link: '' }],
  };
  const p = await open(ctx, { answers: { content: { value: doc }, install_check: { value: null } } });
  try {
    const titled = () => p.page.evaluate(() => [...document.querySelectorAll('[title]')].map((e) => e.id || e.className));
    const tips = () => p.page.evaluate(() => Object.fromEntries(
      ['m-close', 'gear-top', 'link-official', 'account', 'serverbox', 'banner', 'status'].map((id) => [id, document.getElementById(id).dataset.tip ?? null])));
    assert.deepEqual(await titled(), []);
    assert.deepEqual(await tips(), {
      'm-close': 'Close', 'gear-top': 'Settings', 'link-official': 'Official website', account: 'Player One',
      serverbox: 'http://127.0.0.1:9/api', banner: 'Banner one', status: 'Ready to play. Version 1.2.0.',
    });
    assert.equal(await p.page.evaluate(() => document.getElementById('m-close').getAttribute('aria-label')), 'Close');
    await p.click('gear');
    await p.click('set-change');
    assert.deepEqual(await titled(), []);
    await p.page.evaluate(() => setLang('ru'));
    assert.deepEqual(await titled(), []);
    assert.equal((await tips())['m-close'], 'Закрыть');
    await p.assertClean();
  } finally {
    await p.close();
  }
});

test('a tooltip follows a text that changes under the pointer', async () => {
  const p = await open(ctx);
  try {
    const tip = () => p.page.evaluate(() => {
      const e = document.querySelector('.tip');
      return e && !e.hidden ? e.textContent : null;
    });
    await p.page.hover('#m-close');
    await p.run(600);
    assert.equal(await tip(), 'Close');
    await p.page.evaluate(() => setLang('es'));
    assert.equal(await tip(), 'Cerrar');
  } finally {
    await p.close();
  }
});

// ---- disabled primaries

// Each primary button in a state where it cannot be used.
const PRIMARIES = [
  {
    name: 'the folder dialog\'s Move files while the folder is checked',
    id: 'inst-ok',
    opts: { cfg: { install_dir: '/old/Skelmont' }, answers: { install_check: { defer: true } } },
    act: async (p) => { await p.click('gear'); await p.click('set-change'); },
  },
  {
    name: 'the folder dialog\'s Install while it confirms',
    id: 'inst-ok',
    opts: {
      cfg: { install_dir_chosen: false },
      answers: {
        status: status({ installed: null, available: '1.3.0', needs_update: true, download_bytes: 5 }),
        install_check: { value: { check: { input: '/g', final_path: '/g/Skelmont', appended: true, free_bytes: 1e10, needed_bytes: 5, existing_version: null, error: null, error_code: null }, mode: 'install', install_bytes: 5, download_bytes: 5, move_bytes: 0, same_volume: true, current_version: null } },
        install_confirm: { defer: true },
      },
    },
    act: async (p) => { await p.click('start'); await p.click('inst-ok'); },
  },
  {
    name: 'the sign-in button while signing in',
    id: 'pw-btn',
    opts: { session: null, answers: { login: { defer: true } } },
    act: async (p) => { await p.page.fill('#email', 'a@b.c'); await p.page.fill('#password', 'x'); await p.page.click('#pw-btn'); },
  },
  {
    name: 'the browser sign-in button while it opens the browser',
    id: 'login-btn',
    opts: { session: null, answers: { content: { value: { login: { password: false, site: true } } } , web_login_start: { defer: true } } },
    act: async (p) => { await p.page.click('#login-btn'); },
  },
];

for (const c of PRIMARIES) {
  test(`a disabled primary is the neutral grey of the disabled main button: ${c.name}`, async () => {
    const p = await open(ctx, c.opts);
    try {
      await c.act(p);
      assert.equal(await p.disabled(c.id), true);
      const got = await p.page.evaluate((id) => {
        const pick = (e) => {
          const cs = getComputedStyle(e);
          return { background: cs.backgroundColor, color: cs.color, opacity: cs.opacity };
        };
        const start = document.getElementById('start');
        const was = start.disabled;
        start.disabled = true;
        const main = pick(start);
        start.disabled = was;
        return { button: pick(document.getElementById(id)), main };
      }, c.id);
      assert.deepEqual(got.button, got.main);
      assert.equal(got.main.background, 'rgb(47, 52, 60)');
    } finally {
      await p.close();
    }
  });
}
