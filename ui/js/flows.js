// What the player starts on the main view: status refreshes, updates and
// repairs, playing with its graphics and runtime checks.

import { call, errText, send } from './bridge.js';
import { fill, t } from './texts.js';
import { fmtNum, fmtRate, fmtSize } from './format.js';
import { STORE_GPU_ACK, STORE_VC_ACK, storeDel, storeGet, storeSet } from './dom.js';
import { adapterLines, gpuAckKey, installedMode, isObj, mustChooseFolder, nextSpeed, num, progressPastCancel, speedCap, str, twoParts, updatePercent, vcAckKey } from './rules.js';
import { S, beginBusy, closePopups, endBusy, idle, setStatus, update } from './state.js';
import { PROGRESS_START } from './render.js';
import { toast } from './toast.js';
import { loadContent, openUrl } from './content.js';
import { openDiag } from './dialogs.js';
import { openInstall } from './folder.js';

const VC_PAGE = 'https://learn.microsoft.com/cpp/windows/latest-supported-vc-redist';

export async function refreshStatus() {
  try {
    const r = await call('status');
    update({
      status: isObj(r) && isObj(r.status) ? r.status : null,
      running: isObj(r) && r.game_running != null,
      online: true,
      note: null,
    });
  } catch (e) {
    update({ online: false, note: { text: errText(e), kind: 'bad', title: '' } });
  }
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
  update({ refreshTimer: setInterval(periodic, 60000) });
}

export async function checkNow() {
  if (!idle() || S.updating) return;
  closePopups();
  beginBusy();
  setStatus(t('st_server'), 'work', t('checking'));
  send('self_update');
  loadContent();
  await refreshStatus();
  endBusy();
  const s = S.status;
  if (!S.online || !s) return;
  if (!s.available) toast(t('none_published'));
  else if (s.needs_update) toast(`${t('st_update')}: ${s.available}`);
  else toast(`${t('up_to_date')}: ${str(s.installed) || s.available}`);
}

export async function startUpdate(deep) {
  if (S.busy || S.running) return;
  closePopups();
  if (mustChooseFolder(S.status, S.cfg)) { openInstall('install', folderActions); return; }
  clearTimeout(S.finishTimer);
  beginBusy();
  update({ updating: true, speed: null, runFiles: 0, progress: PROGRESS_START, note: null });
  try {
    await call('start_update', { deep });
  } catch (e) {
    endBusy();
    update({ updating: false, progress: { ...S.progress, bar: '0%' } });
    // A launch chained to this update can no longer happen: drop it and its note.
    if (S.playAfterUpdate) update({ playAfterUpdate: false, note: null });
    toast(errText(e), true);
  }
}

// The folder dialog's actions when the page opens it: a first install
// updates and then plays, a changed folder refreshes the status.
function installThenPlay() {
  update({ playAfterUpdate: true });
  startUpdate(false);
  setStatus(t('update_then_play'), 'work', t('st_update_first'));
}
export const folderActions = { install: installThenPlay, refresh: () => refreshStatus() };

const PHASES = { verificando: 'verifying', baixando: 'downloading', trocando: 'swapping', pronto: 'done' };

export function onProgress(ev) {
  const pct = updatePercent(ev);
  const phase = str(ev.phase);
  const name = PHASES[phase] ? t(PHASES[phase]) : phase;
  const total = num(ev.total);
  if (num(ev.files_total) > 0) update({ runFiles: num(ev.files_total) });
  // Other phases count other things (a file being checked, files swapped):
  // the next download span starts afresh.
  const speed = phase === 'baixando' ? nextSpeed(S.speed, Date.now(), num(ev.done), speedCap(S.cfg)) : null;
  const shown = S.progress || PROGRESS_START;
  update({
    speed,
    progress: {
      mask: `${(100 - pct).toFixed(1)}%`,
      bar: `${pct}%`,
      percent: `${Math.floor(pct)}%`,
      ratio: phase === 'baixando' && total > 0 ? `${fmtSize(num(ev.done))} / ${fmtSize(total)}`
        : phase === 'pronto' ? doneRatio(name, ev) : `${name} ${num(ev.files_done)}/${num(ev.files_total)}`,
      speed: !speed ? '' : speed.measured ? fmtRate(speed.rate) : shown.speed,
      file: str(ev.file),
      // The core stops an update only while it downloads: once the downloads are
      // complete, files are being swapped in or the run has ended, nothing is left to cancel.
      stoppable: !progressPastCancel(ev),
    },
  });
}

// The end counts what the run did; an end that names no count (a repair that
// found every file in order) counts the files the run went through.
function doneRatio(name, ev) {
  if (num(ev.files_total) > 0) return `${name} ${num(ev.files_done)}/${num(ev.files_total)}`;
  return S.runFiles > 0 ? `${name} ${S.runFiles}/${S.runFiles}` : name;
}

function finishUpdate() {
  update({ updating: false, progress: { ...(S.progress || PROGRESS_START), bar: '0%' } });
}

export function onUpdateDone(p) {
  endBusy();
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
    else update({ finishTimer: setTimeout(finishUpdate, 1500) });
  } else {
    finishUpdate();
    toast(error, true);
  }
  update({ playAfterUpdate: false });
  refreshStatus().then(() => {
    if (!ok) setStatus(error, true);
    else if (chained) play();
  });
}

export async function play() {
  if (!idle()) return;
  beginBusy();
  setStatus(t('st_server'), 'work', t('checking'));
  await refreshStatus();
  endBusy();
  const s = S.status;
  if (s) {
    if (mustChooseFolder(s, S.cfg)) { openInstall('install', folderActions); return; }
    if (installedMode(s) && (s.needs_update || !s.installed)) {
      installThenPlay();
      return;
    }
    if (s.below_minimum) return;
  }
  beginBusy();
  const pass = (await gpuGate()) && (await vcGate());
  endBusy();
  if (!pass) { setStatus(''); return; }
  beginBusy();
  setStatus(t('st_wait'), 'work', t('starting'));
  try {
    await call('play');
  } catch (e) {
    endBusy();
    setStatus(errText(e), true);
    toast(errText(e), true);
  }
}

async function gpuGate() {
  if (S.gpuOk) return true;
  let r = null;
  try { r = await call('gpu_check'); } catch (e) { r = null; }
  if (!isObj(r)) return true;
  if (r.verdict === 'ok') update({ gpuOk: true });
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
  beginBusy();
  setStatus(t('vc_downloading'), 'work', t('vc_name'));
  let r;
  try { r = await call('vc_install'); } catch (e) { r = { ok: false, code: 'failed', error: errText(e), exit_code: null }; }
  if (!isObj(r)) r = { ok: false, code: 'failed', error: '', exit_code: null };
  endBusy();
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

// The message for what the core found after a failed start or a game's end;
// answers whether there was one.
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
  openDiag({ title, text, req, details, repair: repairHint || kind === 'damaged', onRepair: () => startUpdate(true) });
  return true;
}
