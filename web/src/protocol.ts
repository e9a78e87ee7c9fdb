// Requests from the page to the core's worker, and its replies.
export interface FileEntry {
  path: string;
  bytes: Uint8Array;
}

export type Request = { id: number } & (
  | { type: 'open'; bytes: Uint8Array; name: string }
  | { type: 'show'; pack: number; address: string }
  | { type: 'export'; pack?: number }
  | { type: 'replace'; pack: number; picture: string; png: Uint8Array; colours?: number; fit?: boolean;
      free?: boolean }
  | { type: 'import'; files: FileEntry[]; free?: boolean; fit?: boolean }
  | { type: 'image' }
  | { type: 'menu'; langpack: Uint8Array }
  | { type: 'vkp'; text: string }
);

export type Reply =
  | { id: number; ok: true; result: any } // eslint-disable-line @typescript-eslint/no-explicit-any
  | { id: number; ok: false; error: string };

export interface Pack {
  index: number;
  name: string;
  rows: string[][];
}

export interface Loaded {
  info: { base: string; pit: string; pack_count: string; firmware_name: string; tabs: string[] };
  packs: Pack[];
}
