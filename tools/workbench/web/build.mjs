// SPDX-License-Identifier: GPL-2.0-or-later
// Bundles the page into one folder of static files: node build.mjs OUT_DIR MODULE_RAW, from the folder holding
// node_modules. The names the support module exports are read from its source here, so completion follows it. Run in
// the folder where npm installed the packages (the build tree's copy), which may not be this file's.
import fs from 'node:fs';
import path from 'node:path';
import {createRequire} from 'node:module';
import {fileURLToPath} from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const [out, moduleRaw] = process.argv.slice(2);
if (!out || !moduleRaw) {
  console.error('usage: node build.mjs OUT_DIR path/to/module.raw');
  process.exit(2);
}

// Top-level public names: what "from tobrelund import *" gives (names without a leading underscore).
function exportedNames(source) {
  const names = new Set();
  for (const line of source.split('\n')) {
    const m = /^(?:class\s+([A-Za-z]\w*)|def\s+([A-Za-z]\w*)|([A-Za-z]\w*)\s*=)/.exec(line);
    if (m) names.add(m[1] || m[2] || m[3]);
  }
  return [...names].sort();
}

const packages = path.join(process.cwd(), 'node_modules');
const esbuild = createRequire(path.join(process.cwd(), 'package.json'))('esbuild');
const names = exportedNames(fs.readFileSync(moduleRaw, 'utf8'));
fs.mkdirSync(path.join(out, 'assets'), { recursive: true });
await esbuild.build({
  entryPoints: [path.join(here, 'src', 'main.js')],
  bundle: true,
  minify: true,
  sourcemap: false,
  format: 'esm',
  target: 'es2020',
  outfile: path.join(out, 'assets', 'workbench.js'),
  define: { MODULE_NAMES: JSON.stringify(names) },
  loader: { '.css': 'css' },
  nodePaths: [packages],
  logLevel: 'warning',
});
fs.copyFileSync(path.join(here, 'src', 'index.html'), path.join(out, 'index.html'));
