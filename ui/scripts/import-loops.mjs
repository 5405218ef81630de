// Fails when the modules under src/ import one another in a loop, type-only imports
// included: each unit must read on its own, with its dependencies running one way.
// Usage: node scripts/import-loops.mjs [folder]   (default: src beside this script)
import { existsSync, readdirSync, readFileSync, statSync } from 'node:fs';
import { dirname, join, relative, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import ts from 'typescript';

const root = resolve(process.argv[2] ?? join(dirname(fileURLToPath(import.meta.url)), '..', 'src'));

function sources(dir) {
  return readdirSync(dir).flatMap((name) => {
    const path = join(dir, name);
    if (statSync(path).isDirectory()) return sources(path);
    return /\.(ts|vue)$/.test(name) && !name.endsWith('.d.ts') ? [path] : [];
  });
}

// A .vue file's imports are in its <script> blocks.
function code(path) {
  const text = readFileSync(path, 'utf8');
  if (!path.endsWith('.vue')) return text;
  return [...text.matchAll(/<script\b[^>]*>([\s\S]*?)<\/script>/g)].map((m) => m[1]).join('\n');
}

// Resolves a relative specifier as the bundler does; packages are outside the graph.
function target(from, specifier) {
  if (!specifier.startsWith('.')) return null;
  const base = resolve(dirname(from), specifier);
  for (const candidate of [base, `${base}.ts`, join(base, 'index.ts')]) {
    if (existsSync(candidate) && statSync(candidate).isFile()) return candidate;
  }
  return null;
}

const files = sources(root);
const graph = new Map(
  files.map((file) => {
    const { importedFiles } = ts.preProcessFile(code(file), true, true);
    const deps = importedFiles.map((f) => target(file, f.fileName)).filter((t) => t && /\.(ts|vue)$/.test(t));
    return [file, [...new Set(deps)]];
  }),
);

// Depth-first search; a module met again while still on the path closes a loop.
const state = new Map();
const path = [];
const loops = [];
function visit(file) {
  state.set(file, 'open');
  path.push(file);
  for (const dep of graph.get(file) ?? []) {
    if (state.get(dep) === 'open') loops.push([...path.slice(path.indexOf(dep)), dep]);
    else if (!state.has(dep)) visit(dep);
  }
  path.pop();
  state.set(file, 'done');
}
for (const file of files) if (!state.has(file)) visit(file);

if (loops.length > 0) {
  for (const loop of loops) console.error('import loop: ' + loop.map((f) => relative(root, f)).join(' -> '));
  process.exit(1);
}
console.log(`no import loops among ${files.length} modules under ${relative(process.cwd(), root) || '.'}`);
