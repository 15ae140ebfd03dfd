import assert from "node:assert/strict";
import { createHash, generateKeyPairSync, sign, verify } from "node:crypto";
import { symlinkSync } from "node:fs";
import { createServer } from "node:http";
import { test } from "node:test";
import { appsFolder, exampleApp, listed } from "./support/apps.js";
import { temporaryFolder } from "./support/cleanup.js";
import { faultyProxy, listen } from "./support/net.js";
import { develop, developerWithApp, packageOf, portalSettings, release, upload } from "./support/portal.js";
import { startServer } from "./support/server.js";
import { eventually } from "./support/wait.js";
import { zip } from "./support/zip.js";

const keys = generateKeyPairSync("ed25519");
const { d, x } = keys.privateKey.export({ format: "jwk" });
const base64 = (...parts) => Buffer.concat(parts.map((part) => Buffer.from(part, "base64url"))).toString("base64");

const APPS_DIR = appsFolder(
  exampleApp({}, { ".env": "private", "notes.txt": "", "lib/empty.js": "" }),
  exampleApp({ id: "linked" }),
);
symlinkSync("/etc/passwd", `${APPS_DIR}/linked/1.0.0/passwd.js`);
const publishing = { ...portalSettings, APPS_DIR, MARKETPLACE_PUBLISH: "true", MARKETPLACE_SIGNING_KEY: base64(d, x) };
const origin = await startServer(publishing);
const admin = await origin.person({ email: "admin@example.com" });
const dev = await developerWithApp(origin, admin);
await release(dev, admin, "1.0.0");
await release(dev, admin, "1.1.0");
await upload(dev, packageOf(dev, { version: "2.0.0" }));

const part = (server, path) => server.visitor().get(`/api/marketplace/v1/${path}`);
const offered = async (server) =>
  (await part(server, "index.json")).json.apps.map(({ manifest }) => `${manifest.id}@${manifest.version}`);
const sameData = ({ LISTEN_ADDR, ...env }, changes) => startServer({ ...env, ...changes });

test("the feed is signed, and holds only what could be served of local and approved apps", async () => {
  const [index, signature] = [await part(origin, "index.json"), await part(origin, "index.sig")];
  assert.ok(verify(null, index.bytes, keys.publicKey, signature.bytes));
  assert.deepEqual(await offered(origin), [`${dev.appId}@1.1.0`, "quote-card@1.0.0"]);
  assert.match(origin.log, /msg="app package not published" id=linked .*not a regular file/);
  // Every portal change and every few minutes rebuild the feed, and the fault is still the same.
  assert.equal(origin.log.match(/msg="app package not published"/g).length, 1);

  const { bytes, headers } = await part(origin, "packages/quote-card/1.0.0.zip");
  const { sha256, size } = index.json.apps[1];
  assert.deepEqual([sha256, size], [createHash("sha256").update(bytes).digest("hex"), bytes.length]);
  assert.deepEqual([headers["content-type"], headers["cache-control"]], ["application/zip", "public, max-age=3600"]);
  assert.doesNotMatch(bytes.toString("latin1"), /\.env|notes\.txt/);
  assert.equal((await part(origin, `packages/${dev.appId}/2.0.0.zip`)).status, 404);
});

test("one server follows another, and downloads nothing twice", async () => {
  const proxy = await faultyProxy(`127.0.0.1:${origin.port}`);
  let downloads = 0;
  proxy.intercept = (bytes) => (downloads += bytes.includes("/packages/"));
  const following = { MARKETPLACE_URL: `http://${proxy.address}/`, MARKETPLACE_PUBLIC_KEY: base64(x) };
  const follower = await startServer({ ...following, TMPDIR: temporaryFolder() });
  const person = await follower.person();
  const app = await eventually(() => listed(person, dev.appId));
  assert.equal((await person.get(app.entryUrl)).text, `${exampleApp()["index.html"]}`);
  assert.equal((await person.get("/app-frames/quote-card/1.0.0/lib/empty.js")).status, 200);
  assert.equal((await part(follower, "index.json")).status, 404);

  await develop(admin, "removeApp", { appId: dev.appId, reason: "For now" });
  const restarted = person.at(await sameData(follower.env));
  await eventually(() => listed(restarted, "quote-card"));
  assert.equal(await listed(restarted, dev.appId), undefined);
  await develop(admin, "restoreApp", { appId: dev.appId });
  assert.equal(downloads, 2);

  const wary = await sameData(follower.env, { MARKETPLACE_PUBLIC_KEY: base64(d) });
  await wary.logged(/msg="marketplace sync" err="the feed's signature is not valid"/);
  assert.deepEqual(await person.at(wary).call("Apps.list"), { apps: [] });
  const keyless = await sameData(follower.env, { MARKETPLACE_PUBLIC_KEY: "" });
  await keyless.logged(/marketplace off: MARKETPLACE_PUBLIC_KEY/);
  assert.doesNotMatch(origin.log, /msg="marketplace/);
});

test("a start with an empty cache rebuilds it from the store, and gives the same feed", async () => {
  await develop(dev, "setKey", { appId: dev.appId, name: "API_KEY", value: "key" });
  const fresh = await sameData(origin.env, { MARKETPLACE_SIGNING_KEY: "", APP_KEYS_SECRET: "" });
  assert.equal((await part(fresh, "index.json")).text, (await part(origin, "index.json")).text);
  assert.equal((await part(fresh, "index.sig")).status, 404);
  assert.equal((await fresh.visitor().get(`/app-frames/${dev.appId}/1.0.0/app.js`)).status, 200);
  assert.match(fresh.log, /app key can't be read/);
  assert.equal(
    (await develop(dev.at(fresh), "setKey", { appId: dev.appId, name: "A", value: "a" })).code,
    "NOT_CONFIGURED",
  );
});

test("a damaged package costs only its version, and the feed stays as it was", async () => {
  const before = await offered(origin);
  await origin.sql("UPDATE portal_versions SET sha256 = repeat('0', 64) WHERE version = '1.1.0'");
  await develop(dev, "deleteVersion", { appId: dev.appId, version: "2.0.0" });
  await origin.logged(/msg="portal package" .*version=1.1.0 err="stored package does not match its digest"/);
  assert.equal((await listed(dev, dev.appId)).version, "1.0.0");
  assert.deepEqual(await offered(origin), before);

  // Every portal change and every few minutes read it again: the same fault is logged once, a new reason again.
  await develop(dev, "setKey", { appId: dev.appId, name: "AGAIN", value: "a" });
  await origin.sql("UPDATE portal_versions SET object_key = 'missing' WHERE version = '1.1.0'");
  await develop(dev, "setKey", { appId: dev.appId, name: "AGAIN", value: "b" });
  await origin.logged(/msg="portal package" .*version=1.1.0 err="(?!stored package does not match)/);
  assert.equal(origin.log.match(/msg="portal package" .*version=1.1.0 err="stored package does not match/g).length, 1);
});

test("a file that could never be served, or a path named twice, is refused on every road", async () => {
  const cases = [
    ["big", [["big.json", Buffer.alloc((16 << 20) + 1)]], "big.json is over 16 MiB, the most that a file may hold"],
    ["twice", [["index.html", "planted"]], 'file "index.html" is named twice in the zip'],
    ["whole", [["big.js", Buffer.alloc(16 << 20)]], "taken"],
  ];
  const filesOf = (id, extra) => [...Object.entries(exampleApp({ id })), ...extra];
  // A folder cannot hold one path twice.
  const folders = cases.filter(([name]) => name !== "twice");
  const APPS_DIR = appsFolder(...folders.map(([name, extra]) => Object.fromEntries(filesOf(`folder-${name}`, extra))));

  const feed = new Map();
  const entries = cases.map(([name, extra]) => {
    const [id, bytes] = [`feed-${name}`, zip(filesOf(`feed-${name}`, extra))];
    feed.set(`/api/marketplace/v1/packages/${id}/1.0.0.zip`, bytes);
    const manifest = JSON.parse(exampleApp({ id })["manifest.json"]);
    return { manifest, sha256: createHash("sha256").update(bytes).digest("hex"), size: bytes.length };
  });
  const index = Buffer.from(JSON.stringify({ schema: 1, apps: entries }));
  feed
    .set("/api/marketplace/v1/index.json", index)
    .set("/api/marketplace/v1/index.sig", sign(null, index, keys.privateKey));
  const port = await listen(
    createServer((request, response) => {
      const bytes = feed.get(request.url);
      response.writeHead(bytes ? 200 : 404).end(bytes);
    }),
  );
  const MARKETPLACE_URL = `http://127.0.0.1:${port}`;
  const intake = await startServer({
    APPS_DIR,
    MARKETPLACE_URL,
    MARKETPLACE_PUBLIC_KEY: base64(x),
    TMPDIR: temporaryFolder(),
  });
  const person = await intake.person();
  await eventually(() => listed(person, "feed-whole"));

  // Taken means offered, with every added file served whole.
  const served = async (client, id, extra) => {
    for (const [path, content] of extra) {
      const { status, bytes } = await client.get(`/app-frames/${id}/1.0.0/${path}`);
      if (status !== 200 || bytes.length !== content.length) return `taken, but ${path} answers ${status}`;
    }
    return "taken";
  };
  // The reason on the line that left the app out.
  const reasonAfter = (line) => {
    const quoted = intake.log.match(new RegExp(`${line} err=("(?:[^"\\\\]|\\\\.)*")`))?.[1];
    return quoted ? JSON.parse(quoted) : "neither taken nor left out";
  };
  const uploader = await developerWithApp(origin, admin);
  const roads = {
    upload: async (name, extra) => {
      const { status, json } = await upload(uploader, zip(filesOf(uploader.appId, extra)));
      if (status !== 200) return json.error.message;
      const [{ preview_id }] = await origin.sql(
        "SELECT preview_id FROM portal_versions WHERE app_id = $1",
        uploader.appId,
      );
      return served(uploader, preview_id, extra);
    },
    folder: async (name, extra) =>
      (await listed(person, `folder-${name}`))
        ? served(person, `folder-${name}`, extra)
        : reasonAfter(`msg="app package left out" file=\\S+/folder-${name}/1.0.0/manifest.json`),
    feed: async (name, extra) =>
      (await listed(person, `feed-${name}`))
        ? served(person, `feed-${name}`, extra)
        : reasonAfter(`msg="marketplace package left out" id=feed-${name}`),
  };
  const [outcomes, expected] = [[], []];
  for (const [name, extra, outcome] of cases) {
    for (const [road, take] of Object.entries(roads)) {
      if (road === "folder" && !folders.some(([folder]) => folder === name)) continue;
      outcomes.push(`${name} by ${road}: ${await take(name, extra)}`);
      expected.push(`${name} by ${road}: ${outcome}`);
    }
  }
  assert.deepEqual(outcomes, expected);
});
