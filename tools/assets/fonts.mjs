// Copies the page's text fonts (SIL Open Font License) from their npm
// packages into ui/fonts/, with the licence of each family beside them.
// Run once after a version change: `npm ci && node fonts.mjs`.

import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const out = path.resolve(here, '..', '..', 'ui', 'fonts');
const pkg = (name) => path.join(here, 'node_modules', '@fontsource', name);

// Only the subsets the page's four languages need (Basic Latin with Latin-1,
// basic Cyrillic): any other letter of a name or a notice falls through to the
// system faces after these in the stylesheet's chains.
const families = [
  {
    pkg: 'roboto-condensed',
    licence: 'LICENSE-RobotoCondensed.txt',
    files: ['latin-400', 'latin-700', 'cyrillic-400', 'cyrillic-700'],
  },
  {
    pkg: 'inter',
    licence: 'LICENSE-Inter.txt',
    files: ['latin-400', 'latin-700', 'cyrillic-400', 'cyrillic-700'],
  },
];

fs.mkdirSync(out, { recursive: true });
for (const f of families) {
  for (const file of f.files) {
    const from = path.join(pkg(f.pkg), 'files', `${f.pkg}-${file}-normal.woff2`);
    const to = path.join(out, `${f.pkg}-${file}.woff2`);
    fs.copyFileSync(from, to);
    console.log(path.relative(process.cwd(), to));
  }
  fs.copyFileSync(path.join(pkg(f.pkg), 'LICENSE'), path.join(out, f.licence));
}
