// The flash as a strip: rows of bytes left to right, top to bottom, a colour per kind of what
// lies there, the chosen picture's bytes outlined; and where a point of the strip lies.
import type { FlashMap } from './protocol';

export const ROW_HEIGHT = 6;
const ROWS = 48;

// The colours of the kinds, as the window draws them; the page's name for each.
export const KINDS: Record<string, { colour: string; name: string }> = {
  'pictures': { colour: '#3b7dd8', name: 'pictures' },
  'pack table': { colour: '#d62728', name: 'pack table' },
  'pack tables': { colour: '#f09a1a', name: 'pack descriptors, ID and offset tables' },
  'menu data': { colour: '#3aa64b', name: 'menu data' },
  'erased': { colour: '#d4d4d4', name: 'erased' },
  'other': { colour: '#8c8c8c', name: 'other: code and data no known structure claims' },
  'not loaded': { colour: '#d9c7e8', name: 'not loaded' },
};

export interface Strip {
  map: FlashMap;
  starts: number[]; // each region's offset from the base
  perRow: number; // bytes per row
  rows: number;
}

export function strip(map: FlashMap): Strip {
  const base = parseInt(map.base, 16);
  const starts = map.regions.map((r) => parseInt(r.address, 16) - base);
  const perRow = Math.max(1, Math.ceil(map.size / ROWS));
  return { map, starts, perRow, rows: Math.max(1, Math.ceil(map.size / perRow)) };
}

// The region that holds offset, or -1.
export function regionAt(s: Strip, offset: number): number {
  let lo = 0, hi = s.starts.length - 1, found = -1;
  while (lo <= hi) {
    const mid = (lo + hi) >> 1;
    if (s.starts[mid] <= offset) {
      found = mid;
      lo = mid + 1;
    } else {
      hi = mid - 1;
    }
  }
  return found >= 0 && offset < s.starts[found] + s.map.regions[found].bytes ? found : -1;
}

// The offset under a point of the canvas (in CSS pixels), or -1 outside the strip.
export function offsetAt(s: Strip, width: number, x: number, y: number): number {
  if (x < 0 || y < 0 || x >= width) return -1;
  const offset = Math.floor(y / ROW_HEIGHT) * s.perRow + Math.floor(x * s.perRow / width);
  return offset < s.map.size ? offset : -1;
}

// Draws the strip into canvas at its CSS width; picture (start and end offsets) outlined in
// yellow, cursor (a region) framed while the strip has the focus.
export function drawStrip(canvas: HTMLCanvasElement, s: Strip, picture: [number, number] | null,
  cursor: number): void {
  const width = Math.max(1, canvas.clientWidth);
  const height = s.rows * ROW_HEIGHT;
  const ratio = window.devicePixelRatio || 1;
  canvas.style.height = `${height}px`;
  canvas.width = Math.round(width * ratio);
  canvas.height = Math.round(height * ratio);
  const g = canvas.getContext('2d')!;
  g.setTransform(ratio, 0, 0, ratio, 0, 0);
  g.clearRect(0, 0, width, height);
  // A span row by row; one narrower than a pixel still shows as one.
  const spans = (start: number, end: number, draw: (x: number, y: number, w: number) => void) => {
    for (let at = start; at < end;) {
      const row = Math.floor(at / s.perRow);
      const rowEnd = Math.min(end, (row + 1) * s.perRow);
      const x0 = (at - row * s.perRow) * width / s.perRow;
      const x1 = (rowEnd - row * s.perRow) * width / s.perRow;
      draw(x0, row * ROW_HEIGHT, Math.max(1, x1 - x0));
      at = rowEnd;
    }
  };
  s.map.regions.forEach((r, k) => {
    g.fillStyle = KINDS[r.kind]?.colour ?? '#000000';
    spans(s.starts[k], s.starts[k] + r.bytes, (x, y, w) => g.fillRect(x, y, w, ROW_HEIGHT - 1));
  });
  const outline = (start: number, end: number, fill: string | null, stroke: string) => {
    g.strokeStyle = stroke;
    g.lineWidth = 1;
    spans(start, Math.min(end, s.map.size), (x, y, w) => {
      if (fill) {
        g.fillStyle = fill;
        g.fillRect(x, y, w, ROW_HEIGHT - 1);
      }
      g.strokeRect(x + 0.5, y - 0.5, Math.max(1, w - 1), ROW_HEIGHT);
    });
  };
  if (picture && picture[1] > picture[0]) outline(picture[0], picture[1], '#ffdc00', '#000000');
  if (cursor >= 0 && document.activeElement === canvas) {
    outline(s.starts[cursor], s.starts[cursor] + s.map.regions[cursor].bytes, null, '#2f5fd0');
  }
}

// A picture's pixels drawn at a whole-number scale that fits side × side (never below 1×).
export function pictureCanvas(t: { width: number; height: number; rgba?: Uint8Array },
  side: number): HTMLCanvasElement {
  const canvas = document.createElement('canvas');
  canvas.width = t.width;
  canvas.height = t.height;
  const data = new ImageData(new Uint8ClampedArray(t.rgba!.buffer as ArrayBuffer,
    t.rgba!.byteOffset, t.rgba!.byteLength), t.width, t.height);
  canvas.getContext('2d')!.putImageData(data, 0, 0);
  const scale = Math.max(1, Math.floor(side / Math.max(t.width, t.height)));
  canvas.style.width = `${t.width * scale}px`;
  return canvas;
}
