import { execFileSync } from "node:child_process";
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { constants, deflateRawSync } from "node:zlib";
import { PNG } from "pngjs";
import pngCrc from "pngjs/lib/crc.js";
import { temporaryFolder } from "./cleanup.js";

const ffmpeg = (args, input) => execFileSync("ffmpeg", ["-v", "error", "-y", ...args], { input, maxBuffer: 1 << 28 });

/** What one of ffmpeg's test sources shows, as a file of the format that `name` stands for. */
export function render(name, source, ...options) {
  const path = join(temporaryFolder(), name);
  ffmpeg(["-f", "lavfi", "-i", source, ...options, path]);
  return readFileSync(path);
}

/** A "png", "jpeg", "gif" or "webp" picture. */
export const picture = (format, width, height, source = "testsrc") =>
  render(`picture.${format}`, `${source}=size=${width}x${height}`, "-frames:v", "1");

/** A PNG whose pixel at (x, y) is the [red, green, blue, alpha] that `paint` gives. */
export function paintedPng(width, height, paint) {
  const png = new PNG({ width, height });
  for (let i = 0; i < width * height; i++) png.data.set(paint(i % width, Math.floor(i / width)), i * 4);
  return PNG.sync.write(png, { filterType: 0 });
}

const number = (value) => Buffer.from(Uint32Array.of(value).buffer).reverse();
const chunk = (type, ...parts) => {
  const body = Buffer.concat([Buffer.from(type), ...parts]);
  return Buffer.concat([number(body.length - 4), body, number(pngCrc.crc32(body))]);
};

/** A PNG that announces a size in its header and has no pixels at all. */
export const pngHeader = (width, height) =>
  Buffer.concat([
    Buffer.from("\x89PNG\r\n\x1a\n", "latin1"),
    chunk("IHDR", number(width), number(height), Buffer.of(8, 6, 0, 0, 0)),
    chunk("IEND"),
  ]);

/** A small file that is a transparent PNG of any size. An interlaced one has a height that 8 divides. */
export function blankPng(width, height, { interlaced = false, depth = 8 } = {}) {
  const size = (width * height * depth) / 2 + (interlaced ? (height * 15) / 8 : height);
  const block = deflateRawSync(Buffer.alloc(1 << 20), { finishFlush: constants.Z_FULL_FLUSH });
  const zeros = [...Array(Math.floor(size / (1 << 20))).fill(block), deflateRawSync(Buffer.alloc(size % (1 << 20)))];
  return Buffer.concat([
    Buffer.from("\x89PNG\r\n\x1a\n", "latin1"),
    chunk("IHDR", number(width), number(height), Buffer.of(depth, 6, 0, 0, Number(interlaced))),
    chunk("IDAT", Buffer.of(0x78, 1), ...zeros, number((size % 65521) * 65536 + 1)),
    chunk("IEND"),
  ]);
}

export const dataUrl = (type, bytes) => `data:${type};base64,${Buffer.from(bytes).toString("base64")}`;

/** Decodes a JPEG, or its data URL: { size: [width, height], colorAt(x, y) }. Colours are rounded to "f00" and such. */
export function readJpeg(jpeg) {
  const bytes = Buffer.isBuffer(jpeg) ? jpeg : Buffer.from(jpeg.match(/^data:image\/jpeg;base64,(.*)/)[1], "base64");
  const { width, height, data } = PNG.sync.read(ffmpeg(["-f", "mjpeg", "-i", "-", "-f", "apng", "-"], bytes));
  const colorAt = (x, y) =>
    [0, 1, 2].map((channel) => (data[(y * width + x) * 4 + channel] > 127 ? "f" : "0")).join("");
  return { size: [width, height], colorAt };
}
