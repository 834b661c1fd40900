// Writes the third-party notices of the pinned native core: the licences its npm packages
// declare and the components that the binary itself names (Rust crates from its panic
// locations, libwebrtc's bundled libraries from its source paths).
//
//   node notices.mjs --out <file> --binary <core.node> <package.json>...
import { readFileSync, writeFileSync, existsSync } from 'node:fs';

const args = process.argv.slice(2);
let out = null;
let binary = null;
const packages = [];
for (let i = 0; i < args.length; i++) {
  if (args[i] === '--out') out = args[++i];
  else if (args[i] === '--binary') binary = args[++i];
  else packages.push(args[i]);
}
if (!out || !binary) {
  console.error('usage: notices.mjs --out <file> --binary <core.node> <package.json>...');
  process.exit(2);
}

const lines = ['Third-party notices of the meeting service native core', ''];
for (const p of packages) {
  const pkg = JSON.parse(readFileSync(p, 'utf8'));
  const repo = typeof pkg.repository === 'object' ? pkg.repository.url : pkg.repository;
  lines.push(`${pkg.name} ${pkg.version}: ${pkg.license ?? 'licence not stated'}${repo ? ' (' + repo + ')' : ''}`);
}

const text = readFileSync(binary).toString('latin1');
const crates = new Set();
for (const m of text.matchAll(/registry\/src\/[^/]+\/([A-Za-z0-9_.-]+?-\d+\.\d+\.\d+[A-Za-z0-9.+-]*)\//g)) crates.add(m[1]);
const bundled = new Set(['libwebrtc']);
for (const m of text.matchAll(/third_party\/([A-Za-z0-9_-]+)\//g)) bundled.add(m[1]);

lines.push('', `Components built into the binary (${bundled.size}):`);
for (const b of [...bundled].sort()) lines.push(`  ${b}`);
lines.push('', `Rust crates built into the binary (${crates.size}):`);
for (const c of [...crates].sort()) lines.push(`  ${c}`);
lines.push('', 'The packages ship no licence texts of their own; the Apache License 2.0 follows.', '');
const apache = '/usr/share/common-licenses/Apache-2.0';
if (existsSync(apache)) lines.push(readFileSync(apache, 'utf8'));
writeFileSync(out, lines.join('\n') + '\n');
