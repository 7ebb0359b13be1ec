// The backend's content document: site links, brand, notices, banners and
// picture cards.

import { call } from './bridge.js';
import { t } from './texts.js';
import { applyTexts } from './language.js';
import { $, make, setTooltip } from './dom.js';
import { cardWindowStart, isObj, readContent, signupUrl, str } from './rules.js';
import { S, brand, cfg, contentKey, setContentKey, useBrand } from './state.js';
import { closePopups, markNav } from './render.js';
import { openUrl } from './flows.js';
import { setLoginModes } from './signin.js';

const LINK_IDS = { official: 'link-official', youtube: 'link-youtube', facebook: 'link-facebook', support: 'nav-support' };
export const linkUrls = {};

function setLink(id, url) {
  linkUrls[id] = url;
  $(id).hidden = !url;
}

export function applyLinks() {
  const L = S.links;
  setLink('link-signup', signupUrl(L, cfg.site_url));
  setLink('link-forgot', S.loginModes.password ? str(L.forgot) : '');
  for (const [k, id] of Object.entries(LINK_IDS)) setLink(id, str(L[k]));
}

function setBrand(b) {
  if (!b || b === 'RAZA DORUZIRE' || b === brand) return;
  useBrand(b.slice(0, 24));
  applyTexts();
}

export function applyContent(doc) {
  const c = readContent(doc);
  S.links = c.links;
  applyLinks();
  setBrand(c.brand);
  setLoginModes(c.login);
  S.notices = c.notices;
  S.banners = c.banners;
  renderBanners();
  renderNotices();
}

export async function loadContent() {
  let doc;
  try { doc = await call('content'); } catch (e) { return; }
  if (!isObj(doc)) return;
  const key = JSON.stringify(doc);
  if (key === contentKey) return;
  setContentKey(key);
  applyContent(doc);
}

function renderNotices() {
  $('bell-dot').hidden = S.notices.length === 0;
  if (!S.notices.length) {
    $('notice-list').replaceChildren(make('div', 'notice-empty', t('no_notices')));
    return;
  }
  $('notice-list').replaceChildren(...S.notices.map((n) => {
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
  S.bannerTimer = null;
}

function startBannerTimer() {
  stopBannerTimer();
  if (S.banners.length >= 2) S.bannerTimer = setInterval(() => showBanner((S.bannerAt + 1) % S.banners.length), 6000);
}

export function renderBanners() {
  stopBannerTimer();
  const banner = $('banner');
  banner.classList.toggle('multi', S.banners.length > 1);
  if (!S.banners.length) {
    S.bannerAt = 0;
    setBannerImage('');
    banner.classList.remove('linked');
    setTooltip(banner, '');
    renderCards();
    return;
  }
  showBanner(0);
  startBannerTimer();
}

// Only addresses that readContent let through reach here.
function setBannerImage(url) {
  const img = $('banner-img');
  if (url) img.src = url;
  else img.removeAttribute('src');
  img.hidden = !url;
}

function showBanner(i) {
  S.bannerAt = i;
  const b = S.banners[i];
  setBannerImage(b.image);
  setTooltip('banner', b.title);
  $('banner').classList.toggle('linked', !!b.link);
  renderCards();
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

export function renderCards() {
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
    for (const note of S.notices) {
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
  $('settings').hidden = true;
  $('bell-menu').hidden = false;
  markNav();
}
