// The backend's content document: site links, brand, notices, banners and
// picture cards, and opening an address in the browser.

import { call, errText } from './bridge.js';
import { t } from './texts.js';
import { $, make, setTooltip } from './dom.js';
import { cardWindowStart, isObj, loginModesFrom, readContent, signupUrl, str } from './rules.js';
import { S, closePopups, setLoginNote, setOpen, subscribe, update } from './state.js';
import { toast } from './toast.js';

// Opens an address in the browser; a refusal shows where the player is.
export function openUrl(url) {
  call('open_url', { url }).catch((e) => {
    if (S.inMain) toast(errText(e), true);
    else setLoginNote(errText(e), 'bad');
  });
}

const LINK_IDS = { official: 'link-official', youtube: 'link-youtube', facebook: 'link-facebook', support: 'nav-support' };

// The address behind a link of the page (empty when it has none), from the
// document's links, the sign-in modes and the configuration.
export function linkUrl(id) {
  const L = S.links;
  if (id === 'link-signup') return signupUrl(L, isObj(S.cfg) ? S.cfg.site_url : '');
  if (id === 'link-forgot') return S.loginModes.password ? str(L.forgot) : '';
  const key = Object.keys(LINK_IDS).find((k) => LINK_IDS[k] === id);
  return key ? str(L[key]) : '';
}

function renderLinks() {
  for (const id of ['link-signup', 'link-forgot', ...Object.values(LINK_IDS)]) $(id).hidden = !linkUrl(id);
}

function setBrand(b) {
  if (!b || b === 'RAZA DORUZIRE' || b === S.brand) return;
  update({ brand: b.slice(0, 24), brandCustom: true });
}

// The sign-in modes the document names, kept only when they differ.
function setLoginModes(v) {
  if (!isObj(v)) return;
  const m = loginModesFrom(v);
  if (m.password === S.loginModes.password && m.site === S.loginModes.site) return;
  update({ loginModes: m });
}

export function applyContent(doc) {
  const c = readContent(doc);
  update({ links: c.links });
  setBrand(c.brand);
  setLoginModes(c.login);
  update({ notices: c.notices, banners: c.banners, bannerAt: 0 });
  startBanners();
}

export async function loadContent() {
  let doc;
  try { doc = await call('content'); } catch (e) { return; }
  if (!isObj(doc)) return;
  const key = JSON.stringify(doc);
  if (key === S.contentKey) return;
  update({ contentKey: key });
  applyContent(doc);
}

// Nothing before the first document.
function renderNotices() {
  const notices = S.notices;
  if (!notices) return;
  $('bell-dot').hidden = notices.length === 0;
  if (!notices.length) {
    $('notice-list').replaceChildren(make('div', 'notice-empty', t('no_notices')));
    return;
  }
  $('notice-list').replaceChildren(...notices.map((n) => {
    const item = make('div', 'notice');
    const title = make('div', 'notice-title', n.title);
    item.append(title);
    if (n.link) {
      title.append(make('span', 'ico ext', '\uE8A7'));
      item.classList.add('link');
      item.addEventListener('click', () => openUrl(n.link));
    }
    if (n.body) item.append(make('div', 'notice-body', n.body));
    return item;
  }));
}

export function stopBannerTimer() {
  clearInterval(S.bannerTimer);
  update({ bannerTimer: null });
}

function startBannerTimer() {
  stopBannerTimer();
  if (S.banners.length >= 2) update({ bannerTimer: setInterval(() => showBanner((S.bannerAt + 1) % S.banners.length), 6000) });
}

// The first banner, and the timer that turns them.
export function startBanners() {
  update({ bannerAt: 0 });
  startBannerTimer();
}

// Only addresses that readContent let through reach here.
function setBannerImage(url) {
  const img = $('banner-img');
  if (url) img.src = url;
  else img.removeAttribute('src');
  img.hidden = !url;
}

function renderBanner() {
  const banner = $('banner');
  banner.classList.toggle('multi', S.banners.length > 1);
  const b = S.banners[S.bannerAt];
  setBannerImage(b ? b.image : '');
  setTooltip(banner, b ? b.title : '');
  banner.classList.toggle('linked', !!b && !!b.link);
}

function showBanner(i) {
  update({ bannerAt: i });
}

export function stepBanner(d) {
  const n = S.banners.length;
  if (n < 2) return;
  showBanner((S.bannerAt + d + n) % n);
  startBannerTimer();
}

// A card drawn again keeps the picture it already shows: a new image element
// would show an empty card until its picture has loaded again.
function pictureCard(src, caption, shown) {
  const card = make('div', 'card pic');
  let img = src ? shown.get(src) : null;
  if (img) {
    shown.delete(src);
  } else {
    img = make('img');
    img.alt = '';
    img.draggable = false;
    if (src) img.src = src;
  }
  card.append(img);
  if (caption) card.append(make('span', 'cap', caption));
  return card;
}

function renderCards() {
  const shown = new Map();
  for (const img of $('cards').querySelectorAll('.card.pic > img')) {
    if (img.complete && img.naturalWidth && !shown.has(img.getAttribute('src'))) shown.set(img.getAttribute('src'), img);
  }
  const cards = [];
  const n = S.banners.length;
  if (n) {
    const from = cardWindowStart(n, S.bannerAt);
    for (let i = from; i < Math.min(n, from + 3); i++) {
      const b = S.banners[i];
      const card = pictureCard(b.image, b.title, shown);
      setTooltip(card, b.title);
      card.classList.toggle('sel', i === S.bannerAt);
      card.addEventListener('click', () => { showBanner(i); startBannerTimer(); });
      cards.push(card);
    }
    for (const note of S.notices || []) {
      if (cards.length >= 3) break;
      const card = make('div', 'card text');
      card.append(make('div', 'ct-title', note.title), make('div', 'ct-body', note.body));
      setTooltip(card, note.title);
      card.addEventListener('click', () => (note.link ? openUrl(note.link) : openBell()));
      cards.push(card);
    }
  }
  for (let i = cards.length; i < 3; i++) {
    const card = pictureCard(`img/card${i + 1}.jpg`, '', shown);
    card.addEventListener('click', () => { if (S.links.official) openUrl(S.links.official); });
    cards.push(card);
  }
  $('cards').replaceChildren(...cards);
}

export function openBell() {
  closePopups();
  setOpen({ panel: 'bell-menu' });
}

// Draws the cards and the links once the configuration is known.
export function drawContent() {
  renderCards();
  renderLinks();
}

// Draws the links, notices, banner and cards after every change of what they show.
export function mountContent() {
  subscribe(['links', 'loginModes', 'cfg'], renderLinks);
  subscribe(['notices', 'lang'], renderNotices);
  subscribe(['banners', 'bannerAt'], renderBanner);
  subscribe(['banners', 'bannerAt', 'notices', 'lang', 'brand'], renderCards);
}
