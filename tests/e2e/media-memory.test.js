import assert from "node:assert/strict";
import { test } from "node:test";
import { blankPng, dataUrl, picture } from "./support/media.js";
import { startServer } from "./support/server.js";
import { sanitized } from "./support/wait.js";

test("ten 100-megapixel uploads at once stay under 2 GiB", async (t) => {
  const server = await startServer();
  const add = (person, type, bytes) => person.call("Photos.addPhotoData", { dataUrl: dataUrl(`image/${type}`, bytes) });
  const heaviest = ["png", blankPng(10_000, 10_000, { interlaced: true, depth: 16 })];
  const uploads = [
    ...Array(3).fill(heaviest),
    ...Array(6).fill(["jpeg", picture("jpeg", 10_000, 10_000, "color")]),
    ["png", blankPng(1_000_000, 100)],
  ];
  const answers = await Promise.all(uploads.map(async ([type, bytes]) => add(await server.person(), type, bytes)));
  for (const answer of answers) assert.equal(answer.type, "RESULT", answer.message);
  t.diagnostic(`peak memory ${server.memory().peak.toFixed()} MiB`);
  assert.ok(sanitized || server.memory().peak < 2048);
});
