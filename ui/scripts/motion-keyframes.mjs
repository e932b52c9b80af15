// Writes the keyframes of the status page's two moving decorations into
// src/components/StatusPage.css, between the "motion keyframes" markers:
//   node scripts/motion-keyframes.mjs [--check]
//
// Every change on screen costs the web view a full repaint-and-hand-over,
// about the same whatever the size of the change, so a smooth 60-frame
// animation costs as much as a busy page. The curves are therefore sampled
// ten times a second (held with step-end), on one grid shared by the ring and
// the three dots: the dots start 0.2 s and 0.4 s late, both multiples of the
// 0.1 s step, so all four change in the same repaint.
import { readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

export const STEP_S = 0.1;

/** CSS `ease-in-out`: cubic-bezier(0.42, 0, 0.58, 1), solved for x. */
export function easeInOut(x) {
  const p1 = 0.42;
  const p2 = 0.58;
  const bx = (t) => 3 * (1 - t) ** 2 * t * p1 + 3 * (1 - t) * t * t * p2 + t ** 3;
  let lo = 0;
  let hi = 1;
  for (let i = 0; i < 50; i++) {
    const t = (lo + hi) / 2;
    if (bx(t) < x) lo = t;
    else hi = t;
  }
  const t = (lo + hi) / 2;
  // y(t) with the control points' y at 0 and 1.
  return 3 * (1 - t) * t * t + t ** 3;
}

const num = (v, digits) => String(Number(v.toFixed(digits)));

/** One keyframe rule per step of a cycle; `at(t)` gives the declarations for t in [0, 1). */
function sampled(name, cycleS, at) {
  const steps = Math.round(cycleS / STEP_S);
  const lines = [];
  for (let k = 0; k <= steps; k++) {
    const t = (k % steps) / steps;
    lines.push(`  ${num((100 * k) / steps, 3)}% { ${at(t)} }`);
  }
  return `@keyframes ${name} {\n${lines.join('\n')}\n}`;
}

/** The ring breathes: eased out to opacity 0.85 and scale 1.05 at mid-cycle and back. */
export function breathe(t) {
  const p = t <= 0.5 ? easeInOut(t / 0.5) : easeInOut((1 - t) / 0.5);
  return { opacity: 1 - 0.15 * p, scale: 1 + 0.05 * p };
}

/** A dot pulses: opacity 0.3 and scale 0.8 at rest, 1 and 1.2 at 40 %, at rest again from 80 %. */
export function pulse(t) {
  const p = t < 0.4 ? easeInOut(t / 0.4) : t < 0.8 ? easeInOut((0.8 - t) / 0.4) : 0;
  return { opacity: 0.3 + 0.7 * p, scale: 0.8 + 0.4 * p };
}

const decl = ({ opacity, scale }) => `opacity: ${num(opacity, 3)}; transform: scale(${num(scale, 4)});`;

export function keyframesCss() {
  return [
    sampled('breathe', 2.4, (t) => decl(breathe(t))),
    sampled('pulse', 1.4, (t) => decl(pulse(t))),
  ].join('\n');
}

const BEGIN = '/* motion keyframes: begin (written by scripts/motion-keyframes.mjs) */';
const END = '/* motion keyframes: end */';

export function withKeyframes(css) {
  const a = css.indexOf(BEGIN);
  const b = css.indexOf(END);
  if (a < 0 || b < a) throw new Error('StatusPage.css has no motion keyframes markers');
  return `${css.slice(0, a + BEGIN.length)}\n${keyframesCss()}\n${css.slice(b)}`;
}

if (process.argv[1] === fileURLToPath(import.meta.url)) {
  const file = path.join(path.dirname(fileURLToPath(import.meta.url)), '..', 'src', 'components', 'StatusPage.css');
  const css = readFileSync(file, 'utf8');
  const next = withKeyframes(css);
  if (process.argv.includes('--check')) {
    if (next !== css) {
      console.error('src/components/StatusPage.css: motion keyframes are out of date; run node scripts/motion-keyframes.mjs');
      process.exit(1);
    }
  } else if (next !== css) {
    writeFileSync(file, next);
  }
}
