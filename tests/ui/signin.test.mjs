// The sign-in view: its ways, password and browser sign-in, the keep box,
// sign-out, the links, and a start-up that fails.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { suite, open, SESSION } from './kit.mjs';

const ctx = suite();

async function openLogin(opts = {}) {
  const p = await open(ctx, { session: null, ...opts });
  p.login = () => p.page.evaluate(() => {
    const shown = (id) => !document.getElementById(id).hidden;
    return {
      password: shown('pw-idle'), site: shown('web-idle'), or: shown('login-or'), lead: shown('site-lead'),
      outline: document.getElementById('login-btn').classList.contains('outline'),
      common: shown('login-common'), wait: shown('web-wait'),
    };
  });
  p.note = () => p.page.evaluate(() => {
    const el = document.getElementById('login-error');
    if (el.hidden) return null;
    return { text: el.textContent, kind: el.classList.contains('error') ? 'error' : el.classList.contains('info') ? 'info' : '' };
  });
  p.focused = () => p.page.evaluate(() => document.activeElement && document.activeElement.id);
  return p;
}

const content = (doc) => ({ content: { value: doc } });

const MODES = [
  { name: 'no document', doc: null, want: { password: true, site: false, or: false, lead: false, outline: false } },
  { name: 'password only', doc: { login: { password: true, site: false } }, want: { password: true, site: false, or: false, lead: false, outline: false } },
  { name: 'browser only', doc: { login: { password: false, site: true } }, want: { password: false, site: true, or: false, lead: true, outline: false }, focus: 'login-btn' },
  { name: 'both ways', doc: { login: { password: true, site: true } }, want: { password: true, site: true, or: true, lead: false, outline: true } },
  { name: 'neither way still offers the password', doc: { login: { password: false, site: false } }, want: { password: true, site: false, or: false, lead: false, outline: false } },
  { name: 'site not exactly true', doc: { login: { site: 'yes', password: 0 } }, want: { password: true, site: false, or: false, lead: false, outline: false } },
  { name: 'a value that is not an object', doc: { login: [true] }, want: { password: true, site: false, or: false, lead: false, outline: false } },
];

for (const c of MODES) {
  test(`sign-in ways: ${c.name}`, async () => {
    const p = await openLogin({ answers: content(c.doc) });
    try {
      assert.deepEqual(await p.login(), { ...c.want, common: true, wait: false });
      assert.equal(await p.focused(), c.focus || 'email');
      await p.assertClean();
    } finally {
      await p.close();
    }
  });
}

test('the form\'s fields carry no name and the form never submits itself', async () => {
  const p = await openLogin({ answers: { login: { error: 'Senha incorreta.' } } });
  try {
    assert.equal(await p.page.evaluate(() => document.querySelectorAll('#login-form [name]').length), 0);
    const before = p.page.url();
    await p.page.fill('#email', 'a@b.c');
    await p.page.fill('#password', 'pw');
    await p.page.press('#password', 'Enter');
    await p.page.click('#pw-btn');
    assert.equal(p.page.url(), before);
    assert.equal((await p.sent('login')).length, 2);
  } finally {
    await p.close();
  }
});

test('password sign-in with an empty field asks for both and sends nothing', async () => {
  for (const [email, password, focus] of [['', 'x', 'email'], ['  ', 'x', 'email'], ['a@b.c', '', 'password']]) {
    const p = await openLogin();
    try {
      await p.page.fill('#email', email);
      await p.page.fill('#password', password);
      await p.click('pw-btn');
      assert.deepEqual(await p.note(), { text: 'Type your e-mail and password.', kind: 'error' });
      assert.equal((await p.sent('login')).length, 0);
      assert.equal(await p.focused(), focus, `${JSON.stringify(email)} ${JSON.stringify(password)}`);
    } finally {
      await p.close();
    }
  }
});

test('password sign-in: the e-mail trimmed, the password as typed, and the password kept nowhere', async () => {
  const session = { email: 'ab@x.org', display_name: '<b>Bold</b> name', account_id: 1, level: 1 };
  const p = await openLogin({ answers: { login: { defer: true } } });
  try {
    await p.page.fill('#email', '  ab@x.org ');
    await p.page.fill('#password', '  secret word');
    await p.click('keep');
    await p.clearCalls();
    await p.click('pw-btn');
    assert.equal(await p.disabled('pw-btn'), true);
    assert.deepEqual(await p.note(), { text: 'Signing in...', kind: 'info' });
    assert.deepEqual(await p.sent('login'), [{ email: 'ab@x.org', password: '  secret word', keep: true }]);
    await p.mock.release('login', { value: session });
    assert.equal(await p.hidden('main'), false);
    assert.equal(await p.hidden('login'), true);
    assert.equal(await p.value('password'), '');
    assert.equal(await p.note(), null);
    assert.equal(await p.text('account-email'), 'ab***@x.org');
    assert.equal(await p.text('account-name'), '<b>Bold</b> name');
    assert.equal(await p.title('account'), '<b>Bold</b> name');
    assert.equal(await p.page.evaluate(() => document.querySelectorAll('#account-name *').length), 0);
    const kept = await p.page.evaluate(() => JSON.stringify([localStorage, sessionStorage, S, cfg]));
    assert.ok(!kept.includes('secret word'), kept);
    assert.equal((await p.sent('set_view')).at(-1).view, 'main');
  } finally {
    await p.close();
  }
});

test('password sign-in refused: the text in the notification, the password selected, the button back', async () => {
  const p = await openLogin({ answers: { login: { error: 'E-mail ou <b>senha</b> incorretos.' } } });
  try {
    await p.page.fill('#email', 'a@b.c');
    await p.page.fill('#password', 'wrong');
    await p.click('pw-btn');
    assert.deepEqual(await p.note(), { text: 'E-mail ou <b>senha</b> incorretos.', kind: 'error' });
    assert.equal(await p.disabled('pw-btn'), false);
    assert.deepEqual(await p.page.evaluate(() => {
      const el = document.getElementById('password');
      return [document.activeElement === el, el.selectionStart, el.selectionEnd];
    }), [true, 0, 5]);
    assert.equal(await p.toast(), null);
  } finally {
    await p.close();
  }
});

const BROWSER_ONLY = content({ login: { password: false, site: true } });

test('browser sign-in: pairing code, typed code, reopen, and the result event', async () => {
  const p = await openLogin({ answers: { ...BROWSER_ONLY, web_login_start: { value: { pair_code: 'ABC-123', url: 'http://127.0.0.1:9/launcher-login?x=1' } } } });
  try {
    await p.click('login-btn');
    assert.equal((await p.sent('web_login_start')).length, 1);
    assert.equal(await p.text('pair-code'), 'ABC-123');
    assert.deepEqual(await p.login(), { password: false, site: false, or: false, lead: true, outline: false, common: false, wait: true });
    assert.deepEqual(await p.note(), { text: 'Waiting for the authorization in the browser...', kind: 'info' });
    await p.click('web-code-ok');
    assert.equal((await p.sent('web_login_code')).length, 0, 'an empty code sends nothing');
    await p.page.fill('#web-code', '  XYZ-789 ');
    await p.page.press('#web-code', 'Enter');
    assert.deepEqual(await p.sent('web_login_code'), [{ code: 'XYZ-789' }]);
    assert.deepEqual(await p.note(), { text: 'Signing in...', kind: 'info' });
    assert.equal((await p.sent('login')).length, 0, 'Enter in the code field is not a password sign-in');
    await p.click('web-reopen');
    assert.deepEqual(await p.sent('open_url'), [{ url: 'http://127.0.0.1:9/launcher-login?x=1' }]);
    await p.mock.emit('sk-web-login', { ok: true, session: SESSION });
    assert.equal(await p.hidden('main'), false);
    assert.equal(await p.text('account-email'), 'pla***@example.org');
    assert.equal(await p.note(), null);
  } finally {
    await p.close();
  }
});

test('browser sign-in: a refused code, a failed result, a refused start, and cancel', async () => {
  const p = await openLogin({ answers: { ...BROWSER_ONLY, web_login_start: { value: { pair_code: 'ABC-123', url: 'u' } }, web_login_code: { error: 'Nenhum login pendente.' } } });
  try {
    await p.click('login-btn');
    await p.page.fill('#web-code', 'C');
    await p.click('web-code-ok');
    assert.deepEqual(await p.note(), { text: 'Nenhum login pendente.', kind: 'error' });
    await p.mock.emit('sk-web-login', { code: 'web_login', error: 'tempo esgotado', ok: false });
    assert.deepEqual(await p.note(), { text: 'tempo esgotado', kind: 'error' });
    assert.equal((await p.login()).wait, false);
    assert.equal(await p.value('web-code'), '', 'the idle view empties the code field');
    await p.click('login-btn');
    await p.click('web-cancel');
    assert.equal((await p.sent('web_login_cancel')).length, 1);
    assert.equal(await p.note(), null);
    assert.deepEqual(await p.login(), { password: false, site: true, or: false, lead: true, outline: false, common: true, wait: false });
    await p.mock.answer('web_login_start', { error: 'Nao foi possivel abrir o navegador: x' });
    await p.click('login-btn');
    assert.deepEqual(await p.note(), { text: 'Nao foi possivel abrir o navegador: x', kind: 'error' });
    assert.equal((await p.login()).wait, false);
    assert.equal(await p.disabled('login-btn'), false);
  } finally {
    await p.close();
  }
});

test('with both ways, submitting the form signs in by password and the browser button by browser', async () => {
  const p = await openLogin({ answers: { ...content({ login: { password: true, site: true } }), web_login_start: { value: { pair_code: 'P', url: 'u' } } } });
  try {
    await p.page.fill('#email', 'a@b.c');
    await p.page.fill('#password', 'x');
    await p.page.press('#email', 'Enter');
    assert.equal((await p.sent('login')).length, 1);
    await p.click('login-btn');
    assert.equal((await p.sent('web_login_start')).length, 1);
  } finally {
    await p.close();
  }
});

test('the keep box saves its state; a refusal shows in the notification', async () => {
  const p = await openLogin({ cfg: { keep_session: true, email: 'kept@x.org' } });
  try {
    assert.equal(await p.page.isChecked('#keep'), true);
    assert.equal(await p.value('email'), 'kept@x.org');
    assert.equal(await p.focused(), 'password');
    await p.click('keep');
    assert.deepEqual(await p.sent('save_settings'), [{ settings: { keep_session: false } }]);
    await p.mock.answer('save_settings', { error: '/x/config.json: Permission denied (os error 13)' });
    await p.click('keep');
    assert.deepEqual(await p.note(), { text: '/x/config.json: Permission denied (os error 13)', kind: 'error' });
  } finally {
    await p.close();
  }
});

test('sign-out: back to the sign-in view with the saved box and e-mail, the old notification and status gone', async () => {
  const p = await openLogin({ session: SESSION, cfg: { keep_session: false, email: 'saved@x.org' } });
  try {
    assert.equal(await p.hidden('main'), false);
    await p.run(2500); // past the refresh that follows start-up
    // A sign-in notification left over from before (a self-update shown on the sign-in view).
    await p.page.evaluate(() => loginNote('old message', 'info'));
    await p.click('account');
    assert.equal(await p.hidden('account-menu'), false);
    await p.click('logout');
    assert.equal((await p.sent('logout')).length, 1);
    assert.equal(await p.hidden('login'), false);
    assert.equal(await p.hidden('main'), true);
    assert.equal(await p.note(), null);
    assert.equal(await p.value('email'), 'saved@x.org');
    assert.equal(await p.page.isChecked('#keep'), false);
    assert.equal(await p.focused(), 'password');
    assert.equal(await p.text('server-text'), 'Server not checked');
    assert.equal((await p.sent('set_view')).at(-1).view, 'login');
    // The refresh keeps running but only asks for a self-update.
    await p.clearCalls();
    await p.run(60000);
    assert.deepEqual((await p.mock.calls()).map((c) => c.cmd), ['self_update']);
  } finally {
    await p.close();
  }
});

test('the footer shows the site address, else the backend address', async () => {
  for (const [cfg, want] of [[{ site_url: 'https://site.example/' }, 'https://site.example/'], [{ site_url: '', backend_url: 'https://api.example' }, 'https://api.example']]) {
    const p = await openLogin({ cfg });
    try {
      assert.equal(await p.text('login-server'), want);
    } finally {
      await p.close();
    }
  }
});

const SIGNUP = [
  { name: 'from the document', cfg: { site_url: 'https://site.example/' }, doc: { links: { signup: 'https://x.example/join' } }, url: 'https://x.example/join' },
  { name: 'from the site address without its slash', cfg: { site_url: 'https://site.example/' }, doc: null, url: 'https://site.example/criar-conta' },
  { name: 'from a site address without a slash', cfg: { site_url: 'https://site.example' }, doc: { links: {} }, url: 'https://site.example/criar-conta' },
  { name: 'hidden without either', cfg: { site_url: '' }, doc: null, url: null },
];

for (const c of SIGNUP) {
  test(`sign-up link ${c.name}`, async () => {
    const p = await openLogin({ cfg: c.cfg, answers: content(c.doc) });
    try {
      assert.equal(await p.hidden('link-signup'), c.url === null);
      if (c.url) {
        await p.click('link-signup');
        assert.deepEqual(await p.sent('open_url'), [{ url: c.url }]);
      }
    } finally {
      await p.close();
    }
  });
}

test('the forgot link shows only with an address and while the password way is offered', async () => {
  const cases = [
    [{ links: { forgot: 'https://f.example' } }, false],
    [{ links: { forgot: 'https://f.example' }, login: { password: false, site: true } }, true],
    [{ links: {} }, true],
  ];
  for (const [doc, hidden] of cases) {
    const p = await openLogin({ answers: content(doc) });
    try {
      assert.equal(await p.hidden('link-forgot'), hidden, JSON.stringify(doc));
      if (!hidden) {
        await p.click('link-forgot');
        assert.deepEqual(await p.sent('open_url'), [{ url: 'https://f.example' }]);
      }
    } finally {
      await p.close();
    }
  }
});

test('a link the core refuses shows its text in the sign-in notification', async () => {
  const p = await openLogin({ answers: { open_url: { error: 'Link invalido.' } } });
  try {
    await p.click('link-signup');
    assert.deepEqual(await p.note(), { text: 'Link invalido.', kind: 'error' });
  } finally {
    await p.close();
  }
});

test('a content document that fails at start-up shows its text on the sign-in view', async () => {
  const p = await openLogin({ answers: { content: { error: 'Servidor <i>indisponivel</i>' } } });
  try {
    assert.deepEqual(await p.note(), { text: 'Servidor <i>indisponivel</i>', kind: 'error' });
    assert.equal(await p.hidden('login'), false);
  } finally {
    await p.close();
  }
});

test('a failed start-up still shows the window, with the error as text', async () => {
  const p = await openLogin({ answers: { boot: { error: 'falha <script>x()</script>' } } });
  try {
    assert.equal(await p.page.evaluate(() => document.body.textContent), 'Erro ao iniciar o launcher: falha <script>x()</script>');
    assert.equal(await p.page.evaluate(() => document.body.querySelectorAll('script, #login, #main').length), 0);
    assert.deepEqual(await p.sent('set_view'), [{ view: 'login' }]);
  } finally {
    await p.close();
  }
});

test('a start-up answer of the wrong shape is a failed start-up, not a blank window', async () => {
  const p = await openLogin({ answers: { boot: { value: null } } });
  try {
    assert.match(await p.page.evaluate(() => document.body.textContent), /^Erro ao iniciar o launcher: /);
    assert.deepEqual(await p.sent('set_view'), [{ view: 'login' }]);
  } finally {
    await p.close();
  }
});

test('the window buttons of both views', async () => {
  const p = await openLogin();
  try {
    await p.click('l-min');
    await p.click('l-close');
    await p.click('m-min');
    await p.click('m-close');
    assert.equal((await p.sent('win_minimize')).length, 2);
    assert.equal((await p.sent('win_close')).length, 2);
  } finally {
    await p.close();
  }
});
