// scripts/check-page-layers on small module trees of its own, and on the page.

import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { test } from 'node:test';
import { fileURLToPath } from 'node:url';

const repo = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', '..', '..');
const script = path.join(repo, 'scripts', 'check-page-layers');

function check(root) {
  const r = spawnSync(script, root ? [root] : [], { encoding: 'utf8' });
  return { code: r.status, lines: r.stdout.split('\n').filter(Boolean) };
}

function tree(ctx, files) {
  const root = fs.mkdtempSync(path.join(os.tmpdir(), 'sk-page-layers-'));
  ctx.after(() => fs.rmSync(root, { recursive: true, force: true }));
  for (const [name, text] of Object.entries(files)) {
    const file = path.join(root, 'ui', 'js', name);
    fs.mkdirSync(path.dirname(file), { recursive: true });
    fs.writeFileSync(file, text);
  }
  return root;
}

const cases = [
  {
    name: 'imports down and across a floor pass',
    files: {
      'state.js': "import { isObj } from './rules.js';\n",
      'rules.js': '',
      'texts.js': "export const L = [await import('./texts/en.js')];\n",
      'texts/en.js': '',
      'render.js': "import { S } from './state.js';\n",
      'folder.js': "import { S } from './state.js';\n",
      'dialogs.js': "import { closeInstall } from './folder.js';\nimport { setTip } from './render.js';\n",
      'start.js': "import './dialogs.js';\n",
    },
    want: [],
  },
  {
    name: 'an import from a higher floor',
    files: { 'render.js': "import {\n  closeInstall,\n} from './folder.js';\n", 'folder.js': '' },
    want: ['ui/js/render.js:3: imports ./folder.js: parts is above render'],
  },
  {
    name: 'a dynamic import from a higher floor',
    files: { 'texts.js': "const f = await import('./flows.js');\n", 'flows.js': '' },
    want: ['ui/js/texts.js:1: imports ./flows.js: flows is above ground'],
  },
  {
    name: 'a circle on one floor',
    files: {
      'dialogs.js': "import { a } from './folder.js';\n",
      'folder.js': "import { b } from './content.js';\n",
      'content.js': "export { c } from './dialogs.js';\n",
    },
    want: ['circle: content.js -> dialogs.js -> folder.js -> content.js'],
  },
  {
    name: 'a module on no floor, and an import of one',
    files: { 'extra.js': '', 'wire.js': "import { x } from './extra.js';\n" },
    want: [
      'ui/js/extra.js: on no floor (add it to FLOORS in scripts/check-page-layers)',
      'ui/js/wire.js:1: imports ./extra.js, which is on no floor',
    ],
  },
  {
    name: 'an import of something outside the page',
    files: { 'start.js': "import x from 'lodash';\nimport y from '../other.js';\n" },
    want: [
      'ui/js/start.js:1: imports lodash, which is no module of the page',
      'ui/js/start.js:2: imports ../other.js, which is no module of the page',
    ],
  },
  {
    name: 'an import named in a comment is none',
    files: { 'state.js': "// import { x } from './wire.js';\n/* import('./start.js') */\nconst u = 'https://x//y';\n", 'wire.js': '', 'start.js': '' },
    want: [],
  },
];

for (const c of cases) {
  test(`page floors: ${c.name}`, (ctx) => {
    const got = check(tree(ctx, c.files));
    assert.deepEqual(got.lines, c.want);
    assert.equal(got.code, c.want.length ? 1 : 0);
  });
}

test('the page itself keeps its floors', () => {
  assert.deepEqual(check(null), { code: 0, lines: [] });
});
