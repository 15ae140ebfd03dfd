import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { readFileSync } from "node:fs";
import { test } from "node:test";
import { password, signUp } from "./support/accounts.js";
import { temporaryFolder } from "./support/cleanup.js";
import { commentBy, saveComments } from "./support/comments.js";
import { addObject, currentDocument, edit, newDesign, newMember, objectIds, pixel } from "./support/designs.js";
import { mailCatcher, queueMail } from "./support/mail.js";
import { dataUrl, picture } from "./support/media.js";
import { newStorage, startServer, unique } from "./support/server.js";
import { eventually } from "./support/wait.js";

/** The shell blocks of the operating guide's section on backups, found by what they run. */
function backupCommands() {
  const guide = readFileSync(new URL("../../docs/operating.md", import.meta.url), "utf8");
  const section = guide.slice(guide.indexOf("## Backups"), guide.indexOf("## Upgrades"));
  const blocks = [...section.matchAll(/```sh\n([\s\S]*?)```/g)].map(([, code]) => code);
  const pick = (word) => blocks.find((code) => code.includes(word)) ?? assert.fail(`no block runs ${word}`);
  return {
    settings: pick("AWS_ACCESS_KEY_ID"),
    backup: pick("pg_dump"),
    restore: pick("pg_restore"),
    drill: pick("restore drill"),
  };
}

/** Runs the commands as an operator pastes them, in a shell that has the server's settings. */
function paste(commands, env, folder) {
  const settings = Object.entries(env).filter(([name]) => /^(DATABASE_URL|S3_\w+)$/.test(name));
  execFileSync("bash", ["-euo", "pipefail"], {
    cwd: folder,
    input: commands,
    env: { PATH: process.env.PATH, HOME: folder, ...Object.fromEntries(settings) },
    stdio: ["pipe", "ignore", "pipe"],
  });
}

/** Backs up `original` and restores the copy into new storage as the guide says, and gives the copy's settings. */
async function copyOf(original, ...after) {
  const { settings, backup, restore } = backupCommands();
  const folder = temporaryFolder();
  paste(settings + backup, original.env, folder);
  const target = await newStorage();
  for (const commands of [restore, ...after]) paste(settings + commands, target, folder);
  return { ...target, SESSION_SECRET: original.env.SESSION_SECRET };
}

test("the guide's backup, pasted, restores a copy that signs in, keeps designs and versions and serves a site", async () => {
  const storage = await newStorage();
  const original = await startServer({ ...storage, DATABASE_URL: `${storage.DATABASE_URL}&pool_max_conns=4` });
  const ada = await signUp(original);
  const designId = await newDesign(ada);
  await edit(ada, designId, addObject("kept"));
  const { id: versionId } = await ada.call("Document.saveVersion", { designId, name: "Before the copy" });
  const slug = unique("copy-");
  await ada.call("Website.publish", { designId, slug, title: "Copied", html: "<h1>Still here</h1>" });

  const restored = await copyOf(original);
  await original.stop();

  const copy = await startServer(restored);
  const again = copy.visitor();
  const signIn = await again.post("/api/auth/login", { email: ada.email, password });
  assert.equal(signIn.status, 200, signIn.text);
  assert.deepEqual(objectIds(await currentDocument(again, designId)), ["kept"]);
  const { versions } = await again.call("Document.listVersions", { designId });
  assert.ok(versions.some(({ id, name }) => id === versionId && name === "Before the copy"));
  const { document } = await again.call("Document.getVersion", { designId, versionId });
  assert.deepEqual(objectIds(document), ["kept"]);
  const site = await copy.siteVisitor(slug).get("/");
  assert.equal(site.status, 200);
  assert.match(site.text, /Still here/);
});

test("a copy made by the guide's commands serves pictures and pages with the types that the original served", async () => {
  const original = await startServer();
  const ada = await original.person();
  const [png, jpeg] = [await newDesign(ada), await newDesign(ada)];
  await ada.call("Document.updateThumbnail", { designId: png, thumbnail: pixel });
  const thumbnail = dataUrl("image/jpeg", picture("jpeg", 16, 8));
  await ada.call("Document.updateThumbnail", { designId: jpeg, thumbnail });
  const { template } = await ada.call("Templates.publish", { designId: jpeg });
  const { id: photoId } = await ada.call("Photos.addPhotoData", { name: "p.png", dataUrl: pixel });
  const slug = unique("types-");
  await ada.call("Website.publish", { designId: png, slug, title: "Types", html: "<h1>Crème brûlée</h1>" });

  const paths = {
    [`/api/designs/${png}/thumbnail`]: "image/png",
    [`/api/designs/${jpeg}/thumbnail`]: "image/jpeg",
    [`/api/templates/${template.id}/thumbnail`]: "image/jpeg",
    [`/api/photos/${photoId}/thumbnail`]: "image/jpeg",
  };
  const typesAt = async (server) => {
    const person = ada.at(server);
    const types = {};
    for (const path of Object.keys(paths)) {
      const { status, headers } = await person.get(path);
      types[path] = `${status} ${headers["content-type"]}`;
    }
    const site = await server.siteVisitor(slug).get("/");
    types.site = `${site.status} ${site.headers["content-type"]}`;
    return types;
  };
  const expected = Object.fromEntries(Object.entries(paths).map(([path, type]) => [path, `200 ${type}`]));
  expected.site = "200 text/html; charset=utf-8";
  assert.deepEqual(await typesAt(original), expected);

  const copy = await startServer(await copyOf(original));
  await original.stop();
  assert.deepEqual(await typesAt(copy), expected);
  // A template published on the copy gets its thumbnail from a restored object.
  const { template: again } = await ada.at(copy).call("Templates.publish", { designId: png });
  const copied = await ada.at(copy).get(`/api/templates/${again.id}/thumbnail`);
  assert.equal(copied.headers["content-type"], "image/png");
});

test("the guide's restore drill, pasted, sends none of the mail that was waiting when the copy was taken", async () => {
  const [before, after] = [await mailCatcher(), await mailCatcher()];
  const original = await startServer(before.env);
  const ada = await original.person();
  const designId = await newDesign(ada);
  const grace = await newMember(original, designId, "editor");
  // One mention became a notification whose digest is due, one is saved but not yet looked at, and one share
  // mail is queued.
  const processed = [commentBy(ada, "Look, @grace")];
  await saveComments(original, ada, designId, processed);
  await original.stop();
  await original.sql("UPDATE notifications SET email_due_at = now() WHERE design_id = $1", designId);
  const saved = [...processed, commentBy(ada, "And here, @grace", { replies: [commentBy(ada, "@grace, again")] })];
  // Beside events that no editor would send, which the drill must get past.
  for (const payload of [saved, { id: "not a list" }, "text", [7, null, { id: null, replies: { id: 8 } }]]) {
    await original.sql(
      "INSERT INTO notification_events(kind, design_id, user_id, payload) VALUES ('comments', $1, $2, $3)",
      designId,
      ada.id,
      JSON.stringify(payload),
    );
  }
  await queueMail(original, grace.email);

  const copy = await startServer({ ...(await copyOf(original, backupCommands().drill)), ...after.env });
  // Saving the same comments again on the copy, within the minutes that they count as new, notifies nobody.
  await saveComments(copy, ada.at(copy), designId, saved);
  const marker = `${unique()}@example.com`;
  await queueMail(copy, marker);
  await after.next(marker);
  const waiting = async () =>
    (
      await copy.sql(`
        SELECT 'event' AS what FROM notification_events
        UNION ALL SELECT 'digest' FROM notifications WHERE email_due_at IS NOT NULL
        UNION ALL SELECT 'mail' FROM notification_outbox WHERE status IN ('pending', 'sending')`)
    ).map(({ what }) => what);
  await eventually(async () => !(await waiting()).includes("mail"));
  assert.deepEqual(await waiting(), []);
  assert.deepEqual(
    after.mails.map((mail) => mail.recipient),
    [marker],
  );
  assert.deepEqual(
    (await grace.at(copy).call("Notifications.list")).notifications.map(({ body }) => body),
    ["Look, @grace"],
  );
});
