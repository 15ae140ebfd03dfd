import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { randomBytes } from "node:crypto";
import { readdirSync } from "node:fs";
import { join } from "node:path";
import { test } from "node:test";
import { temporaryFolder } from "./support/cleanup.js";
import { render } from "./support/media.js";
import { startServer } from "./support/server.js";

const MiB = 2 ** 20;
const TMPDIR = temporaryFolder();
const server = await startServer({ TMPDIR });
const filesAtStart = readdirSync(TMPDIR);

const begin = (person, size, mime = "video/mp4") => person.call("Videos.begin", { name: "  ", mime, size });
const mp4Of = (size) => Buffer.concat([Buffer.from("\0\0\0\x18ftyp"), randomBytes(size - 8)]);

test("a video completes only when it is whole, and is served by exact ranges", async () => {
  const [ada, bob, visitor] = [await server.person(), await server.person(), server.visitor()];
  const video = mp4Of(20_000_000);
  const { id, partSize } = await begin(ada, video.length);
  const slice = (part) => video.subarray((part - 1) * partSize, part * partSize);
  const payload = (part, bytes = slice(part)) => ({ id, part, data: bytes.toString("base64") });
  const send = (...args) => ada.call("Videos.part", payload(...args));

  for (const [request, message] of [
    [payload(0, slice(3)), "That part is out of range."],
    [payload(4, slice(3)), "That part is out of range."],
    [payload(2, slice(3)), "That part is the wrong size."],
    [payload(3, slice(3).subarray(1)), "That part is the wrong size."],
    [{ id, part: 1, data: "*" }, "That part can't be read."],
  ]) {
    assert.deepEqual(await ada.refusal("Videos.part", request), { code: "INVALID_ARGUMENT", message });
  }
  assert.equal((await send(1, slice(2))).code, "UNSUPPORTED");
  assert.equal((await bob.refusal("Videos.part", payload(3))).code, "NOT_FOUND");
  await bob.call("Videos.abort", { id });

  await Promise.all([send(3), send(2, slice(1))]);
  assert.equal((await ada.call("Videos.complete", { id })).code, "INCOMPLETE");
  const path = `/media/videos/${id}.mp4`;
  assert.equal((await visitor.get(path)).status, 404);
  await Promise.all([send(2), send(1)]);
  const url = server.url + path;
  assert.deepEqual(await ada.call("Videos.complete", { id }), { type: "RESULT", url });
  assert.equal((await ada.refusal("Videos.complete", { id })).code, "NOT_FOUND");
  const [{ addedAt, ...listed }] = (await ada.call("Videos.list")).videos;
  assert.deepEqual(listed, { id, name: "Video", url, size: video.length });

  await ada.call("Videos.remove", { id });
  assert.deepEqual(await ada.call("Videos.list"), { videos: [] });
  const { bytes, headers } = await visitor.get(path);
  assert.ok(bytes.equals(video));
  assert.deepEqual(
    ["content-type", "cache-control", "access-control-allow-origin", "content-security-policy"].map(
      (name) => headers[name],
    ),
    ["video/mp4", "public, max-age=31536000, immutable", "*", "default-src 'none'; sandbox"],
  );
  for (const [range, from, to] of [
    ["0-0", 0, 1],
    [`${partSize - 3}-${partSize + 3}`, partSize - 3, partSize + 4],
    ["-10", video.length - 10, video.length],
  ]) {
    const answer = await visitor.get(path, { headers: { range: `bytes=${range}` } });
    assert.deepEqual([answer.status, answer.bytes], [206, video.subarray(from, to)]);
  }
  const several = await visitor.get(path, { headers: { range: "bytes=0-3,-4" } });
  const [, boundary] = several.headers["content-type"].match(/^multipart\/byteranges; boundary=(\S+)$/);
  const parts = several.bytes.toString("latin1").split(`--${boundary}`).slice(1, -1);
  assert.deepEqual(
    parts.map((part) => part.match(/Content-Range: (bytes \S+)\r\n[^]*?\r\n\r\n([^]*)\r\n$/).slice(1)),
    [
      [`bytes 0-3/${video.length}`, video.subarray(0, 4).toString("latin1")],
      [`bytes ${video.length - 4}-${video.length - 1}/${video.length}`, video.subarray(-4).toString("latin1")],
    ],
  );
  assert.equal((await visitor.get(path, { headers: { range: "bytes=20000000-" } })).status, 416);
  assert.equal((await visitor.get(path, { headers: { "if-modified-since": headers["last-modified"] } })).status, 304);
  assert.equal((await visitor.get(`/media/videos/${id}.webm`)).status, 404);
});

test("a completion that the database missed can be repeated", async () => {
  const ada = await server.person();
  const { id } = await begin(ada, 100);
  await ada.call("Videos.part", { id, part: 1, data: mp4Of(100).toString("base64") });
  const [{ upload_id }] = await server.sql("SELECT upload_id FROM videos WHERE id = $1", id);
  const first = await ada.call("Videos.complete", { id });
  await server.sql("UPDATE videos SET ready = false, upload_id = $2 WHERE id = $1", id, upload_id);
  assert.deepEqual(await ada.call("Videos.complete", { id }), first);
});

test("starts are limited by type, size, space and rate", async () => {
  const ada = await server.person();
  assert.equal((await begin(ada, 1, "video/ogg")).code, "UNSUPPORTED");
  assert.equal((await begin(ada, 200 * MiB + 1)).code, "TOO_LARGE");
  assert.equal((await ada.refusal("Videos.begin", { mime: "video/webm", size: 0 })).message, "That file is empty.");
  assert.equal((await (await server.person({ verified: false })).refusal("Videos.begin", {})).code, "NOT_PERMITTED");

  const starts = await Promise.all(Array.from({ length: 13 }, () => begin(ada, 200 * MiB)));
  assert.deepEqual(
    starts.flatMap(({ code }) => code ?? []),
    ["QUOTA", "QUOTA", "QUOTA"],
  );
  const [aborted, stale] = starts.flatMap(({ id }) => id ?? []);
  await ada.call("Videos.abort", { id: aborted });
  await server.sql("UPDATE videos SET created_at = now() - interval '25 hours' WHERE id = $1", stale);
  for (const code of [undefined, undefined, "QUOTA"]) assert.equal((await begin(ada, 200 * MiB)).code, code);

  const bob = await server.person();
  for (let count = 0; count < 20; count++) assert.equal((await begin(bob, 1)).type, "RESULT");
  assert.equal((await begin(bob, 1)).code, "RATE_LIMITED");
});

const exportVideo = (person, body, headers) => person.request("POST", "/api/export/mp4", { body, headers });

test("a WebM is exported as an H.264 MP4", async () => {
  const webm = render("clip.webm", "testsrc=size=320x240:duration=1", "-c:v", "libvpx");
  const { status, headers, bytes } = await exportVideo(await server.person(), webm);
  assert.deepEqual(
    [status, headers["content-type"], headers["content-disposition"]],
    [200, "video/mp4", 'attachment; filename="export.mp4"'],
  );
  const path = join(temporaryFolder({ "clip.mp4": bytes }), "clip.mp4");
  const [stream] = JSON.parse(execFileSync("ffprobe", ["-v", "error", "-of", "json", "-show_streams", path])).streams;
  assert.deepEqual(
    [stream.codec_name, stream.profile, stream.pix_fmt, stream.nb_frames],
    ["h264", "High", "yuv420p", "25"],
  );
  assert.deepEqual(readdirSync(TMPDIR), filesAtStart);
});

test("what cannot be converted comes back as it was, and no playlist is followed", async () => {
  const ada = await server.person();
  const secret = join(temporaryFolder({ "secret.ts": render("secret.ts", "testsrc=duration=1") }), "secret.ts");
  const playlist = `#EXTM3U\n#EXT-X-TARGETDURATION:1\n#EXTINF:1,\n${secret}\n#EXT-X-ENDLIST\n`;
  for (const body of [Buffer.from(playlist), mp4Of(MiB)]) {
    const { status, headers, bytes } = await exportVideo(ada, body);
    assert.deepEqual([status, headers["content-type"], headers["content-disposition"]], [200, "video/mp4", undefined]);
    assert.ok(bytes.equals(body));
  }
  await server.logged(/level=WARN msg="mp4 export.*not a WebM or MP4[^]*level=WARN msg="mp4 export.*ended with status/);

  assert.equal((await exportVideo(server.visitor(), "x")).status, 401);
  assert.equal((await exportVideo(ada, "")).text, "empty body\n");
  for (const headers of [{}, { "transfer-encoding": "chunked" }]) {
    assert.equal((await exportVideo(ada, Buffer.alloc(100 * MiB + 1), headers)).status, 413);
  }
  assert.deepEqual(readdirSync(TMPDIR), filesAtStart);
});
