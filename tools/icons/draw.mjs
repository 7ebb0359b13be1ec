// Draws the page's icons as filled outlines on a 24 x 24 grid and writes one
// SVG per icon (named by its code point) into this folder. The icon font is
// built from these files (tools/assets/icons.mjs). Every stroke is turned into
// polygons here so that the font needs no stroke support: ink runs clockwise,
// holes counter-clockwise, so overlapping ink stays ink under the non-zero rule.

import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));

function area(pts) {
  let a = 0;
  for (let i = 0; i < pts.length; i++) {
    const [x1, y1] = pts[i];
    const [x2, y2] = pts[(i + 1) % pts.length];
    a += x1 * y2 - x2 * y1;
  }
  return a / 2;
}
const ink = (pts) => ({ pts: area(pts) < 0 ? pts.slice().reverse() : pts });
const hole = (pts) => ({ pts: area(pts) > 0 ? pts.slice().reverse() : pts });

function ellipsePts(cx, cy, rx, ry, n = 56) {
  const pts = [];
  for (let i = 0; i < n; i++) {
    const a = (i / n) * 2 * Math.PI;
    pts.push([cx + rx * Math.cos(a), cy + ry * Math.sin(a)]);
  }
  return pts;
}
const disk = (cx, cy, r) => ink(ellipsePts(cx, cy, r, r));
const ring = (cx, cy, r, w) => [disk(cx, cy, r + w / 2), hole(ellipsePts(cx, cy, r - w / 2, r - w / 2))];
const ellipseRing = (cx, cy, rx, ry, w) => [
  ink(ellipsePts(cx, cy, rx + w / 2, ry + w / 2)),
  hole(ellipsePts(cx, cy, rx - w / 2, ry - w / 2)),
];
const rect = (x1, y1, x2, y2) => ink([[x1, y1], [x2, y1], [x2, y2], [x1, y2]]);
const rectHole = (x1, y1, x2, y2) => hole([[x1, y1], [x2, y1], [x2, y2], [x1, y2]]);
const poly = (...pts) => ink(pts);

function seg(x1, y1, x2, y2, w) {
  const len = Math.hypot(x2 - x1, y2 - y1);
  const nx = (-(y2 - y1) / len) * (w / 2);
  const ny = ((x2 - x1) / len) * (w / 2);
  return ink([[x1 + nx, y1 + ny], [x2 + nx, y2 + ny], [x2 - nx, y2 - ny], [x1 - nx, y1 - ny]]);
}

// A stroked polyline with round joins and caps.
function line(pts, w) {
  const out = [];
  for (let i = 0; i + 1 < pts.length; i++) out.push(seg(...pts[i], ...pts[i + 1], w));
  for (const p of pts) out.push(ink(ellipsePts(p[0], p[1], w / 2, w / 2, 20)));
  return out;
}

// A stroked circular arc from angle a0 to a1 (degrees, clockwise on screen).
function arc(cx, cy, r, w, a0, a1, n = 40) {
  const outer = [];
  const inner = [];
  for (let i = 0; i <= n; i++) {
    const a = ((a0 + ((a1 - a0) * i) / n) * Math.PI) / 180;
    outer.push([cx + (r + w / 2) * Math.cos(a), cy + (r + w / 2) * Math.sin(a)]);
    inner.push([cx + (r - w / 2) * Math.cos(a), cy + (r - w / 2) * Math.sin(a)]);
  }
  return ink(outer.concat(inner.reverse()));
}

// An arrowhead at the end of an arc, pointing along its direction.
function arcHead(cx, cy, r, a, dir, size) {
  const t = (a * Math.PI) / 180;
  const px = cx + r * Math.cos(t);
  const py = cy + r * Math.sin(t);
  const tx = -Math.sin(t) * dir;
  const ty = Math.cos(t) * dir;
  const nx = Math.cos(t);
  const ny = Math.sin(t);
  return poly(
    [px + tx * size, py + ty * size],
    [px + nx * size * 0.9, py + ny * size * 0.9],
    [px - nx * size * 0.9, py - ny * size * 0.9],
  );
}

// A keyhole cut as one contour: a round head over a slot.
function keyhole(cx, cy, r, bottom) {
  const pts = [];
  for (let i = 0; i <= 40; i++) {
    const a = ((118 + (304 * i) / 40) * Math.PI) / 180;
    pts.push([cx + r * Math.cos(a), cy + r * Math.sin(a)]);
  }
  pts.push([cx + 0.75, bottom], [cx - 0.75, bottom]);
  return hole(pts);
}

const W = 1.8;
const icons = {
  // minimize
  E921: [rect(4, 11.1, 20, 12.9)],
  // close
  E8BB: [...line([[5.5, 5.5], [18.5, 18.5]], W), ...line([[18.5, 5.5], [5.5, 18.5]], W)],
  // home
  E80F: [
    ...line([[3, 11.5], [12, 3.5], [21, 11.5]], W),
    ...line([[5.8, 9.5], [5.8, 20.2], [18.2, 20.2], [18.2, 9.5]], W),
    rect(10.2, 14, 13.8, 20.2),
  ],
  // settings
  E713: (() => {
    const out = [disk(12, 12, 7), hole(ellipsePts(12, 12, 3, 3))];
    for (let k = 0; k < 8; k++) {
      const a = (k * Math.PI) / 4;
      const c = Math.cos(a);
      const s = Math.sin(a);
      const pts = [[-1.7, 5.5], [1.7, 5.5], [1.5, 10], [-1.5, 10]].map(([u, v]) => [12 + u * c - v * s, 12 + u * s + v * c]);
      out.push(ink(pts));
    }
    return out;
  })(),
  // repair
  E90F: [...ring(15.5, 8.5, 3.6, 2.2), ...line([[12.8, 11.2], [5, 19]], 3)],
  // support
  E95B: [
    arc(12, 13, 8, W, 180, 360),
    rect(3.1, 12.5, 7, 19),
    rect(17, 12.5, 20.9, 19),
    ...line([[19, 19], [19, 20.5], [14, 21.2]], 1.4),
  ],
  // notices
  E8A5: [
    rect(4, 3, 20, 21),
    rectHole(5.8, 4.8, 18.2, 19.2),
    rect(7.8, 7, 16.2, 10),
    rect(7.8, 12, 16.2, 13.4),
    rect(7.8, 15.4, 13.5, 16.8),
  ],
  // globe
  E774: [
    ...ring(12, 12, 9, 1.6),
    ...ellipseRing(12, 12, 3.8, 9, 1.5),
    rect(3, 11.25, 21, 12.75),
    rect(5, 6.9, 19, 8.2),
    rect(5, 15.8, 19, 17.1),
  ],
  // account
  E77B: [...ring(12, 8, 3.8, W), arc(12, 21, 7.6, W, 180, 360)],
  // chevron down
  E70D: line([[5, 8.5], [12, 15.5], [19, 8.5]], 2),
  // previous
  E76B: line([[15.5, 4.5], [8, 12], [15.5, 19.5]], 2),
  // next
  E76C: line([[8.5, 4.5], [16, 12], [8.5, 19.5]], 2),
  // lock
  E72E: [
    rect(4.5, 10.5, 19.5, 21),
    keyhole(12, 14.8, 1.7, 18.4),
    arc(12, 9.5, 4.6, 2, 180, 360),
    rect(6.4, 9.4, 8.4, 10.8),
    rect(15.6, 9.4, 17.6, 10.8),
  ],
  // error
  EA39: [...ring(12, 12, 9, 1.8), ...line([[8.6, 8.6], [15.4, 15.4]], 1.8), ...line([[15.4, 8.6], [8.6, 15.4]], 1.8)],
  // working
  E895: [
    arc(12, 12, 7.5, W, 200, 320),
    arcHead(12, 12, 7.5, 320, 1, 2.6),
    arc(12, 12, 7.5, W, 20, 140),
    arcHead(12, 12, 7.5, 140, 1, 2.6),
  ],
  // information
  E946: [...ring(12, 12, 9, 1.8), disk(12, 7.6, 1.25), rect(11.1, 10.4, 12.9, 17)],
  // running
  E768: [poly([7, 4], [19.5, 12], [7, 20])],
  // warning
  E7BA: [
    poly([12, 2.2], [22.5, 20.8], [1.5, 20.8]),
    hole([[12, 5.8], [19.4, 19], [4.6, 19]]),
    rect(11.1, 9.4, 12.9, 14.6),
    disk(12, 16.7, 1.15),
  ],
  // download
  E896: [...line([[12, 3.5], [12, 15]], W), ...line([[7, 10.5], [12, 15.5], [17, 10.5]], W), ...line([[4.5, 20], [19.5, 20]], W)],
  // done
  E73E: line([[4.5, 12.5], [9.5, 17.5], [19.5, 6.5]], 2),
  // open outside
  E8A7: [
    ...line([[11, 6], [4.5, 6], [4.5, 19.5], [18, 19.5], [18, 13]], W),
    ...line([[10.5, 13.5], [19.5, 4.5]], W),
    ...line([[13.5, 4.5], [19.5, 4.5], [19.5, 10.5]], W),
  ],
};

const fmt = (n) => (Math.round(n * 1000) / 1000).toString();
for (const [cp, shapes] of Object.entries(icons)) {
  const d = shapes.map((s) => 'M' + s.pts.map(([x, y]) => `${fmt(x)} ${fmt(y)}`).join('L') + 'Z').join('');
  const svg =
    '<svg xmlns="http://www.w3.org/2000/svg" width="24" height="24" viewBox="0 0 24 24">' +
    `<path fill="#000" d="${d}"/></svg>\n`;
  fs.writeFileSync(path.join(here, `u${cp}.svg`), svg);
}
console.log(Object.keys(icons).length, 'icons');
