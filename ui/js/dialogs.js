// The message dialog (one for every message, with one pending set of
// handlers) and the settings dialog.

import { call, errText } from './bridge.js';
import { fill, t } from './texts.js';
import { fmtNum } from './format.js';
import { $, STORE_VC_ACK, setText, setTextKeeping, storeDel } from './dom.js';
import { isObj, num, str } from './rules.js';
import { show } from './views.js';
import { S, cfg, setCfg } from './state.js';
import { closePanels, closePopups, markNav, setTip } from './render.js';
import { toast } from './toast.js';
import { openVc, refreshStatus, startUpdate } from './flows.js';
import { openInstall, showSetInstall } from './folder.js';
import { addChoice, closeChoice } from './choice.js';

// The message dialog: one for every message, with one pending set of handlers.

export function openDiag(o) {
  closePopups();
  closePanels();
  const prev = S.diag;
  S.diag = null;
  if (prev && prev.onCancel) prev.onCancel();
  S.diag = o;
  setText('dmg-title', o.title || '');
  setText('dmg-text', o.text || '');
  setTextKeeping('dmg-req', o.req || '', /\d+-bit/g);
  $('dmg-req').hidden = !o.req;
  $('dmg-details').hidden = !o.details;
  $('dmg-details').open = false;
  setText('dmg-detail-text', o.details || '');
  $('dmg-action').hidden = !o.action;
  setText('dmg-action', o.action || '');
  $('dmg-repair').hidden = !o.repair;
  $('dmg-play').hidden = !o.play;
  setText('dmg-play', o.play || t('play_anyway'));
  // The yellow button is the one to take when in doubt: the play button,
  // unless the message names its extra action as the safe way.
  $('dmg-action').classList.toggle('primary', o.safe === 'action');
  $('dmg-play').classList.toggle('primary', o.safe !== 'action');
  $('damaged').hidden = false;
}

export function endDiag(how) {
  const o = S.diag;
  S.diag = null;
  $('damaged').hidden = true;
  if (!o) return;
  if (how === 'play') { if (o.onPlay) o.onPlay(); }
  else if (how === 'action') { if (o.onAction) o.onAction(); }
  else {
    if (o.onCancel) o.onCancel();
    if (how === 'repair') startUpdate(true);
  }
}

function diagDetails(d) {
  const secs = num(d.seconds);
  const code = typeof d.exit_code === 'number' ? String(d.exit_code) : '?';
  return [
    [t('d_stage'), str(d.last_stage) || t('d_none')],
    [t('d_gpu'), str(d.gpu) || '-'],
    [t('d_code'), code],
    [t('d_time'), `${fmtNum(secs, secs < 10 ? 1 : 0)} s`],
    [t('d_handoff'), t(d.handoff === true ? 'yes' : 'no')],
    [t('d_fail'), String(num(d.failures))],
  ].map(([k, v]) => `${k}: ${v}`).join('\n');
}

export function showDiag(d) {
  if (!isObj(d)) return false;
  const kind = str(d.kind);
  const repairHint = d.suggest_repair === true;
  if (kind === 'none' && !repairHint) return false;
  const code = typeof d.exit_code === 'number' ? String(d.exit_code) : '?';
  const details = diagDetails(d);
  if (kind === 'vc_runtime' && isObj(d.vc)) {
    storeDel(STORE_VC_ACK);
    openVc(d.vc, { prefix: fill('vc_exit', { code }), extra: details });
    return true;
  }
  const gpu = str(d.adapter);
  let title = t('st_error'), text = '', req = '';
  if (kind === 'gpu_unsupported') {
    title = t('diag_gpu_title'); text = gpu ? fill('diag_gpu_text', { gpu }) : t('diag_gpu_none'); req = t('gpu_req');
  } else if (kind === 'gpu_driver') {
    title = t('diag_driver_title'); text = fill('diag_driver_text', { gpu: gpu ? ` (${gpu})` : '' }); req = t('gpu_req');
  } else if (kind === 'pipe_failed') {
    title = t('diag_pipe_title'); text = t('diag_pipe_text');
  } else if (kind === 'damaged') {
    title = t('dmg_title');
    text = d.handoff === true && d.exit_code === 86 ? t('dmg_text') : fill('diag_damaged_text', { code });
  } else if (kind === 'init_closed') {
    title = t('diag_init_title'); text = t('diag_init_text');
  }
  if (repairHint && kind !== 'damaged') {
    const rep = fill('diag_repeat', { n: num(d.failures) });
    text = text ? `${text}\n\n${rep}` : rep;
  }
  openDiag({ title, text, req, details, repair: repairHint || kind === 'damaged' });
  return true;
}

// The settings dialog.

export function selectTab(name) {
  for (const el of document.querySelectorAll('[data-tab]')) el.classList.toggle('sel', el.dataset.tab === name);
  for (const el of document.querySelectorAll('[data-pane]')) el.hidden = el.dataset.pane !== name;
}

export function openSettings() {
  closePopups();
  $('bell-menu').hidden = true;
  const c = cfg;
  showSetInstall();
  $('set-limit').value = String(typeof c.download_limit_kbps === 'number' ? c.download_limit_kbps : 0);
  $('set-parallel').value = String(num(c.download_parallel) || 3);
  $('set-keep').checked = c.keep_session === true;
  $('set-dx11').checked = c.dx11_mode === true;
  const scale = typeof c.ui_scale === 'number' ? String(c.ui_scale) : '1';
  const choice = $('set-scale');
  closeChoice(choice);
  if (![...choice.options].some((o) => o.value === scale)) addChoice(choice, scale, `${Math.round(Number(scale) * 100)}%`);
  choice.value = scale;
  setText('set-email', S.email);
  setTip('set-info', `${t('launcher_version')} ${str(c.launcher_version)} \u00b7 ${t('server')}: ${str(c.backend_url)}`);
  selectTab('general');
  $('settings').hidden = false;
  markNav();
}

export async function saveSettings() {
  const limit = Number($('set-limit').value);
  const parallel = Number($('set-parallel').value);
  const scale = Number($('set-scale').value);
  const settings = {
    download_limit_kbps: $('set-limit').value === '' || Number.isNaN(limit) ? 0 : limit,
    download_parallel: $('set-parallel').value === '' || !parallel ? 3 : parallel,
    keep_session: $('set-keep').checked,
    ui_scale: Number.isNaN(scale) ? 1 : scale,
    dx11_mode: $('set-dx11').checked,
  };
  let cfg;
  try { cfg = await call('save_settings', { settings }); } catch (e) { toast(errText(e), true, true); return; }
  setCfg(cfg);
  closePanels();
  toast(t('saved'));
  await show('main');
  refreshStatus();
}

export function changeFolder() {
  if (S.busy || S.updating || S.running) toast(t('change_busy'), true, true);
  else openInstall('change');
}
