'use strict';
// A page for the real application in the real window: it asks for the sign-in view at once, then
// takes one step per key "n" pressed in the window, as the launcher's page does on a sign-in, a
// sign-out and a smaller scale saved in the settings.
(async () => {
  const sk = window.__SK__;
  const say = (text) => { document.getElementById('scale').textContent = text; };
  const steps = [
    () => sk.invoke('set_view', { view: 'main' }),
    () => sk.invoke('set_view', { view: 'login' }),
    () => sk.invoke('set_view', { view: 'main' }),
    async () => {
      await sk.invoke('save_settings', { settings: { ui_scale: 0.75 } });
      return sk.invoke('set_view', { view: 'main' });
    },
  ];
  let next = 0;
  let busy = false;
  window.addEventListener('keydown', async (e) => {
    if (e.key !== 'n' || busy || next >= steps.length) return;
    busy = true;
    try {
      say(`step ${next + 1}: ${await steps[next++]()}`);
    } catch (err) {
      say(`step ${next}: ${err}`);
    } finally {
      busy = false;
    }
  });
  say(String(await sk.invoke('set_view', { view: 'login' })));
})();
