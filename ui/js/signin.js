// The sign-in view: password and browser sign-in, entering the main view and
// signing out.

import { call, errText } from './bridge.js';
import { t } from './texts.js';
import { maskEmail } from './format.js';
import { $, setText, setTooltip } from './dom.js';
import { isObj, loginModesFrom, str } from './rules.js';
import { show } from './views.js';
import { S, cfg, setCfg } from './state.js';
import { closePanels, closePopups, renderStart, renderStatus } from './render.js';
import { refreshStatus, startRefresh } from './flows.js';
import { applyLinks, loadContent, renderBanners, stopBannerTimer } from './content.js';
import { runAutoHooks } from './wire.js';

export function loginNote(text, kind) {
  const el = $('login-error');
  el.textContent = text || '';
  el.hidden = !text;
  el.classList.toggle('info', !!text && kind === 'info');
  el.classList.toggle('error', !!text && kind !== 'info');
}

export function setLoginModes(v) {
  if (!isObj(v)) return;
  const m = loginModesFrom(v);
  if (m.password === S.loginModes.password && m.site === S.loginModes.site) return;
  S.loginModes = m;
  if ($('web-wait').hidden) loginIdle();
  applyLinks();
}

export function loginIdle() {
  const m = S.loginModes;
  $('pw-idle').hidden = !m.password;
  $('web-idle').hidden = !m.site;
  $('login-or').hidden = !(m.password && m.site);
  $('site-lead').hidden = !(m.site && !m.password);
  $('login-btn').classList.toggle('outline', m.password && m.site);
  $('login-common').hidden = false;
  $('web-wait').hidden = true;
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

export async function pwLogin() {
  const email = $('email').value.trim();
  const password = $('password').value;
  if (!email || !password) { loginNote(t('fill_fields'), 'bad'); focusLogin(); return; }
  $('pw-btn').disabled = true;
  loginNote(t('logging_in'), 'info');
  let session;
  try {
    session = await call('login', { email, password, keep: $('keep').checked });
  } catch (e) {
    loginNote(errText(e), 'bad');
    $('password').select();
    $('pw-btn').disabled = false;
    return;
  }
  $('password').value = '';
  loginNote('');
  cfg.email = email;
  $('pw-btn').disabled = false;
  await enterMain(session);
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
  S.webUrl = isObj(r) ? str(r.url) : '';
  setText('pair-code', (isObj(r) && str(r.pair_code)) || '---');
  for (const id of ['web-idle', 'login-common', 'pw-idle', 'login-or']) $(id).hidden = true;
  $('web-wait').hidden = false;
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

export function onWebLogin(p) {
  loginIdle();
  if (p.ok === true) {
    loginNote('');
    enterMain(p.session);
  } else {
    loginNote(errText(p.error), 'bad');
  }
}

export function saveKeep() {
  call('save_settings', { settings: { keep_session: $('keep').checked } })
    .then(setCfg, (e) => loginNote(errText(e), 'bad'));
}

export async function enterMain(session) {
  const s = isObj(session) ? session : {};
  S.email = str(s.email);
  setText('account-email', maskEmail(S.email));
  const name = str(s.display_name);
  setTooltip('account', name);
  setText('account-name', name);
  $('account-name').hidden = !name;
  closePanels();
  renderBanners();
  renderStart();
  renderStatus();
  await show('main');
  S.inMain = true;
  startRefresh();
  refreshStatus();
  loadContent();
  runAutoHooks();
}

export async function logout() {
  closePopups();
  closePanels();
  S.inMain = false;
  await call('logout').catch(() => {});
  stopBannerTimer();
  S.status = null;
  S.online = null;
  S.note = null;
  loginIdle();
  loginNote('');
  $('keep').checked = cfg.keep_session === true;
  $('email').value = str(cfg.email);
  renderStart();
  renderStatus();
  await show('login');
  focusLogin();
}
