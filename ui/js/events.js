// Handlers of the events the shell sends on its own (progress, the game,
// self-update, closing).

import { errText, listen, send } from './bridge.js';
import { hasText, t } from './texts.js';
import { isObj, str } from './rules.js';
import { S, beginBusy, endBusy, setLoginNote, setStatus, update } from './state.js';
import { toast } from './toast.js';
import { dropDiag, openDiag } from './dialogs.js';
import { onMoveDone, onMoveProgress } from './folder.js';
import { onProgress, onUpdateDone, periodic, refreshStatus, showDiag, startUpdate } from './flows.js';
import { onWebLogin } from './session.js';

function onPlay(p) {
  endBusy();
  if (S.closeWarn && p.ok === true) {
    // The game has its code: the warning no longer applies, and none of its choices should run.
    update({ closeWarn: false });
    dropDiag();
  }
  if (p.ok === true) {
    update({ running: true });
    if (p.retry === true && p.dx11 != null) setStatus(t('dx11_note'), 'info');
    else setStatus('');
  } else {
    const err = errText(p.error);
    const shown = showDiag(p.diag);
    setStatus(err, true);
    if (!shown) toast(err, true);
    refreshStatus().then(() => setStatus(err, true));
  }
}

function onGameExit(p) {
  update({ running: false, exitNoteHeld: true });
  setStatus(t('game_closed'), 'info');
  refreshStatus().then(() => {
    setStatus(t('game_closed'), 'info');
    setTimeout(() => { update({ exitNoteHeld: false }); periodic(); }, 1500);
    const shown = showDiag(p.diag);
    const code = p.exit_code;
    if (!shown && (code === 86 || (code === 3 && typeof p.seconds === 'number' && p.seconds < 20)))
      openDiag({ title: t('dmg_title'), text: t('dmg_text'), repair: true, onRepair: () => startUpdate(true) });
  });
}

function onCloseWarn() {
  update({ closeWarn: true });
  openDiag({
    title: t('close_warn_title'), text: t('close_warn_text'),
    action: t('to_tray'), onAction: () => { update({ closeWarn: false }); send('win_tray'); },
    play: t('close_anyway'), onPlay: () => { send('win_exit'); },
    onCancel: () => { update({ closeWarn: false }); },
    safe: 'action',
  });
}

function onSelfUpdate(p) {
  if (p.stage === 'downloading') {
    const text = `${t('self_updating')} ${str(p.version)}: ${t('self_restart')}`;
    if (S.inMain) setStatus(text, 'work', t('st_launcher'));
    else setLoginNote(text, 'info');
    toast(text);
  } else if (p.stage === 'error') {
    const err = errText(p.error);
    if (err === S.lastSelfError) return;
    update({ lastSelfError: err });
    toast(`${t('self_failed')}: ${err}`, true);
  }
}

function onVcStage(stage) {
  const key = `vc_${str(stage)}`;
  if (hasText(key)) setStatus(t(key), 'work', t('vc_name'));
}

function onDx11Retry() {
  update({ running: false });
  beginBusy();
  setStatus(t('dx11_note'), 'work', t('starting'));
  toast(t('dx11_note'));
}

export function listenEvents() {
  const on = (name, fn) => listen(name, (p) => fn(isObj(p) ? p : {}));
  on('sk-web-login', onWebLogin);
  on('sk-progress', onProgress);
  on('sk-update-done', onUpdateDone);
  on('sk-move-progress', onMoveProgress);
  on('sk-move-done', onMoveDone);
  on('sk-close-warn', onCloseWarn);
  on('sk-play', onPlay);
  listen('sk-vc-stage', onVcStage);
  listen('sk-play-stage', () => setStatus(t('waiting_game'), 'work', t('starting')));
  on('sk-dx11-retry', onDx11Retry);
  on('sk-self-update', onSelfUpdate);
  on('sk-game-exit', onGameExit);
}
