// Signing in and out: the password sign-in, the browser sign-in's answer,
// entering the main view with a session (and what the configuration asks to
// run then), and signing out.

import { call, errText } from './bridge.js';
import { t } from './texts.js';
import { $ } from './dom.js';
import { isObj, str } from './rules.js';
import { show } from './views.js';
import { S, closePopups, togglePopup, update } from './state.js';
import { closePanels, openSettings } from './dialogs.js';
import { openBell, loadContent, startBanners, stopBannerTimer } from './content.js';
import { fillLogin, focusLogin, loginIdle, loginNote } from './signin.js';
import { play, refreshStatus, startRefresh, startUpdate, vcGate } from './flows.js';

// What the configuration's `auto` asks to run once the main view shows.
function runAutoHooks() {
  const later = (fn) => setTimeout(fn, 800);
  switch (S.cfg.auto) {
    case 'update': startUpdate(false); break;
    case 'play': play(); break;
    case 'settings': openSettings(); break;
    case 'bell': later(openBell); break;
    case 'menu': later(() => togglePopup('start-menu')); break;
    case 'install': later(play); break;
    case 'vc': later(vcGate); break;
    default: break;
  }
}

export async function enterMain(session) {
  const s = isObj(session) ? session : {};
  update({ email: str(s.email), account: str(s.display_name) });
  closePanels();
  startBanners();
  await show('main');
  update({ inMain: true });
  startRefresh();
  refreshStatus();
  loadContent();
  runAutoHooks();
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
  update({ cfg: { ...S.cfg, email } });
  $('pw-btn').disabled = false;
  await enterMain(session);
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

export async function logout() {
  closePopups();
  closePanels();
  update({ inMain: false });
  await call('logout').catch(() => {});
  stopBannerTimer();
  update({ status: null, online: null, note: null });
  loginIdle();
  loginNote('');
  fillLogin();
  await show('login');
  focusLogin();
}
