// How the share picture is laid out around the captured area. Kept apart from
// the capture library (snapshot.ts) so that it can be tested on its own.

/** Picture pixels per CSS pixel: twice the screen at the usual scale of 1, and
 *  the screen's own sharpness at a scale of 2, without growing past what a chat
 *  program shows well. */
export const PICTURE_SCALE = 2;
/** Page background around the area, in CSS pixels, so no text touches an edge. */
export const PICTURE_MARGIN = 12;

export interface PictureSize {
  width: number;
  height: number;
  /** Where the area starts inside the picture, in picture pixels. */
  inset: number;
}

export function pictureSize(areaWidth: number, areaHeight: number, scale = PICTURE_SCALE): PictureSize {
  const inset = Math.round(PICTURE_MARGIN * scale);
  return {
    width: Math.ceil(areaWidth * scale) + 2 * inset,
    height: Math.ceil(areaHeight * scale) + 2 * inset,
    inset,
  };
}

const XHTML = 'http://www.w3.org/1999/xhtml';

/**
 * The captured SVG (the area's HTML inside a foreignObject) laid out `scale`
 * times larger. A web view draws an SVG picture at its own size and scales
 * the bitmap afterwards, so a picture of the CSS size drawn into a larger
 * canvas comes out soft; and WebKit ignores an SVG transform or viewBox
 * scaling for the positioned boxes inside a foreignObject. CSS zoom instead
 * lays the HTML out at the final size: text and thin lines are drawn there.
 * Nothing when it is not an SVG root with a size.
 */
export function enlargeSvg(svg: string, scale: number): string | null {
  const doc = new DOMParser().parseFromString(svg, 'image/svg+xml');
  const root = doc.documentElement;
  if (root.localName !== 'svg' || doc.getElementsByTagName('parsererror').length > 0) return null;
  const width = num(root.getAttribute('width'));
  const height = num(root.getAttribute('height'));
  if (!(width > 0 && height > 0)) return null;
  const box = (root.getAttribute('viewBox') ?? `0 0 ${width} ${height}`).trim().split(/[\s,]+/).map(num);
  if (box.length !== 4 || !box.every(Number.isFinite)) return null;
  root.setAttribute('width', String(width * scale));
  root.setAttribute('height', String(height * scale));
  root.setAttribute('viewBox', box.map((v) => v * scale).join(' '));
  for (const fo of Array.from(root.children).filter((c) => c.localName === 'foreignObject')) {
    for (const name of ['x', 'y', 'width', 'height']) {
      const v = num(fo.getAttribute(name));
      if (Number.isFinite(v)) fo.setAttribute(name, String(v * scale));
    }
    const zoomed = doc.createElementNS(XHTML, 'div');
    zoomed.setAttribute('style', `zoom:${scale}`);
    while (fo.firstChild) zoomed.appendChild(fo.firstChild);
    fo.appendChild(zoomed);
  }
  return new XMLSerializer().serializeToString(doc);
}

const num = (v: string | null | undefined): number => (v == null || v.trim() === '' ? Number.NaN : Number(v));

/** The text of an SVG data URL (percent-encoded or Base64). */
export function svgFromDataUrl(url: string): string | null {
  const comma = url.indexOf(',');
  if (!url.startsWith('data:image/svg+xml') || comma < 0) return null;
  const head = url.slice(0, comma);
  const body = url.slice(comma + 1);
  try {
    if (/;base64$/i.test(head)) {
      const bytes = Uint8Array.from(atob(body), (c) => c.charCodeAt(0));
      return new TextDecoder().decode(bytes);
    }
    return decodeURIComponent(body);
  } catch {
    return null;
  }
}
