// Numbers, sizes, rates and masked addresses, imported as they are, in the
// languages that write them differently.

import assert from 'node:assert/strict';
import { test } from 'node:test';
import { S, update } from '../../../ui/js/state.js';
import { fmtNum, fmtRate, fmtSize, maskEmail } from '../../../ui/js/format.js';

function inLang(ctx, code) {
  const was = S.lang;
  ctx.after(() => update({ lang: was }));
  update({ lang: code });
}

test('sizes, rates and numbers in each language', (ctx) => {
  const cases = [
    // language, bytes, size, rate of the same bytes per second, 2.25 with one decimal
    ['en', 1288490189, '1.20 GB', '1.20 GB/s', '2.3'],
    ['pt-BR', 1288490189, '1,20 GB', '1,20 GB/s', '2,3'],
    ['ru', 3 * 1048576, '3,0 МБ', '3,0 МБ/с', '2,3'],
    ['es', 2048, '2 KB', '2 KB/s', '2,3'],
    ['en', 0, '1 KB', '1 KB/s', '2.3'],
    ['en', 1048575, '1024 KB', '1024 KB/s', '2.3'],
  ];
  for (const [code, bytes, size, rate, num] of cases) {
    inLang(ctx, code);
    assert.equal(fmtSize(bytes), size, `${code} ${bytes}`);
    assert.equal(fmtRate(bytes), rate, `${code} ${bytes}`);
    assert.equal(fmtNum(2.25, 1), num, code);
  }
});

test('a masked address keeps three characters of the name and at least three asterisks', () => {
  const cases = [
    ['abcdef@x.org', 'abc***@x.org'],
    ['ab@x.org', 'ab***@x.org'],
    ['abcdefghij@x.org', 'abc*******@x.org'],
    ['ñandúes@x.org', 'ñan****@x.org'],
    ['no-at-sign', 'no-at-sign'],
    ['', ''],
    [null, ''],
  ];
  for (const [email, want] of cases) assert.equal(maskEmail(email), want, String(email));
});
