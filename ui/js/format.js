// Numbers, sizes, rates and masked addresses as the current language writes them.

import { sizeUnits } from './texts.js';
import { S } from './state.js';

// A number with exactly d decimals in the current language's conventions.
export function fmtNum(n, d) {
  try {
    return new Intl.NumberFormat(S.lang, { minimumFractionDigits: d, maximumFractionDigits: d }).format(n);
  } catch (e) {
    return Number(n).toFixed(d);
  }
}

// A size in bytes: GB with two decimals, MB with one, else whole KB (at least 1).
export function fmtSize(bytes) {
  const b = Number(bytes) || 0;
  const u = sizeUnits();
  if (b >= 1073741824) return fmtNum(b / 1073741824, 2) + ' ' + u[0];
  if (b >= 1048576) return fmtNum(b / 1048576, 1) + ' ' + u[1];
  return Math.max(1, Math.round(b / 1024)) + ' ' + u[2];
}

// A rate in bytes per second.
export function fmtRate(bytes) {
  return fmtSize(bytes) + sizeUnits()[3];
}

// "abcdef@x.org" -> "abc***@x.org": the first three characters of the name,
// then one asterisk per further character but never fewer than three.
export function maskEmail(email) {
  const s = String(email ?? '');
  if (!s.includes('@')) return s;
  const parts = s.split('@');
  const name = Array.from(parts[0]);
  return name.slice(0, 3).join('') + '*'.repeat(Math.max(3, name.length - 3)) + '@' + parts[1];
}
