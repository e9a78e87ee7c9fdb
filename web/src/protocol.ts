// Requests from the page to the core's worker, and its replies.
export interface FileEntry {
  path: string;
  bytes: Uint8Array;
}

// What the user chose after a refusal: fewer colours (the best that fits, at any quality), a
// colour count, a move into erased space, a palette picture above the decoder's pixel counter,
// 24-bit colour, dithering to black and white.
export interface ReplaceChoices {
  fit?: boolean;
  colours?: number;
  free?: boolean;
  large?: boolean;
  trueColour?: boolean;
  dither?: boolean;
}

export type Request = { id: number } & (
  | { type: 'open'; file: Blob; name: string }
  | { type: 'list'; pack: number }
  | { type: 'show'; pack: number; address: string }
  | { type: 'thumbnails'; pack: number; addresses: string[]; side: number }
  | { type: 'export'; pack?: number }
  | { type: 'replace'; pack: number; picture: string; png: Uint8Array } & ReplaceChoices
  | { type: 'import'; files: FileEntry[] }
  | { type: 'commit-import' }
  | { type: 'discard-import' }
  | { type: 'image' }
  | { type: 'menu'; langpack: Uint8Array }
  | { type: 'vkp'; text: string }
  | { type: 'compare'; file: Blob; name: string }
  | { type: 'compare-picture'; index: number; side: 0 | 1 }
  | { type: 'close-compare' }
  | { type: 'map' }
  | { type: 'patch'; text: Uint8Array; name: string; revert: boolean }
  | { type: 'commit-patch' }
  | { type: 'discard-patch' }
  | { type: 'step'; patch: Uint8Array; revert: boolean }
  | { type: 'merged-patch'; patches: Uint8Array[] }
);

// Work in hand: done of total pictures, in pack `pack` (0 to 22) when the work spans packs.
export interface Progress {
  done: number;
  total: number;
  pack?: number;
  label?: string; // the part in hand, as the core names it (a pack's folder)
}

export type Reply =
  | { id: number; ok: true; result: any } // eslint-disable-line @typescript-eslint/no-explicit-any
  | { id: number; ok: false; error: string }
  | { id: number; progress: Progress };

export interface Pack {
  index: number;
  name: string;
  rows?: string[][]; // once listed
  error?: string; // why the pack cannot be listed
}

export interface Loaded {
  info: { base: string; pit: string; pack_count: string; firmware_name: string; tabs: string[] };
  packs: Pack[];
  // Set when the file is larger than an image whose pictures can be changed: it was opened for
  // viewing and export, and says why.
  viewOnly?: string;
  // Set when the file ends before some of its pictures: where, and how many lie beyond.
  cutShort?: string;
}

export interface Thumbnail {
  width: number;
  height: number;
  rgba?: Uint8Array;
  reason?: string;
}

export interface MenuNode {
  name: string;
  record?: string;
  details?: string[];
  children: MenuNode[];
}

// One side of a picture that differs between two images.
export interface PictureSide {
  index: number; // in its pack's list
  address: string;
  bytes: number;
  width: number;
  height: number;
  kind: 'mono' | 'true-colour' | 'rle' | 'packed';
}

// What differs between the open image (a, before) and another one (b, after): pictures by
// pack and ID, and the byte ranges outside every picture, by the structure they lie in.
export interface Comparison {
  equal: boolean;
  same_base: boolean;
  same_table: boolean;
  size_a: number;
  size_b: number;
  other_bytes: number;
  packs_only_in_a: string[];
  packs_only_in_b: string[];
  pictures: {
    pack: number;
    pack_name: string;
    id: string;
    occurrence: number; // among the pictures of its pack with this ID, from 0
    change: 'changed' | 'added' | 'gone';
    pixels: number;
    bytes_changed: boolean;
    moved: boolean;
    before: PictureSide | null;
    after: PictureSide | null;
  }[];
  other: { address: string; last: string; bytes: number; where: string }[];
}

// A patch checked against the open image: its lines, and the first of those whose bytes in the
// image are not the ones it expects.
export interface PatchCheck {
  lines: number;
  bytes: number;
  mismatch_count: number;
  written_already: number; // lines that find what they would write
  mismatches: { line: number; address: string; expected: string; found: string }[];
}

// The layout of the open image, as the command line's map tells it.
export interface FlashMap {
  base: string;
  size: number;
  loaded: number;
  regions: { address: string; bytes: number; kind: string; pack?: number; pictures?: number;
    what?: string }[];
  totals: Record<string, number>;
  largest_erased: { address: string; bytes: number }[];
}
