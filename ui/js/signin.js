// The sign-in view: its two modes, its note, and the browser sign-in's
// waiting face. Entering the main view with a session is the session flow's.

import { call, errText } from './bridge.js';
import { t } from './texts.js';
import { $, setText } from './dom.js';
import { isObj, str } from './rules.js';
import { S, setCfg, setLoginNote, subscribe, update } from './state.js';

export const loginNote = setLoginNote;

function renderLoginNote() {
  const n = S.loginNote;
  const el = $('login-error');
  el.textContent = n ? n.text : '';
  el.hidden = !n;
  el.classList.toggle('info', !!n && n.kind === 'info');
  el.classList.toggle('error', !!n && n.kind !== 'info');
}

// The forms of the sign-in modes, or the waiting face (which keeps the lead of
// a sign-in only through the site as the forms left it).
function renderLoginFace() {
  const m = S.loginModes;
  const { wait, code } = S.loginFace;
  if (wait) {
    setText('pair-code', code);
  } else {
    $('site-lead').hidden = !(m.site && !m.password);
    $('login-btn').classList.toggle('outline', m.password && m.site);
  }
  $('pw-idle').hidden = wait || !m.password;
  $('web-idle').hidden = wait || !m.site;
  $('login-or').hidden = wait || !(m.password && m.site);
  $('login-common').hidden = wait;
  $('web-wait').hidden = !wait;
}

export function loginIdle() {
  update({ loginFace: { wait: false, code: '' } });
  $('pw-btn').disabled = false;
  $('login-btn').disabled = false;
  $('web-code').value = '';
  $('password').value = '';
}

export function focusLogin() {
  if (!S.loginModes.password) $('login-btn').focus();
  else if ($('email').value) $('password').focus();
  else $('email').focus();
}

export async function webLogin() {
  if (!S.loginModes.site) return;
  $('login-btn').disabled = true;
  loginNote('');
  let r;
  try {
    r = await call('web_login_start');
  } catch (e) {
    loginNote(errText(e), 'bad');
    loginIdle();
    return;
  }
  update({ webUrl: isObj(r) ? str(r.url) : '', loginFace: { wait: true, code: (isObj(r) && str(r.pair_code)) || '---' } });
  loginNote(t('waiting_browser'), 'info');
}

export async function webCode() {
  const code = $('web-code').value.trim();
  if (!code) return;
  try {
    await call('web_login_code', { code });
    loginNote(t('logging_in'), 'info');
  } catch (e) {
    loginNote(errText(e), 'bad');
  }
}

export async function webCancel() {
  await call('web_login_cancel').catch(() => {});
  loginNote('');
  loginIdle();
}

export function saveKeep() {
  call('save_settings', { settings: { keep_session: $('keep').checked } })
    .then(setCfg, (e) => loginNote(errText(e), 'bad'));
}

// The saved address and choice to stay signed in, as the configuration has them.
export function fillLogin() {
  $('keep').checked = S.cfg.keep_session === true;
  $('email').value = str(S.cfg.email);
}

// Draws the note and the face after every change; a change of modes shows
// the idle face unless the browser sign-in is waiting.
export function mountSignin() {
  subscribe(['loginNote'], renderLoginNote);
  subscribe(['loginFace'], renderLoginFace);
  subscribe(['loginModes'], () => { if (!S.loginFace.wait) loginIdle(); });
}
