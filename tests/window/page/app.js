'use strict';
// Test page for the window tests: checks what only a real view can tell, reports to the test
// program through the bridge, then asks for its view like the launcher's page does.
(() => {
  const sk = window.__SK__;
  if (!sk) return;
  const report = (o) => sk.invoke('report', o);
  sk.listen('sk-test', (p) => report({ event: p }));

  const loads = (src) =>
    new Promise((r) => {
      const i = new Image();
      i.onload = () => r('loaded');
      i.onerror = () => r('failed');
      i.src = src;
    });

  async function checks() {
    const out = {};
    out.inline_script_ran = window.inlineRan === true;
    out.bridge_frozen = Object.isFrozen(sk);
    try {
      window.__SK__ = null;
    } catch (_) {}
    out.bridge_kept = window.__SK__ === sk;
    out.html_text = document.getElementById('t').textContent;
    out.js_text = 'Ação — Привет';
    out.echo = await sk.invoke('echo', { a: [1, 'x', 2.5], b: null, s: 'ç </script> "\' \u2028' });
    out.echo_no_args = await sk.invoke('echo');
    try {
      await sk.invoke('fail', {});
      out.fail = 'resolved';
    } catch (e) {
      out.fail = e;
    }
    try {
      await sk.invoke('drop', {});
      out.drop = 'resolved';
    } catch (e) {
      out.drop = e;
    }
    out.later = await sk.invoke('later', { n: 7 });
    out.fetch = await fetch('index.html').then(
      () => 'allowed',
      () => 'blocked');
    out.own_image = await loads('img/dot.png');
    out.missing_image = await loads('img/missing.png');
    try {
      localStorage.setItem('sk_probe', 'v');
      out.storage = localStorage.getItem('sk_probe');
    } catch (e) {
      out.storage = String(e);
    }
    out.opened = window.open('https://example.invalid/') === null ? 'refused' : 'opened';
    return out;
  }

  window.addEventListener('DOMContentLoaded', async () => {
    try {
      await report({ checks: await checks() });
      await sk.invoke('wait_driver');
      const scale = await sk.invoke('set_view', { view: 'login' });
      await report({ set_view: scale });
    } catch (e) {
      await report({ error: String(e) });
    }
  });
})();
