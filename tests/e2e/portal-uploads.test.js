import assert from "node:assert/strict";
import { createHash } from "node:crypto";
import { chmodSync, readdirSync } from "node:fs";
import { test } from "node:test";
import { exampleApp, listed } from "./support/apps.js";
import { temporaryFolder } from "./support/cleanup.js";
import { develop, developerWithApp, packageOf, portalSettings, release, upload } from "./support/portal.js";
import { faultyStorage, startServer } from "./support/server.js";
import { eventually } from "./support/wait.js";
import { zip } from "./support/zip.js";

const { env, store } = await faultyStorage();
const TMPDIR = temporaryFolder();
const server = await startServer({ ...env, ...portalSettings, TMPDIR });
const admin = await server.person({ email: "admin@example.com" });

const digestOf = (bytes) => createHash("sha256").update(bytes).digest("hex");
const rowsOf = (developer) => server.sql("SELECT * FROM portal_versions WHERE app_id = $1", developer.appId);
const refusalOf = ({ status, json }) => [status, json.error?.code, json.error?.message];
const filler = (count) => Object.fromEntries(Array.from({ length: count }, (_, index) => [`${index}.js`, ""]));

test("hostile packages are refused, and leave nothing behind", async () => {
  const dev = await developerWithApp(server, admin);
  const withFiles = (files) => packageOf(dev, {}, files);
  const bomb = Buffer.alloc(40 << 20);
  const badNames = ["../x.js", "a/../../x.js", `${TMPDIR}/x.js`, "./x.js", "a\\b.js", "x\0.js", "x.js\0.css"];

  for (const [bytes, message] of [
    ...[...badNames, ".env", ".sha256", "app.js/x.js", `${"n".repeat(300)}.js`].map((name) => [
      withFiles({ [name]: "x" }),
      /^file ".+" is not allowed$/,
    ]),
    [withFiles({ "link.js": { content: "/etc/passwd", mode: 0o120777 } }), /^file "link.js" is not allowed$/],
    [withFiles(filler(296)), /^too many files$/],
    [withFiles({ "a.js": bomb }), /^file "a.js" is too large: the files of a package hold at most 32 MiB in all$/],
    [withFiles({ "a.js": bomb.subarray(20 << 20), "b.js": bomb.subarray(20 << 20) }), /^file "b.js" is too large: /],
    [withFiles({ "a.js": { content: bomb, size: 10 } }), /^file "a.js" is too large: |^zip: /],
    [withFiles({ "a.js": { content: "small", size: 2 ** 31 } }), /^zip: /],
    [withFiles({}).subarray(0, -10), /^zip: /],
    [Buffer.concat([withFiles({}), withFiles({}).subarray(-22)]), /^zip: more than one end record$/],
    ["", /^zip: |^manifest.json must/],
    [zip({ "app/manifest.json": exampleApp()["manifest.json"] }), /^manifest.json must be at the top of the zip$/],
    [packageOf(dev, { version: "1" }), /^version must look like 1.2.3$/],
    [packageOf(dev, { screenshots: ["a.png"] }), /^a.png is named in the manifest but is not in the zip$/],
    [packageOf(dev, { icon: "icon.png" }, { "icon.png": "GIF89a" }), /^icon.png does not hold the image\/png that/],
    [packageOf(dev, { id: "other" }), new RegExp(`^The manifest's id must be "${dev.appId}".$`)],
    [packageOf(dev, { name: "a\0" }), /NUL/],
    [packageOf(dev, { secrets: Array(20_000).fill("A") }), /^manifest.json is over 64 KB$/],
  ]) {
    const [status, code, text] = refusalOf(await upload(dev, bytes));
    assert.deepEqual([status, code], [400, "INVALID_PACKAGE"], `${message}`);
    assert.match(text, message);
  }
  assert.equal((await upload(dev, Buffer.alloc((32 << 20) + 1))).status, 413);
  assert.deepEqual(readdirSync(TMPDIR, { recursive: true }), ["quenti-portal"]);
  assert.deepEqual(await rowsOf(dev), []);

  const harmless = { "a b/SCRIPT.JS": "run", "a b/": "", "__MACOSX/._x": "", "a b/.DS_Store": "", ...filler(291) };
  assert.equal((await upload(dev, packageOf(dev, { name: "\\u0000" }, harmless))).status, 200);
  const [{ preview_id }] = await rowsOf(dev);
  assert.equal((await dev.get(`/app-frames/${preview_id}/1.0.0/a%20b/SCRIPT.JS`)).text, "run");
});

test("the reviewer sees the manifest as the server understood it", async () => {
  const dev = await developerWithApp(server, admin);
  await upload(dev, packageOf(dev, { permissions: [], PERMISSIONS: ["design:sendVideo"], unknown: 1 }));
  const [{ manifest, preview_id }] = await rowsOf(dev);
  assert.deepEqual(
    [manifest.permissions, manifest.PERMISSIONS, manifest.unknown],
    [["design:sendVideo"], undefined, undefined],
  );
  assert.deepEqual((await listed(dev, preview_id)).permissions, manifest.permissions);
});

test("an approved version never changes, and the next one must be newer", async () => {
  const dev = await developerWithApp(server, admin);
  await release(dev, admin, "1.10.0");
  for (const [version, message] of [
    ["1.10.0", "Version 1.10.0 is approved and can't change. Use a new version number."],
    ["1.9.0", "The version must be newer than 1.10.0, the approved one."],
    ["01.10.0", "The version must be newer than 1.10.0, the approved one."],
  ]) {
    assert.deepEqual(refusalOf(await upload(dev, packageOf(dev, { version }))), [409, "VERSION_LOCKED", message]);
  }
});

test("an upload that a submit overtakes changes nothing, and says so", async () => {
  const dev = await developerWithApp(server, admin);
  const [reviewed, late] = ["reviewed", "late"].map((page) => packageOf(dev, {}, { "index.html": page }));
  await upload(dev, reviewed);

  store.stall();
  const uploading = upload(dev, late);
  await eventually(() => readdirSync(`${TMPDIR}/quenti-portal`).includes(digestOf(late)));
  await develop(dev, "submit", { appId: dev.appId, version: "1.0.0" });
  store.resume();
  assert.deepEqual(refusalOf(await uploading), [
    ...[409, "VERSION_LOCKED"],
    "Version 1.0.0 is submitted and can't change. Use a new version number.",
  ]);
  const [{ status, sha256 }] = await rowsOf(dev);
  assert.deepEqual([status, sha256], ["submitted", digestOf(reviewed)]);
});

test("identical uploads at once all succeed, and leave one draft", async () => {
  const dev = await developerWithApp(server, admin);
  const bytes = packageOf(dev, {}, filler(200));
  const answers = await Promise.all(Array.from({ length: 6 }, () => upload(dev, bytes)));
  assert.deepEqual(
    answers.map(({ status }) => status),
    Array(6).fill(200),
  );
  const previews = (await dev.call("Apps.list")).apps.filter((app) => app.preview);
  assert.deepEqual(
    previews.map(({ id }) => id),
    (await rowsOf(dev)).map((row) => row.preview_id),
  );
  assert.equal((await dev.get(previews[0].entryUrl)).status, 200);
  assert.doesNotMatch(readdirSync(`${TMPDIR}/quenti-portal`).join(), /incoming/);
});

test("the server's own failures are not blamed on the package, and count as uploads", async () => {
  const dev = await developerWithApp(server, admin);
  chmodSync(`${TMPDIR}/quenti-portal`, 0o777);
  assert.deepEqual(refusalOf(await upload(dev, packageOf(dev))), [500, "INTERNAL", "Something went wrong."]);
  chmodSync(`${TMPDIR}/quenti-portal`, 0o700);

  store.refusing = true;
  store.cut();
  assert.equal((await upload(dev, packageOf(dev))).json.error.code, "STORAGE");
  store.refusing = false;
  assert.deepEqual(await rowsOf(dev), []);

  for (let count = 2; count < 100; ++count) assert.equal((await upload(dev, "junk")).status, 400);
  assert.equal((await upload(dev, packageOf(dev))).status, 429);
});
