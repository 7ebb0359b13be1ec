// The page's entry: connects the controls, asks the core for the
// configuration and the session, and shows the first view.

import { call, errText, listen, send } from './bridge.js';
import { LANGS, LANG_NAMES, TEXTS, bootPrefix, fill, hasText, t } from './texts.js';
import { applyTexts, pickStartLang, setLang, systemLang } from './language.js';
import { $, STORE_GPU_ACK, STORE_VC_ACK, make, setText, setTooltip, storeDel, storeGet, storeSet } from './dom.js';
import { isObj, str } from './rules.js';
import { fitView, show } from './views.js';
import { S, brand, brandCustom, cfg, contentKey, lang, replaceCfg, setCfg, setContentKey, useBrand, useLang, viewScale } from './state.js';
import { renderStart, renderStatus } from './render.js';
import { toast } from './toast.js';
import { periodic, startRefresh, vcGate } from './flows.js';
import { listenEvents } from './events.js';
import { enterMain, focusLogin, loginIdle, loginNote } from './signin.js';
import { applyContent, applyLinks } from './content.js';
import { showTip, tip, wire } from './wire.js';
import { openDiag, openSettings, selectTab } from './dialogs.js';
import { fmtNum, fmtRate, fmtSize, maskEmail } from './format.js';

async function boot() {
  try {
    const r = await call('boot');
    setCfg(r.config);
    pickStartLang(cfg);
    $('keep').checked = cfg.keep_session === true;
    $('email').value = str(cfg.email);
    setText('login-server', str(cfg.site_url) || str(cfg.backend_url));
    setTooltip('serverbox', str(cfg.backend_url));
    applyTexts();
    listenEvents();
    try {
      const doc = await call('content');
      if (isObj(doc)) applyContent(doc);
    } catch (e) {
      loginNote(errText(e), 'bad');
    }
    applyLinks();
    if (isObj(r.session)) {
      await enterMain(r.session);
    } else {
      loginIdle();
      await show('login');
      focusLogin();
      if (cfg.auto === 'vc') {
        await show('main');
        renderStatus();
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

// The page's test-and-debug surface. Module names are not globals, so the page
// tests and a developer's console reach these through the window: the
// functions and tables as they are, and the shared values through accessors
// that read the live binding and write through the owner's setter.
function exposeForTests() {
  const values = {
    LANGS, LANG_NAMES, S, STORE_GPU_ACK, STORE_VC_ACK, TEXTS, applyTexts, bootPrefix, call, fill, fitView,
    fmtNum, fmtRate, fmtSize, hasText, listen, loginNote, make, maskEmail, openDiag, openSettings,
    pickStartLang, renderStart, renderStatus, selectTab, setLang, show, showTip, storeDel, storeGet, storeSet,
    systemLang, t, tip, toast,
  };
  for (const [name, value] of Object.entries(values)) {
    Object.defineProperty(window, name, { value, configurable: true });
  }
  const live = {
    lang: [() => lang, useLang],
    brand: [() => brand, (v) => useBrand(v, brandCustom)],
    brandCustom: [() => brandCustom, (v) => useBrand(brand, v)],
    cfg: [() => cfg, replaceCfg],
    contentKey: [() => contentKey, setContentKey],
    viewScale: [() => viewScale, undefined],
  };
  for (const [name, [get, set]] of Object.entries(live)) {
    Object.defineProperty(window, name, { get, set, configurable: true });
  }
}

exposeForTests();
wire();
boot();
