import assert from "node:assert/strict";
import { test } from "node:test";
import { appsFolder, exampleApp, listed, personWithApp } from "./support/apps.js";
import { atPortal, develop, developerWithApp, packageOf, portalSettings, release, upload } from "./support/portal.js";
import { startServer } from "./support/server.js";
import { eventually } from "./support/wait.js";

const server = await startServer({ ...portalSettings, APPS_DIR: appsFolder(exampleApp()) });
const admin = await server.person({ email: "admin@example.com" });
const ok = { type: "RESULT" };
const ownApp = async (developer) => (await develop(developer, "myApps")).apps[0];
const queued = async (appId) => (await develop(admin, "reviewQueue")).queue.find((item) => item.appId === appId);

test("an app's road: upload, preview, review, install, update, removal and restoration", async () => {
  const [dev, user] = [await developerWithApp(server, admin), await server.person()];
  const { appId } = dev;
  const first = { appId, version: "1.2.0" };
  assert.deepEqual((await upload(dev, packageOf(dev, { version: "1.2.0" }))).json, { ok: true, version: "1.2.0" });
  const [{ previewId, uploadedAt, ...draft }] = (await ownApp(dev)).versions;
  assert.deepEqual(draft, { version: "1.2.0", status: "draft", name: "Quote Card", note: "", secrets: ["API_KEY"] });
  assert.match(`${previewId} ${uploadedAt}`, /^preview-[0-9a-f]{32} [\d-]+T[\d:]+Z$/);

  const mayPreview = (...people) =>
    Promise.all(people.map(async (who) => (await atPortal(who).call("Apps.install", { appId: previewId })).type));
  assert.deepEqual(await mayPreview(dev, admin, user), ["RESULT", "ERROR", "ERROR"]);
  await develop(dev, "setKey", { appId, name: "API_KEY", value: "the developer's key" });
  const preview = await listed(dev, previewId);
  assert.deepEqual([preview.name, preview.preview, preview.needsSetup], ["Quote Card (test)", true, false]);
  assert.equal((await dev.get(preview.entryUrl)).status, 200);
  const [{ ciphertext }] = await server.sql("SELECT ciphertext FROM portal_keys WHERE app_id = $1", appId);
  assert.ok(!ciphertext.includes("developer's"));

  assert.deepEqual(await develop(dev, "submit", first), ok);
  assert.deepEqual(await mayPreview(admin, user), ["RESULT", "ERROR"]);
  assert.deepEqual(await develop(admin, "review", { ...first, approve: false, note: " Add a picture. " }), ok);
  assert.equal((await ownApp(dev)).versions[0].note, "Add a picture.");
  assert.equal(await listed(user, appId), undefined);
  await release(dev, admin, "1.2.0");
  assert.equal((await dev.get(preview.entryUrl)).status, 404);
  await user.call("Apps.install", { appId });

  const network = [{ host: "quotes.example.com" }, { host: "new.example.com" }];
  await upload(dev, packageOf(dev, { version: "1.10.0", whatsNew: "More", network, links: undefined }));
  await develop(dev, "submit", { appId, version: "1.10.0" });
  const { previewId: id, uploadedAt: time, description, ...item } = await queued(appId);
  const asked = { permissions: ["design:addImage"], hosts: ["quotes.example.com", "new.example.com"], links: [] };
  assert.deepEqual(item, {
    ...{ appId, version: "1.10.0", previousVersion: "1.2.0", ownerEmail: dev.email },
    ...{ name: "Quote Card", developer: "Orvane", whatsNew: "More", secrets: ["API_KEY"], account: "" },
    ...{ ...asked, newPermissions: [], newHosts: ["new.example.com"], newLinks: [] },
  });
  await develop(admin, "review", { appId, version: "1.10.0", approve: true });

  const old = await listed(user, appId);
  assert.deepEqual([old.version, old.needsApproval], ["1.2.0", false]);
  assert.deepEqual(old.update, { version: "1.10.0", whatsNew: "More", asksForMore: true, ...asked });
  assert.equal((await user.call("Apps.fetch", { appId, url: "https://new.example.com" })).code, "HOST_NOT_ALLOWED");

  assert.deepEqual(await develop(admin, "removeApp", { appId, reason: "Spam" }), ok);
  assert.equal(await listed(user, appId), undefined);
  assert.equal((await user.get(old.entryUrl)).status, 404);
  assert.equal((await ownApp(dev)).removedReason, "Spam");
  assert.deepEqual((await develop(admin, "allApps")).apps, [
    { id: appId, ownerEmail: dev.email, removed: true, removedReason: "Spam", approved: "1.2.0, 1.10.0" },
  ]);
  await develop(admin, "restoreApp", { appId });
  assert.equal((await user.get(old.entryUrl)).status, 200);
  await user.call("Apps.install", { appId });
  assert.equal((await listed(user, appId)).version, "1.10.0");
});

test("each method refuses the wrong role, the wrong state and bad input", async () => {
  const [dev, rival] = [await developerWithApp(server, admin), await developerWithApp(server, admin)];
  const stranger = await server.person();
  const unverified = await server.person({ email: "unverified@example.com", verified: false });
  await develop(admin, "invite", { email: unverified.email });
  await release(dev, admin, "1.0.0");
  const { appId } = dev;
  const approved = { appId, version: "1.0.0" };
  const adminMethods = "reviewQueue review invites invite uninvite reports resolveReport allApps removeApp restoreApp";

  for (const [code, person, method, payload] of [
    ...adminMethods.split(" ").flatMap((name) => [dev, unverified].map((who) => ["NOT_PERMITTED", who, name])),
    ...[stranger, unverified].map((who) => ["NOT_PERMITTED", who, "createApp", { appId: "mine" }]),
    ...["preview-mine", "Mine", "a".repeat(41)].map((id) => ["INVALID", dev, "createApp", { appId: id }]),
    ...["quote-card", rival.appId].map((id) => ["CONFLICT", dev, "createApp", { appId: id }]),
    ...["submit", "deleteVersion"].flatMap((name) => [
      ["NOT_FOUND", rival, name, approved],
      ["NOT_FOUND", admin, name, approved],
      ["CONFLICT", dev, name, approved],
    ]),
    ["NOT_FOUND", rival, "setKey", { appId, name: "KEY", value: "v" }],
    ["INVALID", dev, "setKey", { appId, name: "key", value: "v" }],
    ["INVALID", dev, "setKey", { appId, name: "KEY", value: "v".repeat(4097) }],
    ["INVALID", admin, "review", { ...approved, note: " " }],
    ["INVALID", admin, "review", { ...approved, approve: true, note: "€".repeat(2001) }],
    ["CONFLICT", admin, "review", { ...approved, note: "€".repeat(2000) }],
    ["INVALID", admin, "invite", { email: "nobody" }],
    ["INVALID", admin, "removeApp", { appId, reason: " " }],
    ["NOT_FOUND", admin, "removeApp", { appId: "quote-card", reason: "Local" }],
  ]) {
    assert.equal((await develop(person, method, payload)).code, code, `${method} ${JSON.stringify(payload)}`);
  }

  const bytes = packageOf(dev, { version: "2.0.0", secrets: undefined, network: undefined });
  assert.equal((await upload(server.visitor(), bytes, appId)).status, 401);
  for (const person of [rival, admin]) assert.equal((await upload(person, bytes, appId)).status, 403);
  await upload(dev, bytes);
  await develop(admin, "uninvite", { email: dev.email });
  assert.deepEqual((await develop(admin, "invites")).emails.slice(0, 2), [unverified.email, rival.email]);
  assert.deepEqual(await develop(dev, "status"), {
    developer: false,
    admin: false,
    appUrl: server.url,
    email: dev.email,
  });
  assert.equal((await upload(dev, bytes)).status, 403);
  assert.deepEqual((await ownApp(dev)).versions[0].secrets, []);
  assert.deepEqual(await develop(dev, "deleteVersion", { appId, version: "2.0.0" }), ok);
});

test("reports stay listed until they are resolved", async () => {
  const [appId, reporter] = ["quote-card", await server.person()];
  await reporter.call("Apps.report", { appId, reason: "Rude" });
  const [{ createdAt, ...report }] = (await develop(admin, "reports")).reports;
  assert.deepEqual(report, { appId, userId: reporter.id, reason: "Rude", email: reporter.email });
  await develop(admin, "resolveReport", { appId, userId: reporter.id });
  assert.deepEqual(await develop(admin, "reports"), { reports: [] });
});

test("a removed app stops even when the administrator's tab closes", async () => {
  const dev = await developerWithApp(server, admin);
  await release(dev, admin, "1.0.0");
  const user = await personWithApp(server, dev.appId);

  const blocker = await server.pool.connect();
  await blocker.query("BEGIN; LOCK portal_keys");
  const tab = new AbortController();
  const removing = atPortal(admin).rpc(
    "Developer.removeApp",
    { appId: dev.appId, reason: "Bad" },
    { signal: tab.signal },
  );
  await eventually(
    async () =>
      (await server.sql("SELECT FROM pg_locks WHERE relation = 'portal_keys'::regclass AND NOT granted")).length,
  );
  tab.abort();
  await assert.rejects(removing);
  assert.ok(await listed(user, dev.appId));
  await blocker.query("COMMIT").finally(() => blocker.release());
  await eventually(async () => !(await listed(user, dev.appId)));
});
