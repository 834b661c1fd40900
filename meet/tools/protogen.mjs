// Rebuilds a .proto file from the message descriptors that a pinned npm package ships as
// generated JavaScript (protoc-gen-es v1), so that protoc can compile the same messages for C++.
//
//   node protogen.mjs --out <file.proto> --root <dir> [--select <select.json>] [--option K=V]
//                     <module.js> [<module.js>...]
//
// Every message and enum exported by the given modules, and every type they reach, is written
// into one file; nesting follows the type names, so the generated C++ names match the
// upstream ones (Outer_Inner). A selection file {"roots": [type...], "arms": {type: [name...]}}
// keeps only the types reachable from the roots and, for the listed types, only the named
// members of their oneofs: the messages this program speaks. A member left out is read as an
// unknown field, so the wire format stays intact while the generated code stays small.
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { dirname, resolve } from 'node:path';
import { pathToFileURL } from 'node:url';

const args = process.argv.slice(2);
let out = null;
let root = process.cwd();
let select = null;
const fileOptions = [];
const modules = [];
for (let i = 0; i < args.length; i++) {
  if (args[i] === '--out') out = args[++i];
  else if (args[i] === '--root') root = args[++i];
  else if (args[i] === '--select') select = JSON.parse(readFileSync(args[++i], 'utf8'));
  else if (args[i] === '--option') fileOptions.push(args[++i].split('='));
  else modules.push(args[i]);
}
const arms = new Map(Object.entries(select?.arms ?? {}).map(([k, v]) => [k, new Set(v)]));
const usedArms = new Set();

// Fields of a message that are written out: every field, less the oneof members a selection drops.
function keptFields(m) {
  const keep = arms.get(m.typeName);
  return m.fields.list().filter((f) => {
    if (!keep || !f.oneof) return true;
    if (keep.has(f.name)) usedArms.add(`${m.typeName}.${f.name}`);
    return keep.has(f.name);
  });
}
if (!out || modules.length === 0) {
  console.error('usage: protogen.mjs --out <file.proto> --root <dir> <module.js>...');
  process.exit(2);
}

const SCALAR = {
  1: 'double', 2: 'float', 3: 'int64', 4: 'uint64', 5: 'int32', 6: 'fixed64', 7: 'fixed32',
  8: 'bool', 9: 'string', 12: 'bytes', 13: 'uint32', 15: 'sfixed32', 16: 'sfixed64',
  17: 'sint32', 18: 'sint64',
};

const messages = new Map(); // typeName -> MessageType
const enums = new Map();    // typeName -> EnumType
let syntax = null;

function isMessageType(v) {
  return typeof v === 'function' && typeof v.typeName === 'string' && v.fields && v.runtime;
}

function addEnum(e) {
  if (!enums.has(e.typeName)) enums.set(e.typeName, e);
}

function addMessage(m) {
  if (messages.has(m.typeName)) return;
  messages.set(m.typeName, m);
  const s = m.runtime.syntax;
  if (syntax && syntax !== s) throw new Error(`mixed syntax: ${m.typeName} is ${s}, others ${syntax}`);
  syntax = s;
  for (const f of keptFields(m)) {
    if (f.kind === 'message') addMessage(f.T);
    else if (f.kind === 'enum') addEnum(f.T);
    else if (f.kind === 'map') {
      if (f.V.kind === 'message') addMessage(f.V.T);
      else if (f.V.kind === 'enum') addEnum(f.V.T);
    }
  }
}

const exported = new Map();
const require = createRequire(pathToFileURL(resolve(root) + '/'));
for (const mod of modules) {
  const path = resolve(root, mod);
  let exp;
  try {
    exp = require(path);
  } catch (err) {
    if (err.code !== 'ERR_REQUIRE_ESM') throw err;
    exp = await import(pathToFileURL(path).href);
  }
  for (const v of Object.values(exp)) {
    if (isMessageType(v)) {
      if (select) exported.set(v.typeName, v);
      else addMessage(v);
    } else if (v && typeof v === 'object') {
      // A generated enum object carries its descriptor under a private symbol.
      for (const sym of Object.getOwnPropertySymbols(v)) {
        const d = v[sym];
        if (!select && d && typeof d.typeName === 'string' && Array.isArray(d.values)) addEnum(d);
      }
    }
  }
}
if (select) {
  for (const r of select.roots) {
    if (!exported.has(r)) throw new Error('root type not found: ' + r);
    addMessage(exported.get(r));
  }
  for (const [t, names] of arms) {
    for (const n of names) {
      if (!usedArms.has(`${t}.${n}`)) throw new Error(`selected member not found: ${t}.${n}`);
    }
  }
}

// The package is the leading run of lower-case segments; an upper-case segment is a type.
function packageOf(name) {
  const seg = name.split('.');
  let i = 0;
  while (i < seg.length - 1 && /^[a-z_]/.test(seg[i])) i++;
  return seg.slice(0, i).join('.');
}
// Well-known types come from protobuf's own files; everything else shares one package.
const WELL_KNOWN = {
  'google.protobuf.Timestamp': 'google/protobuf/timestamp.proto',
  'google.protobuf.Duration': 'google/protobuf/duration.proto',
  'google.protobuf.Empty': 'google/protobuf/empty.proto',
  'google.protobuf.Struct': 'google/protobuf/struct.proto',
  'google.protobuf.Value': 'google/protobuf/struct.proto',
  'google.protobuf.ListValue': 'google/protobuf/struct.proto',
  'google.protobuf.NullValue': 'google/protobuf/struct.proto',
  'google.protobuf.Any': 'google/protobuf/any.proto',
};
const imports = new Set();
for (const map of [messages, enums]) {
  for (const name of [...map.keys()]) {
    if (name.startsWith('google.protobuf.')) {
      if (!WELL_KNOWN[name]) throw new Error('unsupported well-known type ' + name);
      imports.add(WELL_KNOWN[name]);
      map.delete(name);
    }
  }
}
const packages = new Set([...messages.keys(), ...enums.keys()].map(packageOf));
if (packages.size !== 1) throw new Error('types of several packages: ' + [...packages].join(', '));
const pkg = [...packages][0];

// A type may be nested in a message that only serves as a namespace and is reached by no field.
const containers = new Set();
for (const name of [...messages.keys(), ...enums.keys()]) {
  const seg = name.slice(pkg.length + 1).split('.');
  for (let i = 1; i < seg.length; i++) {
    const p = `${pkg}.${seg.slice(0, i).join('.')}`;
    if (!messages.has(p)) containers.add(p);
  }
}
for (const c of containers) {
  messages.set(c, { typeName: c, fields: { list: () => [] } });
}

function parentOf(name) {
  const i = name.lastIndexOf('.');
  const p = name.slice(0, i);
  return messages.has(p) ? p : null;
}

function shortName(name) {
  return name.slice(name.lastIndexOf('.') + 1);
}

function typeRef(f) {
  if (f.kind === 'scalar') return SCALAR[f.T];
  if (f.kind === 'message' || f.kind === 'enum') return '.' + f.T.typeName;
  throw new Error('unexpected kind ' + f.kind);
}

function fieldLine(f, inOneof) {
  let type;
  if (f.kind === 'map') {
    const v = f.V.kind === 'scalar' ? SCALAR[f.V.T] : '.' + f.V.T.typeName;
    type = `map<${SCALAR[f.K]}, ${v}>`;
  } else {
    type = typeRef(f);
  }
  let label = '';
  if (!inOneof && f.kind !== 'map') {
    if (f.repeated) label = 'repeated ';
    else if (syntax === 'proto2') label = f.req ? 'required ' : 'optional ';
    else if (f.opt) label = 'optional ';
  }
  const opts = [];
  if (syntax === 'proto2' && f.repeated && f.packed) opts.push('packed = true');
  if (syntax === 'proto3' && f.repeated && f.kind === 'scalar' && f.T !== 9 && f.T !== 12 && f.packed === false) opts.push('packed = false');
  if (f.default !== undefined) {
    let d = f.default;
    if (f.kind === 'enum') d = f.T.findNumber(d)?.name ?? d;
    else if (typeof d === 'string') d = JSON.stringify(d);
    else if (typeof d === 'bigint') d = d.toString();
    opts.push(`default = ${d}`);
  }
  return `${label}${type} ${f.name} = ${f.no}${opts.length ? ' [' + opts.join(', ') + ']' : ''};`;
}

function emitEnum(e, indent) {
  const lines = [`${indent}enum ${shortName(e.typeName)} {`];
  const seen = new Set();
  if (e.values.some((v) => seen.size === seen.add(v.no).size)) lines.push(`${indent}  option allow_alias = true;`);
  for (const v of e.values) lines.push(`${indent}  ${v.name} = ${v.no};`);
  lines.push(`${indent}}`);
  return lines;
}

function emitMessage(m, indent) {
  const lines = [`${indent}message ${shortName(m.typeName)} {`];
  const inner = indent + '  ';
  for (const [n, e] of enums) if (parentOf(n) === m.typeName) lines.push(...emitEnum(e, inner));
  for (const [n, c] of messages) if (parentOf(n) === m.typeName) lines.push(...emitMessage(c, inner));
  const oneofs = new Map();
  const fields = keptFields(m);
  for (const f of fields) {
    if (f.oneof && !(syntax === 'proto3' && f.opt)) {
      if (!oneofs.has(f.oneof.name)) {
        oneofs.set(f.oneof.name, []);
        lines.push(`${inner}oneof ${f.oneof.name} {`);
        for (const g of fields) {
          if (g.oneof && g.oneof.name === f.oneof.name) lines.push(`${inner}  ${fieldLine(g, true)}`);
        }
        lines.push(`${inner}}`);
      }
      continue;
    }
    lines.push(inner + fieldLine(f, false));
  }
  lines.push(`${indent}}`);
  return lines;
}

const text = [
  '// Generated at build time from the descriptors of a pinned npm package. Do not edit.',
  `syntax = "${syntax}";`,
  pkg ? `package ${pkg};` : '',
  ...[...imports].sort().map((i) => `import "${i}";`),
  ...fileOptions.map(([k, v]) => `option ${k} = ${v};`),
  '',
];
for (const [n, e] of enums) if (!parentOf(n)) text.push(...emitEnum(e, ''), '');
for (const [n, m] of messages) if (!parentOf(n)) text.push(...emitMessage(m, ''), '');

mkdirSync(dirname(resolve(out)), { recursive: true });
writeFileSync(out, text.join('\n'));
console.log(`${out}: ${messages.size} messages, ${enums.size} enums (${syntax})`);
