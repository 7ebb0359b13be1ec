// The two views, each with a fixed design size, zoomed as a whole to the window.

import { call } from './bridge.js';
import { $, setHidden } from './dom.js';
import { S, update } from './state.js';

export const VIEW_SIZE = { login: [400, 630], main: [1280, 853] };

// The zoom for the current view: the view scale, or the largest zoom in
// hundredths that fits when the window is smaller than that.
function fitZoom(pageW, pageH, size, scale) {
  const room = Math.min(pageW / size[0], pageH / size[1]);
  if (room > 0.2 && room < scale - 0.005) return Math.floor(room * 100 + 1e-9) / 100;
  return scale;
}

export function fitView() {
  if (!S.view) return;
  const z = fitZoom(window.innerWidth, window.innerHeight, VIEW_SIZE[S.view], S.viewScale);
  for (const id of ['login', 'main']) $(id).style.zoom = String(z);
}

// Shows "login" or "main"; the core sizes the window for it first.
export async function show(name) {
  let answer = null;
  try {
    answer = await call('set_view', { view: name });
  } catch (e) {
    answer = null;
  }
  const { cfg } = S;
  const cfgScale = cfg && typeof cfg.ui_scale === 'number' && cfg.ui_scale ? cfg.ui_scale : 0;
  update({ view: name, viewScale: typeof answer === 'number' && answer ? answer : cfgScale || 1 });
  setHidden('login', name !== 'login');
  setHidden('main', name !== 'main');
  fitView();
  setTimeout(fitView, 120);
}

window.addEventListener('resize', fitView);
