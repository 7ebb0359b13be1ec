// The page's entry: connects the controls, asks the core for the
// configuration and the session, mounts the drawing of the store, and shows
// the first view.

import { call, errText, send } from './bridge.js';
import { bootPrefix } from './texts.js';
import { $, setText, setTooltip } from './dom.js';
import { isObj, str } from './rules.js';
import { show } from './views.js';
import { S, setCfg, setLoginNote } from './state.js';
import { mountRender, mountTexts } from './render.js';
import { mountToast } from './toast.js';
import { mountDialogs } from './dialogs.js';
import { mountFolder } from './folder.js';
import { applyContent, drawContent, mountContent } from './content.js';
import { fillLogin, focusLogin, loginIdle, mountSignin } from './signin.js';
import { periodic, startRefresh, vcGate } from './flows.js';
import { enterMain } from './session.js';
import { pickStartLang } from './language.js';
import { listenEvents } from './events.js';
import { wire } from './wire.js';

async function boot() {
  try {
    const r = await call('boot');
    setCfg(r.config);
    pickStartLang(S.cfg);
    fillLogin();
    setText('login-server', str(S.cfg.site_url) || str(S.cfg.backend_url));
    setTooltip('serverbox', str(S.cfg.backend_url));
    mountTexts();
    drawContent();
    listenEvents();
    try {
      const doc = await call('content');
      if (isObj(doc)) applyContent(doc);
    } catch (e) {
      setLoginNote(errText(e), 'bad');
    }
    if (isObj(r.session)) {
      await enterMain(r.session);
    } else {
      loginIdle();
      await show('login');
      focusLogin();
      if (S.cfg.auto === 'vc') {
        await show('main');
        setTimeout(vcGate, 800);
      }
    }
    startRefresh();
    setTimeout(periodic, 2000);
  } catch (e) {
    bootFailed(e);
  }
}

function bootFailed(e) {
  const line = document.createElement('div');
  line.className = 'boot-error';
  line.textContent = bootPrefix() + errText(e);
  document.body.replaceChildren(line);
  // The window starts hidden: without a view it would never appear to show the error.
  send('set_view', { view: 'login' });
}

// The drawing follows the store from the first change, also while the start-up waits.
mountRender();
mountToast();
mountDialogs();
mountContent();
mountSignin();
mountFolder();
wire();
boot();
