// Bundles the join page into one folder the web host serves as /join/:
//   node build.mjs [--outdir DIR]   (default: dist/)
import { build } from 'esbuild';
import { copyFileSync, mkdirSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const i = process.argv.indexOf('--outdir');
const outdir = path.resolve(i > 0 ? process.argv[i + 1] : path.join(here, 'dist'));
mkdirSync(outdir, { recursive: true });

await build({
  entryPoints: { app: path.join(here, 'src/main.ts') },
  bundle: true,
  format: 'esm',
  target: ['chrome110', 'firefox115', 'safari16'],
  minify: true,
  sourcemap: true,
  outdir,
  logLevel: 'warning',
});
await build({
  entryPoints: { app: path.join(here, 'src/style.css') },
  bundle: true,
  external: ['*.svg'],
  minify: true,
  outdir,
  logLevel: 'warning',
});
copyFileSync(path.join(here, 'src/index.html'), path.join(outdir, 'index.html'));
// The app's own logo mark.
copyFileSync(path.join(here, '../app/assets/korvi-mark.svg'), path.join(outdir, 'korvi-mark.svg'));
