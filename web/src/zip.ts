// ZIP archives: written with every file stored as it is (PNG files are compressed already), read
// with stored and deflated members (a ZIP made by a desktop archiver).
import type { FileEntry } from './protocol';
import { count } from './wording';

const CRC_TABLE = (() => {
  const t = new Uint32Array(256);
  for (let n = 0; n < 256; n++) {
    let c = n;
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    t[n] = c >>> 0;
  }
  return t;
})();

export function crc32(bytes: Uint8Array): number {
  let c = 0xffffffff;
  for (let i = 0; i < bytes.length; i++) c = CRC_TABLE[(c ^ bytes[i]) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}

// A time as ZIP entries date their files: the local date and time of MS-DOS, to two seconds,
// from 1980 to 2107.
export function dosDateTime(when: Date): { date: number; time: number } {
  const year = Math.min(2107, Math.max(1980, when.getFullYear()));
  if (year !== when.getFullYear()) {
    return year === 1980 ? { date: (1 << 5) | 1, time: 0 }
      : { date: (127 << 9) | (12 << 5) | 31, time: (23 << 11) | (59 << 5) | 29 };
  }
  return {
    date: ((year - 1980) << 9) | ((when.getMonth() + 1) << 5) | when.getDate(),
    time: (when.getHours() << 11) | (when.getMinutes() << 5) | (when.getSeconds() >> 1),
  };
}

// Every entry is dated `when`, the time of the export by default.
export function writeZip(files: FileEntry[], when = new Date()): Blob {
  const { date, time } = dosDateTime(when);
  const encoder = new TextEncoder();
  const parts: Uint8Array[] = [];
  const central: Uint8Array[] = [];
  let offset = 0;
  for (const f of files) {
    const name = encoder.encode(f.path);
    const crc = crc32(f.bytes);
    const local = new DataView(new ArrayBuffer(30));
    local.setUint32(0, 0x04034b50, true);
    local.setUint16(4, 20, true);
    local.setUint16(6, 0x0800, true); // names in UTF-8
    local.setUint16(10, time, true);
    local.setUint16(12, date, true);
    local.setUint32(14, crc, true);
    local.setUint32(18, f.bytes.length, true);
    local.setUint32(22, f.bytes.length, true);
    local.setUint16(26, name.length, true);
    parts.push(new Uint8Array(local.buffer), name, f.bytes);
    const entry = new DataView(new ArrayBuffer(46));
    entry.setUint32(0, 0x02014b50, true);
    entry.setUint16(4, 20, true);
    entry.setUint16(6, 20, true);
    entry.setUint16(8, 0x0800, true);
    entry.setUint16(12, time, true);
    entry.setUint16(14, date, true);
    entry.setUint32(16, crc, true);
    entry.setUint32(20, f.bytes.length, true);
    entry.setUint32(24, f.bytes.length, true);
    entry.setUint16(28, name.length, true);
    entry.setUint32(42, offset, true);
    central.push(new Uint8Array(entry.buffer), name);
    offset += 30 + name.length + f.bytes.length;
  }
  const size = central.reduce((n, p) => n + p.length, 0);
  if (offset + size > 0xffffffff) throw new Error('The files are too large for one ZIP archive');
  // More entries than the end record counts in 16 bits: the ZIP64 end record holds the count,
  // found through its locator, and the classic record says so with 0xFFFF.
  const tail: Uint8Array[] = [];
  const many = files.length > 0xfffe;
  if (many) {
    const end64 = new DataView(new ArrayBuffer(56));
    end64.setUint32(0, 0x06064b50, true);
    end64.setBigUint64(4, 44n, true);
    end64.setUint16(12, 45, true);
    end64.setUint16(14, 45, true);
    end64.setBigUint64(24, BigInt(files.length), true);
    end64.setBigUint64(32, BigInt(files.length), true);
    end64.setBigUint64(40, BigInt(size), true);
    end64.setBigUint64(48, BigInt(offset), true);
    const locator = new DataView(new ArrayBuffer(20));
    locator.setUint32(0, 0x07064b50, true);
    locator.setBigUint64(8, BigInt(offset + size), true);
    locator.setUint32(16, 1, true);
    tail.push(new Uint8Array(end64.buffer), new Uint8Array(locator.buffer));
  }
  const end = new DataView(new ArrayBuffer(22));
  end.setUint32(0, 0x06054b50, true);
  end.setUint16(8, many ? 0xffff : files.length, true);
  end.setUint16(10, many ? 0xffff : files.length, true);
  end.setUint32(12, size, true);
  end.setUint32(16, offset, true);
  tail.push(new Uint8Array(end.buffer));
  return new Blob([...parts, ...central, ...tail] as BlobPart[], { type: 'application/zip' });
}

// Inflates a member, stopping with tooLarge() as soon as it unpacks to more than limit bytes.
async function inflate(bytes: Uint8Array, limit: number, tooLarge: () => Error):
    Promise<Uint8Array> {
  const reader = new Blob([bytes as BlobPart]).stream()
    .pipeThrough(new DecompressionStream('deflate-raw')).getReader();
  const chunks: Uint8Array[] = [];
  let length = 0;
  for (;;) {
    const { done, value } = await reader.read();
    if (done) break;
    length += value.length;
    if (length > limit) {
      void reader.cancel();
      throw tooLarge();
    }
    chunks.push(value);
  }
  const out = new Uint8Array(length);
  let at = 0;
  for (const c of chunks) {
    out.set(c, at);
    at += c.length;
  }
  return out;
}

// What reading an archive may unpack: each member, and all of them together.
export interface ZipLimits {
  file: number;
  total: number;
  // Which members are read; the others are left packed and out of the result.
  wanted: (path: string) => boolean;
}

// The files of a ZIP archive (folders left out), found through its central directory.
export async function readZip(data: Uint8Array, limits: ZipLimits = {
  file: Infinity, total: Infinity, wanted: () => true,
}): Promise<FileEntry[]> {
  const view = new DataView(data.buffer, data.byteOffset, data.byteLength);
  let end = -1;
  for (let i = data.length - 22; i >= Math.max(0, data.length - 22 - 65535); i--) {
    if (view.getUint32(i, true) === 0x06054b50) {
      end = i;
      break;
    }
  }
  if (end < 0) throw new Error('Not a ZIP archive');
  let entries = view.getUint16(end + 10, true);
  let at = view.getUint32(end + 16, true);
  // A ZIP64 archive keeps the count and the directory's place in its own end record.
  if ((entries === 0xffff || at === 0xffffffff) && end >= 20 &&
      view.getUint32(end - 20, true) === 0x07064b50) {
    const end64 = Number(view.getBigUint64(end - 12, true));
    if (end64 + 56 > data.length || view.getUint32(end64, true) !== 0x06064b50) {
      throw new Error('Damaged ZIP archive');
    }
    entries = Number(view.getBigUint64(end64 + 32, true));
    at = Number(view.getBigUint64(end64 + 48, true));
  }
  const decoder = new TextDecoder();
  const files: FileEntry[] = [];
  let unpacked = 0;
  for (let n = 0; n < entries; n++) {
    if (at + 46 > data.length || view.getUint32(at, true) !== 0x02014b50) {
      throw new Error('Damaged ZIP archive');
    }
    const method = view.getUint16(at + 10, true);
    const packed = view.getUint32(at + 20, true);
    const nameLength = view.getUint16(at + 28, true);
    const extra = view.getUint16(at + 30, true);
    const comment = view.getUint16(at + 32, true);
    const local = view.getUint32(at + 42, true);
    const path = decoder.decode(data.subarray(at + 46, at + 46 + nameLength));
    at += 46 + nameLength + extra + comment;
    if (path.endsWith('/') || !limits.wanted(path)) continue;
    if (local + 30 > data.length) throw new Error('Damaged ZIP archive');
    const start = local + 30 + view.getUint16(local + 26, true) + view.getUint16(local + 28, true);
    const body = data.subarray(start, start + packed);
    if (body.length !== packed) throw new Error('Damaged ZIP archive');
    const room = Math.min(limits.file, limits.total - unpacked);
    const tooLarge = () => new Error(room < limits.file
      ? `The archive's files unpack to more than ${count(limits.total)} bytes`
      : `${path} unpacks to more than ${count(limits.file)} bytes`);
    let bytes: Uint8Array;
    if (method === 0) {
      if (packed > room) throw tooLarge();
      bytes = body.slice();
    } else if (method === 8) {
      bytes = await inflate(body, room, tooLarge);
    } else {
      throw new Error(`${path}: compression method ${method} is not supported`);
    }
    unpacked += bytes.length;
    files.push({ path, bytes });
  }
  return files;
}
