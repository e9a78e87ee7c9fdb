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
