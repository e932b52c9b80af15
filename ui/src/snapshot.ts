// Kept in its own file so that the bundler puts the capture library into a
// chunk of its own, fetched (from the embedded files) on the first share.
import { snapdom } from '@zumer/snapdom';

export async function renderPng(el: HTMLElement, background: string): Promise<Blob> {
  const capture = await snapdom(el, {
    scale: 2,
    dpr: 1,
    backgroundColor: background,
    embedFonts: false,
    placeholders: false,
  });
  return capture.toBlob({ format: 'png' });
}
