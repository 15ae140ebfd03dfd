import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { readFileSync } from "node:fs";
import { test } from "node:test";
import { password, signUp } from "./support/accounts.js";
import { temporaryFolder } from "./support/cleanup.js";
import { addObject, currentDocument, edit, newDesign, objectIds } from "./support/designs.js";
import { newStorage, startServer, unique } from "./support/server.js";

/** The shell blocks of the operating guide's section on backups, found by what they run. */
function backupCommands() {
  const guide = readFileSync(new URL("../../docs/operating.md", import.meta.url), "utf8");
  const section = guide.slice(guide.indexOf("## Backups"), guide.indexOf("## Upgrades"));
  const blocks = [...section.matchAll(/```sh\n([\s\S]*?)```/g)].map(([, code]) => code);
  const pick = (word) => blocks.find((code) => code.includes(word)) ?? assert.fail(`no block runs ${word}`);
  return { settings: pick("AWS_ACCESS_KEY_ID"), backup: pick("pg_dump"), restore: pick("pg_restore") };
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

test("the guide's backup, pasted, restores a copy that signs in, keeps designs and versions and serves a site", async () => {
  const { settings, backup, restore } = backupCommands();
  const storage = await newStorage();
  const original = await startServer({ ...storage, DATABASE_URL: `${storage.DATABASE_URL}&pool_max_conns=4` });
  const ada = await signUp(original);
  const designId = await newDesign(ada);
  await edit(ada, designId, addObject("kept"));
  const { id: versionId } = await ada.call("Document.saveVersion", { designId, name: "Before the copy" });
  const slug = unique("copy-");
  await ada.call("Website.publish", { designId, slug, title: "Copied", html: "<h1>Still here</h1>" });

  const folder = temporaryFolder();
  paste(settings + backup, original.env, folder);
  const target = await newStorage();
  paste(settings + restore, target, folder);
  await original.stop();

  const copy = await startServer({ ...target, SESSION_SECRET: original.env.SESSION_SECRET });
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
