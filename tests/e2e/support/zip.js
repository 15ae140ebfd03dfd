import { gzipSync } from "node:zlib";

const u16 = (number) => Buffer.from(Uint16Array.of(number).buffer);
const u32 = (number) => Buffer.from(Uint32Array.of(number).buffer);

/**
 * A zip archive of { name: content }, or of [name, content] pairs that may repeat a name, with names exactly as
 * given. In place of a content, { content, mode, size } sets the member's Unix mode, or lies about its size.
 */
export function zip(files) {
  const [members, directory] = [[], []];
  let offset = 0;
  for (const [text, file] of Array.isArray(files) ? files : Object.entries(files)) {
    const { content = file, mode = 0o100644, size = Buffer.byteLength(content) } = file;
    // A gzip stream is a 10-byte header, the deflated bytes, their checksum and their length.
    const gzip = gzipSync(content, { level: 1 });
    const [name, packed, checksum] = [Buffer.from(text), gzip.subarray(10, -8), gzip.subarray(-8, -4)];
    const header = [u16(20), u16(0), u16(8), u32(0), checksum, u32(packed.length), u32(size), u16(name.length), u16(0)];
    members.push(Buffer.concat([u32(0x04034b50), ...header, name, packed]));
    directory.push(u32(0x02014b50), u16(0x0314), ...header, Buffer.alloc(6), u32(mode << 16), u32(offset), name);
    offset += members.at(-1).length;
  }
  const [listing, count] = [Buffer.concat(directory), u16(members.length)];
  const end = [u32(0x06054b50), u32(0), count, count, u32(listing.length), u32(offset), u16(0)];
  return Buffer.concat([...members, listing, ...end]);
}
