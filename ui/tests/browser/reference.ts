import { existsSync, readFileSync, writeFileSync } from 'node:fs';
import type { Page } from 'playwright-core';

export interface Diff {
  width: number;
  height: number;
  differingShare: number;
}

/**
 * Compares a screenshot with the stored reference inside the browser (canvas
 * pixels), so no image library is needed. A pixel differs when any channel is
 * off by more than 48. With UPDATE_REFERENCE=1 the reference is rewritten.
 */
export async function compareWithReference(page: Page, png: Buffer, refPath: string, copyTo: string): Promise<Diff> {
  writeFileSync(copyTo, png);
  if (process.env.UPDATE_REFERENCE === '1' || !existsSync(refPath)) {
    if (process.env.UPDATE_REFERENCE !== '1') throw new Error(`no reference picture at ${refPath}; run with UPDATE_REFERENCE=1 once`);
    writeFileSync(refPath, png);
  }
  const ref = readFileSync(refPath);
  return page.evaluate(
    async ([a, b]) => {
      const load = async (b64: string) => createImageBitmap(await (await fetch(`data:image/png;base64,${b64}`)).blob());
      const [x, y] = await Promise.all([load(a), load(b)]);
      if (x.width !== y.width || x.height !== y.height) return { width: x.width, height: x.height, differingShare: 1 };
      const pixels = (img: ImageBitmap) => {
        const c = new OffscreenCanvas(img.width, img.height);
        const ctx = c.getContext('2d')!;
        ctx.drawImage(img, 0, 0);
        return ctx.getImageData(0, 0, img.width, img.height).data;
      };
      const p = pixels(x);
      const q = pixels(y);
      let differing = 0;
      for (let i = 0; i < p.length; i += 4) {
        if (Math.abs(p[i]! - q[i]!) > 48 || Math.abs(p[i + 1]! - q[i + 1]!) > 48 || Math.abs(p[i + 2]! - q[i + 2]!) > 48) differing++;
      }
      return { width: x.width, height: x.height, differingShare: differing / (p.length / 4) };
    },
    [png.toString('base64'), ref.toString('base64')] as const,
  );
}
