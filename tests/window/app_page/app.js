'use strict';
// A page for the real application in the real window: it asks for the sign-in view at once.
(async () => {
  const sk = window.__SK__;
  const scale = await sk.invoke('set_view', { view: 'login' });
  document.getElementById('scale').textContent = String(scale);
})();
