// Handlers of the events the shell sends on its own (progress, the game,
// self-update, closing).

import { errText, listen, send } from './bridge.js';
import { hasText, t } from './texts.js';
import { $ } from './dom.js';
import { isObj, str } from './rules.js';
import { S } from './state.js';
import { renderStart, setStatus } from './render.js';
import { toast } from './toast.js';
import { onProgress, onUpdateDone, periodic, refreshStatus } from './flows.js';
import { loginNote, onWebLogin } from './signin.js';
import { openDiag, showDiag } from './dialogs.js';
import { onMoveDone, onMoveProgress } from './folder.js';

function onPlay(p) {
  S.busy = false;
  if (S.closeWarn && p.ok === true) {
    // The game has its code: the warning no longer applies, and none of its choices should run.
    S.closeWarn = false;
    S.diag = null;
    $('damaged').hidden = true;
  }
  if (p.ok === true) {
    S.running = true;
    if (p.retry === true && p.dx11 != null) setStatus(t('dx11_note'), 'info');
    else setStatus('');
  } else {
    const err = errText(p.error);
    const shown = showDiag(p.diag);
    setStatus(err, true);
    if (!shown) toast(err, true);
    refreshStatus().then(() => setStatus(err, true));
  }
  renderStart();
}

function onGameExit(p) {
  S.running = false;
  S.exitNoteHeld = true;
  renderStart();
  setStatus(t('game_closed'), 'info');
  refreshStatus().then(() => {
    setStatus(t('game_closed'), 'info');
    setTimeout(() => { S.exitNoteHeld = false; periodic(); }, 1500);
    const shown = showDiag(p.diag);
    const code = p.exit_code;
    if (!shown && (code === 86 || (code === 3 && typeof p.seconds === 'number' && p.seconds < 20)))
      openDiag({ title: t('dmg_title'), text: t('dmg_text'), repair: true });
  });
}

function onCloseWarn() {
  S.closeWarn = true;
  openDiag({
    title: t('close_warn_title'), text: t('close_warn_text'),
    action: t('to_tray'), onAction: () => { S.closeWarn = false; send('win_tray'); },
    play: t('close_anyway'), onPlay: () => { send('win_exit'); },
    onCancel: () => { S.closeWarn = false; },
    safe: 'action',
  });
}

function onSelfUpdate(p) {
  if (p.stage === 'downloading') {
    const text = `${t('self_updating')} ${str(p.version)}: ${t('self_restart')}`;
    if (S.inMain) setStatus(text, 'work', t('st_launcher'));
    else loginNote(text, 'info');
    toast(text);
  } else if (p.stage === 'error') {
    const err = errText(p.error);
    if (err === S.lastSelfError) return;
    S.lastSelfError = err;
    toast(`${t('self_failed')}: ${err}`, true);
  }
}

function onVcStage(stage) {
  const key = `vc_${str(stage)}`;
  if (hasText(key)) setStatus(t(key), 'work', t('vc_name'));
}

function onDx11Retry() {
  S.running = false;
  S.busy = true;
  renderStart();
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
