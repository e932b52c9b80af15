// The page's modules import one way: no circle anywhere, and the wording of
// failures knows nothing of the models that show them.
import { readdirSync, readFileSync } from 'node:fs';
import path from 'node:path';
import { describe, expect, it } from 'vitest';

const src = path.resolve(__dirname, '../../src');

function moduleGraph(): Map<string, string[]> {
  const files = readdirSync(src, { recursive: true, encoding: 'utf8' }).filter((n) => /\.tsx?$/.test(n) && !n.endsWith('.d.ts'));
  const graph = new Map<string, string[]>();
  for (const file of files) {
    const text = readFileSync(path.join(src, file), 'utf8');
    const targets: string[] = [];
    for (const m of text.matchAll(/^(?:import|export)\b[^;]*?from\s+'(\.{1,2}\/[^']+)'/gms)) {
      const base = path.relative(src, path.resolve(path.dirname(path.join(src, file)), m[1]!));
      const found = [`${base}.ts`, `${base}.tsx`, `${base}/index.ts`].find((c) => files.includes(c));
      if (found) targets.push(found);
    }
    graph.set(file, targets);
  }
  return graph;
}

function reachable(graph: Map<string, string[]>, from: string): Set<string> {
  const seen = new Set<string>();
  const walk = (f: string) => {
    for (const t of graph.get(f) ?? []) if (!seen.has(t)) (seen.add(t), walk(t));
  };
  walk(from);
  return seen;
}

describe('the page modules', () => {
  const graph = moduleGraph();

  it('are read whole (the graph is not empty)', () => {
    expect(graph.get('components/App.tsx')?.length).toBeGreaterThan(3);
  });

  it('import each other without a circle', () => {
    const circles = [...graph.keys()].filter((f) => reachable(graph, f).has(f));
    expect(circles).toEqual([]);
  });

  it('word failures without the models, and the models reach the wording one way', () => {
    const fromErrors = [...reachable(graph, 'errors.ts')];
    expect(fromErrors.filter((f) => f.startsWith('models/') || f.startsWith('components/'))).toEqual([]);
    expect(reachable(graph, 'models/controller.ts').has('errors.ts')).toBe(true);
  });

  it('name failure kinds with no other module, as the demo bundles that file alone', () => {
    expect(graph.get('failure.ts')).toEqual([]);
  });
});
