// The backend's content document: links, brand, notices, banners and cards,
// including documents that hold markup or values of the wrong type.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { suite, open } from './kit.mjs';

// Banner pictures "from the backend" are answered here, never by a network.
const PNG_1x1 = Buffer.from('iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAQAAAC1HAwCAAAAC0lEQVR42mNkYAAAAAYAAjCB0C8AAAAASUVORK5CYII=', 'base64');
const ctx = suite((c) => c.browser.context.route('https://cdn.example/**', (r) => r.fulfill({ status: 200, contentType: 'image/png', body: PNG_1x1 })));

const DATA_IMG = 'data:image/png;base64,' + PNG_1x1.toString('base64');
const banner = (n, over = {}) => ({ image: `https://cdn.example/b${n}.png`, title: `Banner ${n}`, link: `https://site.example/b${n}`, ...over });

async function openContent(doc, { answers = {}, ...opts } = {}) {
  const p = await open(ctx, { answers: { content: { value: doc }, ...answers }, ...opts });
  p.cards = () => p.page.evaluate(() => [...document.querySelectorAll('#cards > .card')].map((c) => ({
    kind: c.classList.contains('text') ? 'text' : 'pic',
    img: c.querySelector('img') ? c.querySelector('img').getAttribute('src') : null,
    title: c.dataset.tip ?? '',
    text: c.textContent,
    sel: c.classList.contains('sel'),
  })));
  p.bannerImg = () => p.page.evaluate(() => {
    const img = document.getElementById('banner-img');
    return img.hidden ? null : img.getAttribute('src');
  });
  return p;
}

test('markup anywhere in the document is shown as text and creates no element', async () => {
  const evil = '<img src=x onerror="window.__pwned=1"><b>bold</b>';
  const doc = {
    brand: '<i>Brand</i>',
    notices: [{ title: evil, body: evil, link: '' }, { title: 'T', body: '', link: 'https://site.example/n' }],
    banners: [banner(1, { title: evil })],
  };
  const p = await openContent(doc);
  try {
    await p.click('bell');
    const panel = await p.page.evaluate(() => [...document.querySelectorAll('#notice-list .notice')].map((n) => ({
      title: n.querySelector('.notice-title').firstChild.textContent,
      body: n.querySelector('.notice-body') ? n.querySelector('.notice-body').textContent : null,
      glyph: !!n.querySelector('.notice-title .ext'),
    })));
    assert.deepEqual(panel, [
      { title: evil, body: evil, glyph: false },
      { title: 'T', body: null, glyph: true },
    ]);
    assert.equal(await p.page.evaluate(() => document.querySelectorAll('#notice-list b, #notice-list img, #cards b, [data-brand] i').length), 0);
    assert.equal(await p.page.evaluate(() => window.__pwned), undefined);
    const cards = await p.cards();
    assert.equal(cards[0].title, evil);
    assert.equal(cards[1].text, evil + evil);
    assert.equal(await p.page.evaluate(() => document.title), '<i>Brand</i>');
    assert.equal(await p.page.evaluate(() => document.querySelector('.sb-brand').textContent), '<i>Brand</i>');
    await p.assertClean();
  } finally {
    await p.close();
  }
});

const WRONG_TYPES = [
  { name: 'everything of the wrong type', doc: { links: 5, brand: 12, login: 'x', notices: {}, banners: 'b' } },
  { name: 'links of the wrong type', doc: { links: { official: 5, signup: ['x'], support: null }, notices: [{ title: 'kept' }] }, notice: 'kept' },
  { name: 'list items of the wrong type', doc: { notices: [5, null, 'x', [1], { title: 3, body: { a: 1 }, link: 7 }], banners: [null, 3, { image: 5, title: ['t'], link: {} }] } },
  { name: 'a document that is an array', doc: [1, 2] },
  { name: 'a document that is a string', doc: 'hello' },
  { name: 'a document that is a number', doc: 42 },
  { name: 'deeply wrong nesting', doc: { links: { official: { toString: 'x' } }, notices: [{ title: { title: 'x' } }], banners: [{ image: ['https://cdn.example/x.png'] }] } },
];

for (const c of WRONG_TYPES) {
  for (const session of [null, undefined]) {
    test(`start-up survives ${c.name} (${session === null ? 'sign-in view' : 'main view'})`, async () => {
      const p = await openContent(c.doc, session === null ? { session: null } : {});
      try {
        assert.equal(await p.hidden(session === null ? 'login' : 'main'), false);
        assert.equal(await p.hidden('link-official'), true);
        assert.equal(await p.bannerImg(), null);
        if (c.notice) {
          await p.click('bell');
          assert.equal(await p.page.evaluate(() => document.querySelector('#notice-list .notice-title').textContent), c.notice);
        }
        await p.assertClean();
      } finally {
        await p.close();
      }
    });
  }
}

const IMAGES = [
  ['https', 'https://cdn.example/x.png', 'https://cdn.example/x.png'],
  ['data:image', DATA_IMG, DATA_IMG],
  ['javascript', 'javascript:alert(1)', null],
  ['file', 'file:///etc/passwd', null],
  ['data of another type', 'data:text/html,<script>alert(1)</script>', null],
  ['relative', '../../etc/passwd', null],
];

for (const [name, image, shown] of IMAGES) {
  test(`banner image address: ${name}`, async () => {
    const p = await openContent({ banners: [{ image, title: 't', link: '' }] });
    try {
      assert.equal(await p.bannerImg(), shown);
      const card = (await p.cards())[0];
      assert.equal(card.img, shown);
      await p.assertClean();
    } finally {
      await p.close();
    }
  });
}

test('without banners: the built-in art and pictures; the pictures open the official site only when it exists', async () => {
  for (const [links, opened] of [[{}, []], [{ official: 'https://site.example' }, [{ url: 'https://site.example' }]]]) {
    const p = await openContent({ links, notices: [{ title: 'a' }, { title: 'b' }] });
    try {
      assert.equal(await p.bannerImg(), null);
      assert.deepEqual((await p.cards()).map((c) => c.img), ['img/card1.jpg', 'img/card2.jpg', 'img/card3.jpg']);
      await p.page.click('#cards > .card:nth-child(2)');
      assert.deepEqual(await p.sent('open_url'), opened);
    } finally {
      await p.close();
    }
  }
});

test('one banner and two notices: one picture card and two text cards', async () => {
  const p = await openContent({
    banners: [banner(1)],
    notices: [{ title: 'First', body: 'Body one', link: 'https://site.example/n1' }, { title: 'Second', body: 'Body two' }],
  });
  try {
    const cards = await p.cards();
    assert.deepEqual(cards.map((c) => [c.kind, c.title, c.sel]), [['pic', 'Banner 1', true], ['text', 'First', false], ['text', 'Second', false]]);
    assert.equal(cards[0].img, 'https://cdn.example/b1.png');
    await p.page.click('#cards > .card:nth-child(2)');
    assert.deepEqual(await p.sent('open_url'), [{ url: 'https://site.example/n1' }]);
    await p.page.click('#cards > .card:nth-child(3)');
    assert.equal(await p.hidden('bell-menu'), false, 'a notice without a link opens the panel');
  } finally {
    await p.close();
  }
});

test('four banners: the carousel steps every 6 s and the cards follow the banner on show', async () => {
  const p = await openContent({ banners: [1, 2, 3, 4].map((n) => banner(n)) });
  try {
    const titles = async () => (await p.cards()).map((c) => c.title + (c.sel ? '*' : ''));
    assert.equal(await p.bannerImg(), 'https://cdn.example/b1.png');
    assert.equal(await p.title('banner'), 'Banner 1');
    assert.deepEqual(await titles(), ['Banner 1*', 'Banner 2', 'Banner 3']);
    await p.run(6000);
    assert.equal(await p.bannerImg(), 'https://cdn.example/b2.png');
    assert.deepEqual(await titles(), ['Banner 1', 'Banner 2*', 'Banner 3']);
    await p.run(12000);
    assert.deepEqual(await titles(), ['Banner 2', 'Banner 3', 'Banner 4*']);
    await p.run(6000);
    assert.equal(await p.bannerImg(), 'https://cdn.example/b1.png', 'wraps around');
    // Arrows step and restart the timer; they do not open the banner's link.
    await p.click('banner-prev');
    assert.equal(await p.bannerImg(), 'https://cdn.example/b4.png');
    await p.run(5000);
    await p.click('banner-next');
    assert.equal(await p.bannerImg(), 'https://cdn.example/b1.png');
    await p.run(5900);
    assert.equal(await p.bannerImg(), 'https://cdn.example/b1.png');
    await p.run(100);
    assert.equal(await p.bannerImg(), 'https://cdn.example/b2.png');
    assert.deepEqual(await p.sent('open_url'), []);
    // A card shows its banner; the banner opens its link.
    await p.page.click('#cards > .card:nth-child(3)');
    assert.equal(await p.bannerImg(), 'https://cdn.example/b3.png');
    await p.click('banner');
    assert.deepEqual(await p.sent('open_url'), [{ url: 'https://site.example/b3' }]);
    assert.ok((await p.classes('banner')).includes('multi'));
    assert.ok((await p.classes('banner')).includes('linked'));
  } finally {
    await p.close();
  }
});

test('the same document fetched again keeps the carousel where it is; a new one redraws', async () => {
  const doc = { banners: [1, 2, 3].map((n) => banner(n)) };
  const p = await openContent(doc);
  try {
    await p.run(2500); // the first refresh
    await p.run(6000);
    assert.equal(await p.bannerImg(), 'https://cdn.example/b2.png');
    await p.click('nav-home');
    assert.equal(await p.bannerImg(), 'https://cdn.example/b2.png');
    await p.mock.answer('content', { value: { banners: [banner(7)] } });
    await p.click('nav-home');
    assert.equal(await p.bannerImg(), 'https://cdn.example/b7.png');
    assert.ok(!(await p.classes('banner')).includes('multi'));
  } finally {
    await p.close();
  }
});

test('cards drawn again keep the pictures they show: no card goes empty while its picture loads again', async () => {
  const p = await openContent({ notices: [{ title: 'a' }] });
  try {
    await p.page.waitForFunction(() => [...document.querySelectorAll('#cards img')].every((i) => i.complete && i.naturalWidth));
    await p.page.evaluate(() => document.querySelectorAll('#cards img').forEach((i, n) => { i.dataset.shown = String(n); }));
    await p.mock.answer('content', { value: { notices: [{ title: 'b' }] } });
    await p.click('nav-home');
    assert.deepEqual((await p.cards()).map((c) => c.img), ['img/card1.jpg', 'img/card2.jpg', 'img/card3.jpg']);
    assert.deepEqual(await p.page.evaluate(() => [...document.querySelectorAll('#cards img')].map((i) => i.dataset.shown ?? null)),
      ['0', '1', '2'], 'the same image elements, already loaded');
  } finally {
    await p.close();
  }
});

test('a banner without a link does nothing when clicked; a refused link shows an error toast', async () => {
  const p = await openContent({ banners: [banner(1, { link: '' }), banner(2)] }, { answers: { open_url: { error: 'Link invalido.' } } });
  try {
    await p.click('banner');
    assert.deepEqual(await p.sent('open_url'), []);
    assert.ok(!(await p.classes('banner')).includes('linked'));
    await p.click('banner-next');
    await p.click('banner');
    assert.deepEqual(await p.sent('open_url'), [{ url: 'https://site.example/b2' }]);
    assert.deepEqual(await p.toast(), { text: 'Link invalido.', bad: true });
  } finally {
    await p.close();
  }
});

test('notices: the bell\'s dot, the empty line, and links opened through the core', async () => {
  const p = await openContent({ notices: [{ title: 'News', body: 'Line one\nLine two', link: 'https://site.example/news' }] });
  try {
    assert.equal(await p.hidden('bell-dot'), false);
    await p.click('bell');
    assert.equal(await p.hidden('bell-menu'), false);
    assert.ok((await p.classes('bell')).includes('sel'));
    await p.page.click('#notice-list .notice');
    assert.deepEqual(await p.sent('open_url'), [{ url: 'https://site.example/news' }]);
    await p.click('bell');
    assert.equal(await p.hidden('bell-menu'), true);
    assert.ok((await p.classes('nav-home')).includes('sel'));
    await p.mock.answer('content', { value: { notices: [] } });
    await p.click('nav-home');
    assert.equal(await p.hidden('bell-dot'), true);
    assert.equal(await p.text('notice-list'), 'No news for now.');
  } finally {
    await p.close();
  }
});

test('a language change redraws the notices in the new language', async () => {
  const p = await openContent({ notices: [] });
  try {
    assert.equal(await p.text('notice-list'), 'No news for now.');
    await p.mock.answer('save_settings', { value: { ...(await p.page.evaluate(() => cfg)), language: 'pt-BR', language_chosen: true } });
    await p.click('lang');
    await p.page.click('[data-lang="pt-BR"]');
    assert.equal(await p.hidden('lang-list'), true);
    assert.notEqual(await p.text('notice-list'), 'No news for now.');
    assert.equal(await p.page.evaluate(() => TEXTS['pt-BR'].no_notices), await p.text('notice-list'));
  } finally {
    await p.close();
  }
});

const BRANDS = [
  ['a brand of 30 characters shows its first 24', 'ABCDEFGHIJKLMNOPQRSTUVWXYZ1234', 'ABCDEFGHIJKLMNOPQRSTUVWX', false],
  ['the backend\'s default shows none', 'RAZA DORUZIRE', 'Skelmont', true],
  ['an empty brand shows none', '', 'Skelmont', true],
];

for (const [name, value, title, hidden] of BRANDS) {
  test(`brand: ${name}`, async () => {
    const p = await openContent({ brand: value });
    try {
      assert.equal(await p.page.evaluate(() => document.title), title);
      assert.equal(await p.page.evaluate(() => document.querySelector('.sb-brand').hidden), hidden);
      assert.deepEqual(await p.page.evaluate(() => [...document.querySelectorAll('[data-brand-alt]')].map((i) => i.alt)), [title, title]);
      if (!hidden) assert.equal(await p.page.evaluate(() => document.querySelector('.sb-brand').textContent), title);
    } finally {
      await p.close();
    }
  });
}

test('a later document without a brand keeps the last one', async () => {
  const p = await openContent({ brand: 'Named' });
  try {
    await p.mock.answer('content', { value: { notices: [] } });
    await p.click('nav-home');
    assert.equal(await p.page.evaluate(() => document.title), 'Named');
  } finally {
    await p.close();
  }
});

test('site links: hidden without an address, opened through the core with one', async () => {
  const links = { official: 'https://site.example', youtube: 'https://video.example', facebook: '', support: 'https://help.example' };
  const p = await openContent({ links });
  try {
    assert.deepEqual(await Promise.all(['link-official', 'link-youtube', 'link-facebook', 'nav-support'].map((id) => p.hidden(id))), [false, false, true, false]);
    for (const id of ['link-official', 'link-youtube', 'nav-support']) await p.click(id);
    assert.deepEqual(await p.sent('open_url'), [{ url: links.official }, { url: links.youtube }, { url: links.support }]);
  } finally {
    await p.close();
  }
});

test('a file dropped on the page never navigates it', async () => {
  const p = await openContent(null);
  try {
    const prevented = await p.page.evaluate(() => ['dragover', 'drop'].map((type) => {
      const e = new DragEvent(type, { bubbles: true, cancelable: true, dataTransfer: new DataTransfer() });
      document.getElementById('banner').dispatchEvent(e);
      return e.defaultPrevented;
    }));
    assert.deepEqual(prevented, [true, true]);
  } finally {
    await p.close();
  }
});
