// Kept in its own file so that the bundler puts the capture library into a
// chunk of its own, fetched (from the embedded files) on the first share.
import { snapdom } from '@zumer/snapdom';
import { enlargeSvg, PICTURE_SCALE, pictureSize, svgFromDataUrl } from './picture';

export async function renderPng(el: HTMLElement, background: string): Promise<Blob> {
  // The area as SVG (its HTML in a foreignObject), then drawn by ourselves at
  // the final size: see enlargeSvg.
  const capture = await snapdom(el, { embedFonts: false, placeholders: false });
  const text = svgFromDataUrl(capture.url);
  const svg = text === null ? null : enlargeSvg(text, PICTURE_SCALE);
  if (svg === null) throw new Error('the capture is not an SVG picture');
  const picture = await loadImage(`data:image/svg+xml;charset=utf-8,${encodeURIComponent(svg)}`);

  const box = el.getBoundingClientRect();
  const size = pictureSize(box.width, box.height);
  const canvas = document.createElement('canvas');
  canvas.width = size.width;
  canvas.height = size.height;
  const ctx = canvas.getContext('2d');
  if (!ctx) throw new Error('no 2D canvas');
  ctx.fillStyle = background;
  ctx.fillRect(0, 0, size.width, size.height);
  ctx.drawImage(picture, size.inset, size.inset);
  return new Promise((resolve, reject) =>
    canvas.toBlob((png) => (png ? resolve(png) : reject(new Error('PNG encoding failed'))), 'image/png'),
  );
}

function loadImage(src: string): Promise<HTMLImageElement> {
  return new Promise((resolve, reject) => {
    const img = new Image();
    img.decoding = 'sync';
    img.onload = () => resolve(img);
    img.onerror = () => reject(new Error('the captured picture could not be drawn'));
    img.src = src;
  });
}
