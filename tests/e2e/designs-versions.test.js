import assert from "node:assert/strict";
import { test } from "node:test";
import * as designs from "./support/designs.js";
import { bucketOf } from "./support/bucket.js";
import { startServer } from "./support/server.js";
import { eventually } from "./support/wait.js";

const { addObject, currentDocument, designRow, documentOf, edit, newDesign, objectIds, page, storeUnchecked } = designs;
const server = await startServer();
const ada = await server.person();
const versions = async (designId) => (await ada.call("Document.listVersions", { designId })).versions;
const save = async (designId, name = "Draft") => (await ada.call("Document.saveVersion", { designId, name })).id;
const read = async (designId, versionId) => (await ada.call("Document.getVersion", { designId, versionId })).document;
const safetyCopies = async (designId) => (await versions(designId)).filter(({ kind }) => kind === "restore");

/** Adds a version for each of the `ages`, which are intervals counted back from the start of today. */
function plant(designId, name, ages) {
  return server.sql(
    `INSERT INTO design_versions(design_id, seq, document_key, kind, name, page_count, created_at)
     SELECT $1, 0, age, 'auto', $2, 1, date_trunc('day', now(), 'UTC') - age::interval FROM unnest($3::text[]) age`,
    designId,
    name,
    ages,
  );
}

test("an edit takes an automatic version, unless there is one from the last ten minutes", async () => {
  const [recent, stale] = [await newDesign(ada), await newDesign(ada)];
  for (const [designId, age] of [
    [recent, "9 minutes"],
    [stale, "10 minutes"],
  ]) {
    const id = await save(designId);
    await server.sql("UPDATE design_versions SET created_at = now() - $2::interval WHERE id = $1", id, age);
    await edit(ada, designId, addObject("o"));
  }
  const { id, createdAt, ...taken } = await eventually(async () => (await versions(stale)).at(-2));
  assert.deepEqual(taken, { kind: "auto", name: "", pageCount: 1, createdBy: "Ada Lovelace" });
  assert.match(createdAt, /T\d\d:\d\d:\d\dZ$/);
  assert.deepEqual(objectIds(await read(stale, id)), ["o"]);
  assert.equal((await versions(recent)).length, 1);
});

test("versions are named and renamed within their limits, and only through their own design", async () => {
  const [designId, other] = [await newDesign(ada), await newDesign(ada)];
  const versionId = await save(designId, ` ${"é".repeat(100)} `);
  const renamed = async (name) => {
    await ada.call("Document.renameVersion", { designId, versionId, name });
    return (await versions(designId)).map((version) => [version.kind, version.name]);
  };
  assert.deepEqual(await renamed("  "), [["auto", ""]]);
  assert.deepEqual(await renamed(" Final "), [["named", "Final"]]);

  const badName = "A version's name must be 1 to 100 characters.";
  const missing = "That version doesn’t exist.";
  await plant(designId, "Old", Array(199).fill("1 day"));
  for (const [method, payload, message] of [
    ["saveVersion", { designId, name: " " }, badName],
    ["saveVersion", { designId, name: "One more" }, "This design has too many named versions. Remove a name first."],
    ["renameVersion", { designId, versionId, name: "x".repeat(101) }, badName],
    ["renameVersion", { designId: other, versionId, name: "Mine" }, missing],
    ["getVersion", { designId: other, versionId }, missing],
    ["restoreVersion", { designId, versionId: "first" }, missing],
  ]) {
    assert.equal((await ada.refusal(`Document.${method}`, payload)).message, message);
  }
});

test("named versions stop at 200 however many servers save them at once", async () => {
  const { LISTEN_ADDR, PUBLIC_URL, ...shared } = server.env;
  const others = await Promise.all([startServer(shared), startServer(shared)]);
  const people = [ada, ...others.map((other) => ada.at(other))];
  const designId = await newDesign(ada);
  await plant(designId, "Old", Array(197).fill("1 day"));
  const replies = await Promise.all(
    Array.from({ length: 6 }, (_, turn) =>
      people[turn % 3].rpc("Document.saveVersion", { designId, name: `New ${turn}` }),
    ),
  );
  const refusals = replies.filter(({ ok }) => !ok).map(({ error }) => error);
  const tooMany = {
    code: "INVALID_ARGUMENT",
    message: "This design has too many named versions. Remove a name first.",
  };
  assert.deepEqual(refusals, [tooMany, tooMany, tooMany]);
  const named = "SELECT count(*)::int AS count FROM design_versions WHERE design_id = $1 AND name IS NOT NULL";
  assert.deepEqual(await server.sql(named, designId), [{ count: 200 }]);
  // The refused ones keep no copy.
  await eventually(() => bucketOf(server).keys(`designs/${designId}/version-`).length === 3);
});

test("unnamed versions thin out to the newest twenty, and one a day for a month", async () => {
  const designId = await newDesign(ada);
  const kept = [...Array.from({ length: 20 }, (_, index) => `${index + 1} minutes`), "28 days 1 hour"];
  await plant(designId, null, [...kept, "21 minutes", "28 days 2 hours", "31 days"]);
  await plant(designId, "Named", ["400 days"]);
  await save(designId);
  const rows = await server.sql(
    "SELECT * FROM design_versions WHERE design_id = $1 ORDER BY created_at DESC",
    designId,
  );
  assert.deepEqual(
    rows.slice(1).map((row) => row.document_key),
    [...kept, "400 days"],
  );
});

test("a restore keeps today's comments, and gets a design with too many pages working again", async () => {
  const designId = await newDesign(ada, { comments: ["old"] });
  const versionId = await save(designId);
  const pages = Array.from({ length: 500 }, (_, index) => ({ t: "addPage", id: `p${index}`, data: page() }));
  await storeUnchecked(server, designId, ...pages, { t: "doc", set: { title: "Overgrown", comments: ["new"] } });
  const refusal = await ada.refusal("Document.saveVersion", { designId, name: "Too big" });
  assert.equal(refusal.message, "A design needs 1–500 pages.");
  const before = await currentDocument(ada, designId);

  assert.deepEqual(await ada.call("Document.restoreVersion", { designId, versionId }), {});
  assert.deepEqual(await currentDocument(ada, designId), documentOf({ comments: ["new"] }));
  assert.equal((await designRow(server, designId)).title, "Plan");
  const [copy] = await safetyCopies(designId);
  assert.equal(copy.pageCount, 501);
  assert.deepEqual(await read(designId, copy.id), before);
  await save(designId);
});

test("restores among ceaseless edits succeed, and lose no acknowledged batch or comment", async () => {
  const designId = await newDesign(ada);
  const versionId = await save(designId);
  const acknowledged = [];
  let restoring = true;
  const write = async (writer) => {
    for (let turn = 0; restoring; turn++) {
      const id = `${writer}-${turn}`;
      acknowledged.push({ id, seq: await edit(ada, designId, addObject(id), { t: "doc", set: { comments: [id] } }) });
    }
  };
  const restore = async () => {
    for (let round = 1; round <= 3; round++) {
      const seen = acknowledged.length;
      await eventually(() => acknowledged.length > seen + 8);
      await ada.call("Document.restoreVersion", { designId, versionId });
    }
  };
  await Promise.all([restore().finally(() => (restoring = false)), ...[0, 1, 2, 3].map(write)]);

  const copies = await Promise.all((await safetyCopies(designId)).map(({ id }) => read(designId, id)));
  assert.equal(copies.length, 3);
  const current = await currentDocument(ada, designId);
  const inOrder = acknowledged.sort((left, right) => left.seq - right.seq).map(({ id }) => id);
  assert.deepEqual([...copies.reverse(), current].flatMap(objectIds), inOrder);
  assert.deepEqual(current.comments, inOrder.slice(-1));
});
