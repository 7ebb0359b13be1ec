// What the player starts on the main view: status refreshes, updates and
// repairs, playing with its graphics and runtime checks.

import { call, errText, send } from './bridge.js';
import { fill, t } from './texts.js';
import { fmtRate, fmtSize } from './format.js';
import { $, STORE_GPU_ACK, STORE_VC_ACK, setText, storeDel, storeGet, storeSet } from './dom.js';
import { adapterLines, gpuAckKey, installedMode, isObj, mustChooseFolder, nextSpeed, num, progressPastCancel, speedCap, str, twoParts, updatePercent, vcAckKey } from './rules.js';
import { S, cfg, idle } from './state.js';
import { closePopups, renderStart, renderStatus, resetProgress, setStatus, setTip } from './render.js';
import { toast } from './toast.js';
import { loginNote } from './signin.js';
import { loadContent } from './content.js';
import { openDiag } from './dialogs.js';
import { openInstall } from './folder.js';

const VC_PAGE = 'https://learn.microsoft.com/cpp/windows/latest-supported-vc-redist';

export async function refreshStatus() {
  try {
    const r = await call('status');
    S.status = isObj(r) && isObj(r.status) ? r.status : null;
    S.running = isObj(r) && r.game_running != null;
    S.online = true;
    S.note = null;
  } catch (e) {
    S.online = false;
    S.note = { text: errText(e), kind: 'bad', title: '' };
  }
  renderStart();
  renderStatus();
}

export function periodic() {
  if (S.busy || S.updating || S.running || S.exitNoteHeld || document.hidden) return;
  send('self_update');
  if (S.inMain) {
    refreshStatus();
    loadContent();
  }
}

export function startRefresh() {
  clearInterval(S.refreshTimer);
  S.refreshTimer = setInterval(periodic, 60000);
}

export async function checkNow() {
  if (!idle() || S.updating) return;
  closePopups();
  S.busy = true;
  setStatus(t('st_server'), 'work', t('checking'));
  renderStart();
  send('self_update');
  loadContent();
  await refreshStatus();
  S.busy = false;
  renderStart();
  const s = S.status;
  if (!S.online || !s) return;
  if (!s.available) toast(t('none_published'));
  else if (s.needs_update) toast(`${t('st_update')}: ${s.available}`);
  else toast(`${t('up_to_date')}: ${str(s.installed) || s.available}`);
}

export async function startUpdate(deep) {
  if (S.busy || S.running) return;
  closePopups();
  if (mustChooseFolder(S.status, cfg)) { openInstall('install'); return; }
  clearTimeout(S.finishTimer);
  S.busy = true;
  S.updating = true;
  S.speed = null;
  S.runFiles = 0;
  resetProgress();
  S.note = null;
  renderStart();
  renderStatus();
  try {
    await call('start_update', { deep });
  } catch (e) {
    S.busy = false;
    S.updating = false;
    $('progress-fill2').style.width = '0%';
    // A launch chained to this update can no longer happen: drop it and its note.
    if (S.playAfterUpdate) { S.playAfterUpdate = false; S.note = null; }
    toast(errText(e), true);
    renderStart();
    renderStatus();
  }
}

const PHASES = { verificando: 'verifying', baixando: 'downloading', trocando: 'swapping', pronto: 'done' };

export function onProgress(ev) {
  const pct = updatePercent(ev);
  $('progress-fill').style.width = `${(100 - pct).toFixed(1)}%`;
  $('progress-fill2').style.width = `${pct}%`;
  setText('progress-percent', `${Math.floor(pct)}%`);
  const phase = str(ev.phase);
  const name = PHASES[phase] ? t(PHASES[phase]) : phase;
  const total = num(ev.total);
  if (num(ev.files_total) > 0) S.runFiles = num(ev.files_total);
  setText('progress-ratio', phase === 'baixando' && total > 0 ? `${fmtSize(num(ev.done))} / ${fmtSize(total)}`
    : phase === 'pronto' ? doneRatio(name, ev) : `${name} ${num(ev.files_done)}/${num(ev.files_total)}`);
  setTip('progress-file', str(ev.file));
  // The core stops an update only while it downloads: once the downloads are
  // complete, files are being swapped in or the run has ended, nothing is left to cancel.
  $('cancel').disabled = progressPastCancel(ev);
  if (phase !== 'baixando') {
    // Other phases count other things (a file being checked, files swapped):
    // the next download span starts afresh.
    setText('progress-speed', '');
    S.speed = null;
  } else {
    S.speed = nextSpeed(S.speed, Date.now(), num(ev.done), speedCap(cfg));
    if (S.speed.measured) setText('progress-speed', fmtRate(S.speed.rate));
  }
}

// The end counts what the run did; an end that names no count (a repair that
// found every file in order) counts the files the run went through.
function doneRatio(name, ev) {
  if (num(ev.files_total) > 0) return `${name} ${num(ev.files_done)}/${num(ev.files_total)}`;
  return S.runFiles > 0 ? `${name} ${S.runFiles}/${S.runFiles}` : name;
}

function finishUpdate() {
  S.updating = false;
  $('progress-fill2').style.width = '0%';
}

export function onUpdateDone(p) {
  S.busy = false;
  const ok = p.ok === true;
  const chained = S.playAfterUpdate;
  const error = errText(p.error);
  if (ok) {
    // The face held for a moment shows the run as ended, whatever event came last.
    onProgress({ phase: 'pronto' });
    const r = isObj(p.report) ? p.report : {};
    const what = num(r.downloaded) > 0 ? `${num(r.downloaded)} ${t('files_fixed')} (${fmtSize(num(r.downloaded_bytes))})` : t('all_ok');
    toast(`${t(p.deep === true ? 'repair_done' : 'update_done')}: ${str(r.version)} \u00b7 ${what}`);
    if (chained) finishUpdate();
    else S.finishTimer = setTimeout(() => { finishUpdate(); renderStart(); renderStatus(); }, 1500);
  } else {
    finishUpdate();
    toast(error, true);
  }
  S.playAfterUpdate = false;
  renderStart();
  renderStatus();
  refreshStatus().then(() => {
    if (!ok) setStatus(error, true);
    else if (chained) play();
  });
}

export async function play() {
  if (S.busy || S.running) return;
  S.busy = true;
  setStatus(t('st_server'), 'work', t('checking'));
  renderStart();
  await refreshStatus();
  S.busy = false;
  const s = S.status;
  if (s) {
    if (mustChooseFolder(s, cfg)) { renderStart(); openInstall('install'); return; }
    if (installedMode(s) && (s.needs_update || !s.installed)) {
      S.playAfterUpdate = true;
      startUpdate(false);
      setStatus(t('update_then_play'), 'work', t('st_update_first'));
      return;
    }
    if (s.below_minimum) { renderStart(); return; }
  }
  S.busy = true;
  renderStart();
  const pass = (await gpuGate()) && (await vcGate());
  S.busy = false;
  if (!pass) { setStatus(''); renderStart(); return; }
  S.busy = true;
  setStatus(t('st_wait'), 'work', t('starting'));
  renderStart();
  try {
    await call('play');
  } catch (e) {
    S.busy = false;
    setStatus(errText(e), true);
    toast(errText(e), true);
    renderStart();
  }
}

async function gpuGate() {
  if (S.gpuOk) return true;
  let r = null;
  try { r = await call('gpu_check'); } catch (e) { r = null; }
  if (!isObj(r)) return true;
  if (r.verdict === 'ok') S.gpuOk = true;
  if (r.verdict !== 'unsupported' && r.verdict !== 'low_vram') return true;
  const key = gpuAckKey(r);
  if (storeGet(STORE_GPU_ACK) === key) return true;
  const unsupported = r.verdict === 'unsupported';
  const gpu = str(r.adapter);
  return new Promise((resolve) => openDiag({
    title: t(unsupported ? 'diag_gpu_title' : 'gpu_low_title'),
    text: unsupported ? (gpu ? fill('diag_gpu_text', { gpu }) : t('diag_gpu_none'))
      : fill('gpu_low_text', { gpu, vram: fmtSize(num(r.vram_mb) * 1048576) }),
    req: t('gpu_req'),
    details: adapterLines(r.adapters),
    play: t(unsupported ? 'play_anyway' : 'go_on'),
    onPlay: () => { storeSet(STORE_GPU_ACK, key); resolve(true); },
    onCancel: () => resolve(false),
  }));
}

export async function vcGate() {
  let v = null;
  try { v = await call('vc_check'); } catch (e) { v = null; }
  if (!isObj(v) || (v.status !== 'missing' && v.status !== 'outdated')) return true;
  if (storeGet(STORE_VC_ACK) === vcAckKey(v)) return true;
  return new Promise((resolve) => openVc(v, { gate: resolve }));
}

export function openVc(v, o) {
  const outdated = v.status === 'outdated';
  let text = outdated ? fill('vc_outdated', { found: twoParts(v.found), need: str(v.need) }) : t('vc_missing');
  if (o.prefix) text = `${o.prefix}\n\n${text}`;
  const files = Array.isArray(v.files) ? v.files.map(String) : [];
  let details = 'Microsoft Visual C++ 2015-2022 (x64): ' +
    (outdated ? `${str(v.found)} < ${str(v.need)}` : `${t('vc_files')}: ${files.join(', ')}`);
  if (o.extra) details += `\n${o.extra}`;
  const gate = o.gate;
  openDiag({
    title: t(outdated ? 'vc_title_old' : 'vc_title'), text, req: t('vc_hint'), details,
    action: t('vc_install'), onAction: () => vcInstall(gate),
    play: gate ? t('play_anyway') : null,
    onPlay: gate ? () => { storeSet(STORE_VC_ACK, vcAckKey(v)); gate(true); } : null,
    onCancel: gate ? () => gate(false) : null,
  });
}

const VC_REASONS = { declined: 'vc_declined', signature: 'vc_bad_sig', download: 'vc_dl_fail', still: 'vc_still', busy: 'vc_busy' };

async function vcInstall(gate) {
  S.busy = true;
  setStatus(t('vc_downloading'), 'work', t('vc_name'));
  renderStart();
  let r;
  try { r = await call('vc_install'); } catch (e) { r = { ok: false, code: 'failed', error: errText(e), exit_code: null }; }
  if (!isObj(r)) r = { ok: false, code: 'failed', error: '', exit_code: null };
  S.busy = false;
  renderStart();
  if (r.ok === true && r.code === 'ok') {
    storeDel(STORE_VC_ACK);
    toast(t('vc_done'));
    if (gate) { setStatus(''); gate(true); } else setStatus(t('vc_done_play'), 'info');
    return;
  }
  if (r.ok === true && r.code === 'restart') {
    setStatus(t('vc_restart'), 'info', t('vc_restart_title'));
    openDiag({ title: t('vc_restart_title'), text: t('vc_restart'), onCancel: gate ? () => gate(false) : null });
    return;
  }
  setStatus('');
  let details = str(r.error);
  if (r.exit_code != null) details += `${details ? '\n' : ''}${t('d_code')}: ${r.exit_code}`;
  openDiag({
    title: t('vc_fail_title'), text: fill('vc_fail', { reason: t(VC_REASONS[r.code] || 'vc_other') }), details,
    action: t('vc_open_page'),
    onAction: () => { openUrl(str(r.page) || VC_PAGE); if (gate) gate(false); },
    play: gate ? t('play_anyway') : null, onPlay: gate ? () => gate(true) : null,
    onCancel: gate ? () => gate(false) : null,
  });
}

export function openUrl(url) {
  call('open_url', { url }).catch((e) => {
    if (S.inMain) toast(errText(e), true);
    else loginNote(errText(e), 'bad');
  });
}
