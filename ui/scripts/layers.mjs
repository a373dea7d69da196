// Folder graph of src/lib, held against the declared layer order.
// A folder may import a folder of its own layer or of one below, never one above, and the
// folders never import each other in a loop. From outside, a folder is reached only through its
// index.ts. Run with a source root to check another tree (the tests point it at fixtures).
import { readFileSync, readdirSync, statSync, existsSync } from 'node:fs';
import { join, dirname, resolve, relative, sep } from 'node:path';
import { fileURLToPath } from 'node:url';
import ts from 'typescript';

// Lowest first. A folder may use the folders of its own layer (without a loop) and of those below.
export const LAYERS = [
  // the way to the core process
  ['bridge'],
  // types, typed commands and helpers on them
  ['core', 'json', 'requestText'],
  // the look: primitives, themes, passing notices
  ['ui', 'theme', 'notices'],
  // what the window knows: each folder a store with the views that only show it
  [
    'settings',
    'network',
    'auth',
    'cookies',
    'history',
    'tabs',
    'workspace',
    'providers',
    'run',
    'pipeline',
    'import',
    'curlImport',
    'about',
  ],
  // the screens that put the stores together, and the keys and palette that reach all of them
  ['form', 'editor', 'docs', 'layout', 'palette', 'shortcuts'],
];

const SOURCE = /\.(ts|svelte)$/;
const SCRIPT = /<script\b[^>]*>([\s\S]*?)<\/script>/g;

function walk(dir) {
  const out = [];
  for (const name of readdirSync(dir)) {
    const path = join(dir, name);
    if (statSync(path).isDirectory()) out.push(...walk(path));
    else if (SOURCE.test(name)) out.push(path);
  }
  return out;
}

function specifiers(path) {
  const text = readFileSync(path, 'utf8');
  const code = path.endsWith('.svelte') ? [...text.matchAll(SCRIPT)].map((m) => m[1]).join('\n') : text;
  const found = ts.preProcessFile(code, true, true).importedFiles.map((f) => f.fileName);
  // A worker is started from its own file; the starter depends on it as on an import.
  for (const m of code.matchAll(/new URL\(\s*['"]([^'"]+)['"]\s*,\s*import\.meta\.url\s*\)/g)) found.push(m[1]);
  return found;
}

// The file a specifier names, or null when it leaves src (a package, a node builtin).
function target(src, from, spec) {
  let base;
  if (spec.startsWith('$lib/')) base = join(src, 'lib', spec.slice(5));
  else if (spec.startsWith('.')) base = resolve(dirname(from), spec);
  else return null;
  base = base.replace(/\?.*$/, '');
  for (const candidate of [base, `${base}.ts`, `${base}.svelte`, join(base, 'index.ts')]) {
    if (existsSync(candidate) && statSync(candidate).isFile()) return candidate;
  }
  return base;
}

// Folder of src/lib a file sits in ('' for files outside src/lib).
function folderOf(lib, path) {
  const rel = relative(lib, path);
  if (rel.startsWith('..')) return '';
  const parts = rel.split(sep);
  return parts.length > 1 ? parts[0] : '';
}

export function graph(src) {
  const lib = join(src, 'lib');
  const edges = new Map(); // "a>b" -> [file: spec]
  const faces = []; // imports that reach past a folder's index.ts
  for (const file of walk(src)) {
    const from = folderOf(lib, file);
    const test = /\.test\.ts$/.test(file);
    for (const spec of specifiers(file)) {
      const to = target(src, file, spec);
      if (!to) continue;
      const into = folderOf(lib, to);
      if (!into || into === from) continue;
      if (existsSync(join(lib, into, 'index.ts')) && relative(join(lib, into), to) !== 'index.ts')
        faces.push({ file: relative(src, file), spec, into });
      if (!from || test) continue;
      const key = `${from}>${into}`;
      if (!edges.has(key)) edges.set(key, []);
      edges.get(key).push(`${relative(src, file)}: ${spec}`);
    }
  }
  return { edges, faces };
}

// Strongly connected groups of two folders or more (Tarjan).
export function cycles(edges) {
  const next = new Map();
  for (const key of edges.keys()) {
    const [a, b] = key.split('>');
    if (!next.has(a)) next.set(a, []);
    if (!next.has(b)) next.set(b, []);
    next.get(a).push(b);
  }
  let index = 0;
  const seen = new Map();
  const low = new Map();
  const stack = [];
  const on = new Set();
  const groups = [];
  const visit = (v) => {
    seen.set(v, index);
    low.set(v, index++);
    stack.push(v);
    on.add(v);
    for (const w of next.get(v)) {
      if (!seen.has(w)) {
        visit(w);
        low.set(v, Math.min(low.get(v), low.get(w)));
      } else if (on.has(w)) low.set(v, Math.min(low.get(v), seen.get(w)));
    }
    if (low.get(v) === seen.get(v)) {
      const group = [];
      let w;
      do {
        w = stack.pop();
        on.delete(w);
        group.push(w);
      } while (w !== v);
      if (group.length > 1) groups.push(group.sort());
    }
  };
  for (const v of [...next.keys()].sort()) if (!seen.has(v)) visit(v);
  return groups;
}

export function check(src, layers = LAYERS) {
  const { edges, faces } = graph(src);
  const problems = [];
  const level = new Map();
  layers.forEach((folders, i) => folders.forEach((f) => level.set(f, i)));
  const folders = new Set([...edges.keys()].flatMap((k) => k.split('>')));
  for (const f of readdirSync(join(src, 'lib'))) if (statSync(join(src, 'lib', f)).isDirectory()) folders.add(f);
  for (const f of [...folders].sort()) if (!level.has(f)) problems.push(`${f}/ is in no layer`);
  for (const group of cycles(edges)) {
    const ties = [...edges.entries()].filter(([k]) => k.split('>').every((f) => group.includes(f)));
    problems.push(
      `folders import each other in a loop: ${group.join(', ')}\n${ties.map(([k, v]) => `    ${k.replace('>', ' -> ')}: ${v[0]}`).join('\n')}`,
    );
  }
  for (const [key, uses] of [...edges.entries()].sort()) {
    const [a, b] = key.split('>');
    if (level.has(a) && level.has(b) && level.get(a) < level.get(b))
      problems.push(`${a}/ imports ${b}/, a layer above it: ${uses[0]}`);
  }
  for (const f of faces) problems.push(`${f.file} imports '${f.spec}' past ${f.into}/index.ts`);
  return problems;
}

if (process.argv[1] && resolve(process.argv[1]) === fileURLToPath(import.meta.url)) {
  const src = resolve(process.argv[2] ?? join(dirname(fileURLToPath(import.meta.url)), '..', 'src'));
  if (process.argv.includes('--graph')) {
    const { edges } = graph(src);
    for (const [k, v] of [...edges.entries()].sort()) console.log(`${k.replace('>', ' -> ')}  (${v.length})`);
    for (const g of cycles(edges)) console.log(`loop: ${g.join(' ')}`);
    process.exit(0);
  }
  const problems = check(src);
  for (const p of problems) console.error(p);
  process.exit(problems.length ? 1 : 0);
}
