// The page tests' way in: a test-only init script that, once the page's own
// script has run, imports the page's modules (the same instances the page
// runs: a module is one per address) and names on `window` what the tests
// call. The page itself puts nothing on `window`.
//
// A test writes the store's fields as the page's code once wrote its shared
// values: in place, without telling the page, which draws nothing until the
// test calls a renderer or the page changes the store itself. So the script
// keeps the object behind each proxy the page makes (the store is one), and
// the tests' `S`, `lang`, `brand`, `brandCustom`, `cfg`, `contentKey` and
// `viewScale` read and write the store's fields there.

export function reachInit() {
  const targets = new WeakMap();
  const RealProxy = Proxy;
  window.Proxy = new RealProxy(RealProxy, {
    construct(Target, args) {
      const made = new Target(...args);
      targets.set(made, args[0]);
      return made;
    },
  });
  const base = new URL('js/', document.baseURI).href;
  const load = (name) => import(base + name + '.js');
  window.__SKREACH__ = new Promise((resolve, reject) => {
    document.addEventListener('DOMContentLoaded', async () => {
      // A page without the launcher's script (a harness fixture) has nothing to reach.
      if (!document.querySelector('script[type="module"][src="js/start.js"]')) { resolve(); return; }
      try {
        const m = {};
        for (const name of ['bridge', 'state', 'texts', 'dom', 'format', 'views', 'render', 'toast', 'dialogs',
          'signin', 'language', 'wire']) Object.assign(m, await load(name));
        const store = targets.get(m.S);
        if (!store) throw new Error('the page made no store to reach');
        const S = store;
        const values = {
          LANGS: m.LANGS, LANG_NAMES: m.LANG_NAMES, S, STORE_GPU_ACK: m.STORE_GPU_ACK, STORE_VC_ACK: m.STORE_VC_ACK,
          TEXTS: m.TEXTS, applyTexts: m.applyTexts, bootPrefix: m.bootPrefix, call: m.call, fill: m.fill,
          fitView: m.fitView, fmtNum: m.fmtNum, fmtRate: m.fmtRate, fmtSize: m.fmtSize, hasText: m.hasText,
          listen: m.listen, loginNote: m.loginNote, make: m.make, maskEmail: m.maskEmail, openDiag: m.openDiag,
          openSettings: m.openSettings, pickStartLang: m.pickStartLang, renderStart: m.renderStart,
          renderStatus: m.renderStatus, selectTab: m.selectTab, setLang: m.setLang, show: m.show, showTip: m.showTip,
          storeDel: m.storeDel, storeGet: m.storeGet, storeSet: m.storeSet, systemLang: m.systemLang, t: m.t,
          tip: m.tip, toast: m.toast,
        };
        for (const [name, value] of Object.entries(values)) {
          if (value === undefined) throw new Error(`the page has no ${name} to reach`);
          Object.defineProperty(window, name, { value, configurable: true });
        }
        for (const name of ['lang', 'brand', 'brandCustom', 'cfg', 'contentKey', 'viewScale']) {
          Object.defineProperty(window, name, {
            get: () => store[name],
            set: name === 'viewScale' ? undefined : (v) => { store[name] = v; },
            configurable: true,
          });
        }
        resolve();
      } catch (e) {
        reject(e);
      }
    });
  });
}
