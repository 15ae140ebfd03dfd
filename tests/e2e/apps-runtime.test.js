import assert from "node:assert/strict";
import { mkdirSync, rmSync, symlinkSync, writeFileSync } from "node:fs";
import { test } from "node:test";
import { appsFolder, exampleApp, listed, personWithApp } from "./support/apps.js";
import { temporaryFolder } from "./support/cleanup.js";
import { faultyStorage, startServer } from "./support/server.js";

const appId = "quote-card";
const gallery = { id: "gallery", name: "Gallery", permissions: ["design:shareImages"], secrets: [], icon: "" };
const APPS_DIR = appsFolder(
  exampleApp({}, { ".env": "private", "notes.txt": "private", "empty.css": "" }),
  exampleApp({ ...gallery, network: [{ host: "pictures.example.com", hotlink: true }] }),
  exampleApp({ id: "broken", category: "none" }),
);
mkdirSync(`${APPS_DIR}/quote-card/0.9.0`);
const server = await startServer({ APPS_DIR });

test("local apps are listed, installed and uninstalled", async () => {
  assert.match(server.log, /msg="app package left out" file=\S+broken\S+ err="unknown category/);
  assert.match(
    server.log,
    /msg="app package left out" file=\S+\/quote-card\/0.9.0\/manifest.json err="manifest.json is/,
  );
  const ada = await server.person();
  assert.deepEqual(
    (await ada.call("Apps.list")).apps.map((app) => app.id),
    ["gallery", appId],
  );
  const entry = {
    ...{ id: appId, name: "Quote Card", version: "1.0.0", developer: "Orvane", category: "text" },
    description: "Puts a quotation on your page as a picture.",
    ...{ website: "", support: "", privacy: "", whatsNew: "", screenshots: [], preview: false },
    ...{ permissions: ["design:addImage"], hosts: ["quotes.example.com"], links: ["www.example.com"], hotlink: [] },
    ...{ entryUrl: "/app-frames/quote-card/1.0.0/index.html", iconUrl: "/app-frames/quote-card/1.0.0/icon.svg" },
    ...{ needsSetup: true, setupSettings: ["APP_SECRET_QUOTE_CARD_API_KEY"] },
    ...{ users: 0, installed: false, needsApproval: false },
  };
  assert.deepEqual(await listed(ada, appId), entry);

  const unverified = await server.person({ verified: false });
  for (const method of ["install", "fetch", "report", "accountConnect", "shareImage", "sendVideo"]) {
    assert.equal((await unverified.refusal(`Apps.${method}`, { appId })).code, "NOT_PERMITTED", method);
  }
  assert.equal((await ada.call("Apps.install", { appId: "broken" })).code, "NOT_FOUND");
  await ada.call("Apps.install", { appId });
  assert.deepEqual(await listed(ada, appId), { ...entry, users: 1, installed: true, granted: ["design:addImage"] });
  assert.deepEqual(await listed(unverified, appId), { ...entry, users: 1 });
  await ada.call("Apps.uninstall", { appId });
  assert.deepEqual(await listed(ada, appId), entry);
});

test("a version that asks for more stays inactive until it is installed again", async () => {
  const ada = await personWithApp(server, appId);
  await ada.call("Apps.setSettings", { appId, value: { kept: true } });
  await server.sql("UPDATE app_installs SET grants = grants - 'version' WHERE user_id = $1", ada.id);
  await ada.call("Apps.list");
  const [{ grants }] = await server.sql("SELECT grants FROM app_installs WHERE user_id = $1", ada.id);
  assert.equal(grants.version, "1.0.0");

  async function withVersion(changes) {
    const { LISTEN_ADDR, ...env } = server.env;
    return ada.at(await startServer({ ...env, APPS_DIR: appsFolder(exampleApp({ version: "2.0.0", ...changes })) }));
  }
  const state = async (client) => [
    (await listed(client, appId)).needsApproval,
    (await client.call("Apps.fetch", { appId, url: "https://elsewhere.example.com" })).code,
  ];
  assert.deepEqual(await state(await withVersion({ links: [] })), [false, "HOST_NOT_ALLOWED"]);

  const oauth = { authorizeUrl: "https://id.example.com/a", tokenUrl: "https://id.example.com/t" };
  let later;
  for (const more of [
    { permissions: ["design:sendVideo"] },
    { network: [{ host: "new.example.com" }] },
    { links: ["new.example.com"] },
    { oauth, secrets: ["API_KEY", "OAUTH_CLIENT_ID", "OAUTH_CLIENT_SECRET"] },
  ]) {
    later = await withVersion(more);
    assert.deepEqual(await state(later), [true, "NOT_INSTALLED"], JSON.stringify(more));
  }
  await later.call("Apps.install", { appId });
  assert.deepEqual(await state(later), [false, "HOST_NOT_ALLOWED"]);
  assert.deepEqual((await later.call("Apps.getSettings", { appId })).value, { kept: true });
  assert.equal((await later.call("Apps.accountConnect", { appId })).code, "NOT_CONFIGURED");
});

test("no path yields an outside file, or a page without the sandbox", async () => {
  const outside = temporaryFolder({ "secret.html": "private" });
  const folder = `${APPS_DIR}/quote-card/1.0.0`;
  symlinkSync(`${outside}/secret.html`, `${folder}/link.html`);
  symlinkSync(outside, `${folder}/linked`);
  symlinkSync("../../gallery/1.0.0/index.html", `${folder}/neighbour.html`);
  symlinkSync("index.html", `${folder}/alias.html`);
  // Grown past what is ever served after the app was taken; a server that started now would leave the app out.
  writeFileSync(`${folder}/big.js`, Buffer.alloc(2 ** 24 + 1));

  const visitor = server.visitor();
  const base = "/app-frames/quote-card/1.0.0";
  for (const path of [
    ...["link.html", "linked/secret.html", "neighbour.html", ".env", "notes.txt", "big.js", "missing.js", ""],
    ...["%2e%2e/%2e%2e/gallery/1.0.0/index.html", "..%2f1.0.0%2findex.html", `%2f${outside}/secret.html`],
    ...["notes.txt%00.html", "index.html%00"],
  ]) {
    assert.match(`${(await visitor.get(`${base}/${path}`)).status}`, /^40[04]$/, path);
  }
  assert.equal((await visitor.get("/app-frames/quote-card/0.9.0/index.html")).text, "404 page not found\n");

  for (const [path, type] of [
    [`${base}/index.html`, "text/html; charset=utf-8"],
    [`${base}/alias.html`, "text/html; charset=utf-8"],
    ["/app%2Dframes/quote-card/1.0.0/index.html", "text/html; charset=utf-8"],
    ["/app-frames%2Fquote-card/1.0.0/icon.svg", "image/svg+xml"],
    [`${base}/empty.css`, "text/css; charset=utf-8"],
    ["/app-sdk/v1.js", "text/javascript; charset=utf-8"],
  ]) {
    const { status, headers } = await visitor.get(path);
    assert.deepEqual([status, headers["content-type"], headers["cache-control"]], [200, type, "no-cache"], path);
    assert.match(headers["content-security-policy"], /^sandbox allow-scripts; .* img-src 'self' data: blob:; /, path);
  }
  rmSync(`${folder}/big.js`);
});

test("hotlink hosts reach their own app's policy and the editor's", async () => {
  for (const path of ["/app-frames/gallery/1.0.0/index.html", "/healthz"]) {
    const { headers } = await server.visitor().get(path);
    assert.match(headers["content-security-policy"], /img-src [^;]+ https:\/\/pictures\.example\.com;/);
  }
});

test("an app saves one bounded object for each person", async () => {
  const [ada, stranger] = [await personWithApp(server, appId), await server.person()];
  assert.deepEqual(await ada.call("Apps.getSettings", { appId }), { type: "RESULT", value: {} });
  const ofSize = (size) => ({ a: "x".repeat(size - 8) });
  for (const [value, stored = value] of [
    [ofSize(65536)],
    [
      { cut: "\ud83d", n: 1e300 },
      { cut: "\ufffd", n: 1e300 },
    ],
  ]) {
    await ada.call("Apps.setSettings", { appId, value });
    assert.deepEqual((await ada.call("Apps.getSettings", { appId })).value, stored);
  }
  for (const [value, message] of [
    [ofSize(65537), /up to 64 KB/],
    [[], /must be an object/],
    [null, /must be an object/],
    [undefined, /must be an object/],
    [{ a: ["\0"] }, /can't hold/],
  ]) {
    assert.match((await ada.refusal("Apps.setSettings", { appId, value })).message, message);
  }
  const body = `{"service":"Apps","method":"setSettings","payload":{"appId":"${appId}","value":{"a":1E100000}}}`;
  assert.match((await ada.request("POST", "/api/rpc", { body })).json.error.message, /can't hold/);
  assert.equal((await stranger.call("Apps.setSettings", { appId, value: {} })).code, "NOT_INSTALLED");
  assert.equal((await stranger.call("Apps.getSettings", { appId })).code, "NOT_INSTALLED");
});

test("a second report replaces the first and opens it again", async () => {
  const ada = await server.person();
  for (const reason of ["  ", "a".repeat(1001)]) await ada.refusal("Apps.report", { appId, reason });
  assert.equal((await ada.call("Apps.report", { appId: "unknown", reason: "Bad" })).code, "NOT_FOUND");
  await ada.call("Apps.report", { appId, reason: "€".repeat(1000) });
  await server.sql("UPDATE app_reports SET resolved_at = now()");
  await ada.call("Apps.report", { appId, reason: " Still bad " });
  assert.deepEqual(await server.sql("SELECT reason, resolved_at FROM app_reports"), [
    { reason: "Still bad", resolved_at: null },
  ]);
});

const jpeg = (size) => Buffer.concat([Buffer.from([0xff, 0xd8, 0xff]), Buffer.alloc(size - 3, 7)]);
const share = (person, bytes, id = "gallery") =>
  person.rpc("Apps.shareImage", { appId: id, data: bytes.toString("base64") });

test("a shared picture is public for an hour, under a token that is stored nowhere", async () => {
  const { env, store } = await faultyStorage();
  const removed = [];
  store.intercept = (bytes) =>
    removed.push(...(bytes.toString("latin1", 0, 200).match(/(?<=^DELETE \/\w+\/)\S+/) ?? []));
  const own = await startServer({ ...env, APPS_DIR });
  const ada = await personWithApp(own, "gallery");
  await ada.call("Apps.install", { appId });
  assert.equal((await share(ada, jpeg(10), appId)).result.code, "NOT_ALLOWED");
  assert.equal((await share(ada, Buffer.from("\x89PNG"))).error.message, "A shared picture must be a JPEG.");
  assert.equal((await share(ada, jpeg(2 ** 23 + 1))).result.code, "TOO_LARGE");

  const path = new URL((await share(ada, jpeg(100))).result.url).pathname;
  const { bytes, headers } = await own.visitor().get(path);
  assert.deepEqual([bytes, headers["content-type"], headers["cache-control"]], [jpeg(100), "image/jpeg", "no-store"]);
  const [{ storage_key }] = await own.sql("UPDATE app_shared_images SET expires_at = now() RETURNING storage_key");
  assert.ok(!storage_key.includes(path.split("/").at(-1)));
  assert.equal((await own.visitor().get(path)).status, 404);

  // The next share clears the expired one away, and its own object too when its row is refused.
  await own.sql("ALTER TABLE app_shared_images ADD CHECK (false) NOT VALID");
  assert.equal((await share(ada, jpeg(100))).error.code, "INTERNAL");
  assert.deepEqual([removed.length, removed[0]], [2, storage_key]);
});
