// Pure helpers of the flows: they take what they need as arguments and touch
// neither the document nor the shared state.

export const isObj = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);
export const str = (v) => (typeof v === 'string' ? v : '');
export const num = (v) => (typeof v === 'number' && Number.isFinite(v) ? v : 0);
const clampPct = (p) => (Number.isFinite(p) ? Math.min(100, Math.max(0, p)) : 0);

// An update's progress in percent. Its end is whole even when it names no
// count (a repair that found every file in order ends with zeros).
export function updatePercent(ev) {
  if (ev.phase === 'pronto') return 100;
  const total = num(ev.total), filesTotal = num(ev.files_total);
  if (total > 0) return clampPct((num(ev.done) / total) * 100);
  if (filesTotal !== 0) return clampPct((num(ev.files_done) / filesTotal) * 100);
  return 0;
}

// Whether an update has gone past the point where it can be stopped: its
// downloads are complete (also when there were none), it swaps files in, or it ended.
export function progressPastCancel(ev) {
  const phase = ev.phase;
  if (phase === 'trocando' || phase === 'pronto') return true;
  return phase === 'baixando' && num(ev.done) >= num(ev.total) && num(ev.files_done) >= num(ev.files_total);
}

export function movePercent(ev) {
  const total = num(ev.total);
  if (total > 0) return clampPct((num(ev.done) / total) * 100);
  return ev.phase === 'pronto' ? 100 : 0;
}

// The next speed sample. The downloader counts whole network pieces, so the
// byte count moves in steps; a rate taken between two close events measures
// how a piece fell between them, not the transfer (under a low limit it swings
// from 0 to several times the limit). So a rate is measured only between two
// moments at which the count moved, at least SPEED_SPAN_MS apart; the first
// move only anchors (its bytes may have been on the way before the count
// started); each rate after the first is smoothed 0.8/0.2 and none is shown
// above `cap`, the most the configured limit lets through.
const SPEED_SPAN_MS = 1000;
export function nextSpeed(prev, now, done, cap = Infinity) {
  const keep = prev ? prev.rate : null;
  if (!prev || done < prev.done) return { at: now, done, rate: keep, anchored: false, measured: false };
  if (done === prev.done) return { ...prev, measured: false };
  if (!prev.anchored) return { at: now, done, rate: keep, anchored: true, measured: false };
  if (now - prev.at < SPEED_SPAN_MS) return { ...prev, measured: false };
  const instant = ((done - prev.done) * 1000) / (now - prev.at);
  const rate = Math.min(cap, keep === null ? instant : keep * 0.8 + instant * 0.2);
  return { at: now, done, rate, anchored: true, measured: true };
}

// The most bytes per second a download limit lets through: the limit is shared
// among the workers, but each keeps at least 1 KiB/s.
export function speedCap(c) {
  const limit = num(c.download_limit_kbps);
  if (!(limit > 0)) return Infinity;
  const workers = Math.min(8, Math.max(1, num(c.download_parallel) || 1));
  return Math.max(limit, workers) * 1024;
}

export const installedMode = (s) => !!s && s.uses_installed_build === true;
export const mustChooseFolder = (s, cfg) =>
  installedMode(s) && !s.installed && !!s.available && !cfg.install_dir_chosen;

export function startLabelKey(s, running) {
  if (running) return 'running';
  if (installedMode(s) && !s.installed) return 'install';
  if (installedMode(s) && s.needs_update) return 'update';
  return 'play';
}

// The face of the status box, first case that applies.
export function statusFace(note, running, s, tr, size) {
  if (note) {
    const k = note.kind === 'bad' ? 'bad' : note.kind === 'work' ? 'work' : 'mute';
    const icon = { bad: '\uEA39', work: '\uE895', mute: '\uE946' }[k];
    const title = note.title || tr({ bad: 'st_error', work: 'st_wait', mute: 'st_info' }[k]);
    return { style: k, icon, title, msg: note.text };
  }
  if (running) return { style: 'ok', icon: '\uE768', title: tr('st_running'), msg: tr('game_open') };
  if (!s) return { style: 'mute', icon: '\uE946', title: tr('st_unknown'), msg: tr('st_server') };
  let f;
  const avail = str(s.available), inst = str(s.installed);
  if (s.below_minimum) f = { style: 'bad', icon: '\uE72E', title: tr('st_blocked'), msg: tr('below_min') };
  else if (!avail) f = { style: 'mute', icon: '\uE946', title: tr('st_none'), msg: tr('none_published') };
  else if (installedMode(s) && !inst)
    f = { style: 'warn', icon: '\uE7BA', title: tr('st_not_installed'),
      msg: `${tr('st_install_hint')} ${avail} (${size(num(s.download_bytes))}).` };
  else if (s.needs_update)
    f = { style: 'warn', icon: '\uE896', title: tr('st_update'),
      msg: `${inst || '\u2014'} \u2192 ${avail} (${size(num(s.download_bytes))})` };
  else f = { style: 'ok', icon: '\uE73E', title: tr('st_ok'), msg: `${tr('st_ready')} ${tr('version')} ${inst || avail}.` };
  if (!installedMode(s) && !s.below_minimum) f.msg += `  \u00b7  ${tr('dev_target')} ${str(s.client_version)}`;
  return f;
}

function featureLevelText(level) {
  const l = num(level);
  return l === 0 ? '?' : `${l >> 12}_${(l >> 8) & 15}`;
}

export function adapterLines(adapters) {
  if (!Array.isArray(adapters)) return '';
  return adapters.filter(isObj).map((a) =>
    `${str(a.name)}: feature level ${featureLevelText(a.feature_level)}, ${Math.round(num(a.vram) / 1048576)} MB` +
    (a.software === true ? ' (software)' : '')).join('\n');
}

export const gpuAckKey = (r) => `${r.verdict}|${str(r.adapter)}`;
export const vcAckKey = (v) =>
  `${v.status}|${v.status === 'outdated' ? str(v.found) : (Array.isArray(v.files) ? v.files : []).join(',')}`;
export const twoParts = (v) => str(v).split('.').slice(0, 2).join('.');

export function cardWindowStart(count, at) {
  if (count <= 3) return 0;
  return Math.max(0, Math.min(at - 1, count - 3));
}

const safeImage = (u) => (typeof u === 'string' && /^(https?:\/\/|data:image\/)/i.test(u) ? u : '');
export const driveOf = (p) => (/^[A-Za-z]:/.test(p) ? p.slice(0, 2).toUpperCase() : '');

export function signupUrl(links, siteUrl) {
  if (links.signup) return links.signup;
  const site = str(siteUrl);
  return site ? `${site.endsWith('/') ? site.slice(0, -1) : site}/criar-conta` : '';
}

const LINK_KEYS = ['signup', 'forgot', 'official', 'youtube', 'facebook', 'support'];
// Every field of the backend's document is checked on its own, so one wrong type costs only that field.
export function readContent(doc) {
  const links = {};
  if (isObj(doc.links)) for (const k of LINK_KEYS) if (typeof doc.links[k] === 'string') links[k] = doc.links[k];
  const list = (v) => (Array.isArray(v) ? v.filter(isObj) : []);
  return {
    links,
    brand: str(doc.brand),
    login: isObj(doc.login) ? doc.login : null,
    notices: list(doc.notices).map((n) => ({ title: str(n.title), body: str(n.body), link: str(n.link) })),
    banners: list(doc.banners).map((b) => ({ image: safeImage(b.image), title: str(b.title), link: str(b.link) })),
  };
}

export function loginModesFrom(v) {
  let password = v.password !== false;
  const site = v.site === true;
  if (!password && !site) password = true;
  return { password, site };
}
