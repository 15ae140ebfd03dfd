import assert from "node:assert/strict";
import { randomInt } from "node:crypto";
import { test } from "node:test";
import { bucketOf } from "./support/bucket.js";
import * as designs from "./support/designs.js";
import { startServer } from "./support/server.js";
import { eventually, sleep } from "./support/wait.js";

const { addObject, batchOf, bulkyOp, currentDocument, designRow, documentOf, edit, newDesign, newMember } = designs;
const { noAccess, objectIds, page, sendExactly, storeUnchecked } = designs;
const server = await startServer();
const ada = await server.person();
const compactedTo = (id, seq) => eventually(async () => (await designRow(server, id)).snapshot === seq);
// Never due, so that the notification loop leaves the events to be looked at.
await server.sql("ALTER TABLE notification_events ALTER next_attempt_at SET DEFAULT 'infinity'");
const events = (id) => server.sql("SELECT kind, user_id, payload FROM notification_events WHERE design_id = $1", id);

test("a design loads merged, or as its snapshot and the batches exactly as they were sent", async () => {
  const designId = await newDesign(ada);
  const head = { type: "RESULT", filePath: "", designId, access: "owner", readOnly: false };
  const load = (ops) => ada.call("Document.load", { designId: designId.toUpperCase(), ops });
  assert.deepEqual(await load(false), { ...head, seq: 0, batches: [], document: documentOf() });

  const ops = '[ {"set": {"z": 1.50, "title": "<é>"},\n "t": "doc"} ]';
  assert.deepEqual((await sendExactly(ada, { designId, clientId: 'a"b', batchId: "1", ops })).result, { seq: 1 });
  const { text } = await ada.post("/api/rpc", { service: "Document", method: "ops", payload: { designId } });
  assert.ok(text.includes(`"batches":[{"seq":1,"clientId":"a\\"b","batchId":"1","ops":${ops}}]`), text);
  assert.equal((await designRow(server, designId)).bytes, Buffer.byteLength(ops));

  // Only a load that hands over the snapshot counts as opening the design.
  const opened = async () =>
    (await server.sql("SELECT opened_at::text FROM design_opens WHERE design_id = $1", designId))[0].opened_at;
  const openedBefore = await opened();
  const { batches } = JSON.parse(text).result;
  assert.deepEqual(await load(false), { ...head, document: documentOf({ title: "<é>", z: 1.5 }) });
  assert.equal(await opened(), openedBefore);
  assert.deepEqual(await load(true), { ...head, seq: 0, batches, document: documentOf() });
  assert.notEqual(await opened(), openedBefore);
});

test("a refused batch or document stores nothing", async () => {
  const designId = await newDesign(ada);
  const needsIds = "A batch needs a client id and a batch id.";
  for (const [change, message] of [
    [{ clientId: "" }, needsIds],
    [{ batchId: "x".repeat(65) }, needsIds],
    [{ batchId: "a\0" }, needsIds],
    [{ ops: '[{"t":"pages"},{"t":"move"}]' }, "operation 1 (move): unknown operation"],
    [{ ops: Buffer.from('[{"t":"doc","set":{"a":"\xFF"}}]', "latin1") }, "operations are not valid: invalid UTF-8"],
  ]) {
    const { error } = await sendExactly(ada, { ...batchOf(designId), ops: '[{"t":"pages"}]', ...change });
    assert.deepEqual(error, { code: "INVALID_ARGUMENT", message });
  }
  const saving = await ada.refusal("Document.save", { designId, document: documentOf({ pages: [] }) });
  assert.equal(saving.message, "A design needs 1–500 pages.");
  assert.deepEqual(await ada.refusal("Document.applyOps", batchOf("no id", { t: "pages" })), noAccess);
  assert.equal((await designRow(server, designId)).head, 0);
});

test("a batch's last title is listed and its last comments become one event, whatever text they hold", async () => {
  const designId = await newDesign(ada);
  const title = async () => (await designRow(server, designId)).title;
  await edit(ada, designId, { t: "doc", set: { title: "A" } }, { t: "doc", set: { title: "  " } });
  await edit(ada, designId, { t: "set", page: "p", id: "o", set: { title: "Not the design's", comments: [] } });
  assert.deepEqual([await title(), await events(designId)], ["Untitled design", []]);

  const comments = String.raw`[{"text":"a\u0000\ud800\\u0000", "\u0000":[1e999999, 0e-99999, -1e308, 1e-300, 2.5, 7, true, {}]}]`;
  const set = String.raw`{"title":" b\u0000\udc00 ","comments":${comments}}`;
  const batch = { ...batchOf(designId), ops: `[{"t":"doc","set":{"comments":[]}},{"t":"doc","set":${set}}]` };
  for (const _ of ["first", "repeat"]) assert.deepEqual((await sendExactly(ada, batch)).result, { seq: 3 });
  assert.equal(await title(), "b\uFFFD\uFFFD");
  const payload = [{ text: "a\uFFFD\uFFFD\\u0000", "\uFFFD": [null, 0, null, 0, 2.5, 7, true, {}] }];
  assert.deepEqual(await events(designId), [{ kind: "comments", user_id: ada.id, payload }]);
  assert.deepEqual((await currentDocument(ada, designId)).comments, JSON.parse(comments));
});

test("a person who loses the right to edit is soon refused", async () => {
  const designId = await newDesign(ada);
  const grace = await newMember(server, designId, "editor");
  await edit(grace, designId, { t: "pages" });
  await server.sql("DELETE FROM design_members WHERE design_id = $1", designId);
  const { code } = await eventually(
    async () => (await grace.rpc("Document.applyOps", batchOf(designId, { t: "pages" }))).error,
  );
  assert.equal(code, "NOT_FOUND");
});

test("compaction folds the log, and keeps one stretch of it for clients that are behind", async () => {
  const designId = await newDesign(ada);
  const since = async (seq) => {
    const { batches, reload } = await ada.call("Document.ops", { designId, since: seq });
    return reload ? "reload" : batches.map((batch) => batch.seq);
  };
  for (let count = 1; count < 100; count++) await edit(ada, designId, addObject(`o${count}`));
  assert.equal((await designRow(server, designId)).snapshot, 0);
  await edit(ada, designId, { t: "addPage", id: "q", data: { ...page(), width: 50 } }, { t: "doc", unset: ["title"] });
  await compactedTo(designId, 100);
  const { title, width, page_count, bytes } = await designRow(server, designId);
  assert.deepEqual([title, width, page_count, bytes], ["Untitled design", 50, 2, 0]);
  assert.deepEqual(await since(98), [99, 100]);

  await edit(ada, designId, bulkyOp());
  await compactedTo(designId, 101);
  const answers = await Promise.all([-1, 99, 100, 101, 500].map(since));
  assert.deepEqual(answers, ["reload", "reload", [101], [], []]);
  const { seq, batches, document } = await ada.call("Document.load", { designId });
  assert.deepEqual([seq, batches, document.pages[1].objects.length], [101, [], 99]);
  assert.ok(Date.parse(document.updatedAt));
});

test("a whole save takes the log's place and sends followers to reload", async () => {
  const designId = await newDesign(ada);
  await edit(ada, designId, addObject("dropped"));
  const document = documentOf({ title: " Saved ", pages: [page("p"), page("q")] });
  assert.deepEqual(await ada.call("Document.save", { designId, document }), { type: "RESULT", filePath: "" });
  const { head, snapshot, bytes, title, page_count } = await designRow(server, designId);
  assert.deepEqual([head, snapshot, bytes, title, page_count], [2, 2, 0, "Saved", 2]);
  assert.deepEqual(await server.sql("SELECT FROM design_ops WHERE design_id = $1", designId), []);
  assert.deepEqual(await ada.call("Document.ops", { designId, since: 1 }), { reload: true });
  assert.deepEqual(await currentDocument(ada, designId), document);
  assert.equal(await edit(ada, designId, addObject("kept")), 3);
});

test("eight writers who resend through two servers get one gapless log, across compactions", async () => {
  const { LISTEN_ADDR, ...shared } = server.env;
  const other = await startServer(shared);
  const designId = await newDesign(ada);
  await server.sql(`
    CREATE TABLE ever_logged AS SELECT seq, ops FROM design_ops WITH NO DATA;
    CREATE FUNCTION keep() RETURNS trigger LANGUAGE plpgsql
      AS 'BEGIN INSERT INTO ever_logged VALUES (NEW.seq, NEW.ops); RETURN NEW; END';
    CREATE TRIGGER keep AFTER INSERT ON design_ops FOR EACH ROW EXECUTE FUNCTION keep()`);

  const sent = [];
  const write = async (writer) => {
    for (let turn = 0; turn < 45; turn++) {
      const id = `${writer}-${turn}`;
      const batch = {
        designId,
        clientId: `w${writer}`,
        batchId: `${turn}`,
        ops: `[ ${JSON.stringify(addObject(id))}]`,
      };
      const [first, second] = await Promise.all([ada, ada.at(other)].map((client) => sendExactly(client, batch)));
      assert.deepEqual(first, second);
      assert.equal(sent[first.result.seq - 1], undefined);
      sent[first.result.seq - 1] = { id, ops: batch.ops };
      if (turn % 10 === writer) assert.ok(objectIds(await currentDocument(ada.at(other), designId)).includes(id));
    }
  };
  await Promise.all([0, 1, 2, 3, 4, 5, 6, 7].map(write));

  const logged = await server.sql("SELECT seq::int, ops::text FROM ever_logged ORDER BY seq");
  assert.deepEqual(
    logged,
    sent.map(({ ops }, index) => ({ seq: index + 1, ops })),
  );
  assert.equal(logged.length, 360);
  await eventually(async () => (await designRow(server, designId)).snapshot >= 100);
  assert.deepEqual(
    objectIds(await currentDocument(ada, designId)),
    sent.map(({ id }) => id),
  );
  const { snapshot, bytes } = await designRow(server, designId);
  assert.equal(
    bytes,
    sent.slice(snapshot).reduce((sum, { ops }) => sum + ops.length, 0),
  );
});

test("a snapshot that a save or a compaction replaces stays two minutes for readers, and then goes", async () => {
  const designId = await newDesign(ada);
  const { document_key: created } = await designRow(server, designId);
  await ada.call("Document.save", { designId, document: documentOf({ title: "Saved" }) });
  const { document_key: saved } = await designRow(server, designId);
  await edit(ada, designId, bulkyOp());
  await compactedTo(designId, 2);
  const { document_key: current } = await designRow(server, designId);
  const snapshots = () => bucketOf(server).keys(`designs/${designId}/document`).sort();
  assert.deepEqual(snapshots(), [created, saved, current].sort());

  const pending = await server.sql(
    "SELECT key, extract(epoch FROM due_at - now()) AS wait FROM snapshot_removals WHERE design_id = $1",
    designId,
  );
  assert.deepEqual(pending.map(({ key }) => key).sort(), [created, saved].sort());
  for (const { wait } of pending) assert.ok(Number(wait) > 100 && Number(wait) <= 120, `due in ${wait} s`);
  // As if the two minutes had passed.
  await server.sql("UPDATE snapshot_removals SET due_at = now() WHERE design_id = $1", designId);
  await eventually(async () => snapshots().length === 1);
  assert.deepEqual(snapshots(), [current]);
  assert.deepEqual(await server.sql("SELECT FROM snapshot_removals WHERE design_id = $1", designId), []);
  assert.equal((await currentDocument(ada, designId)).title, "Saved");
});

const pagesOf = (count) => Array.from({ length: count }, (_, n) => page(`p${n}`));
const addPage = (id) => ({ t: "addPage", id, after: "", data: page(id) });
const tooManyPages = { code: "INVALID_ARGUMENT", message: "A design needs 1–500 pages." };
const compactionFailed = (designId) => new RegExp(`msg="compact design" design=${designId}`);

test("no batch gives a design a 501st page, not even two at once through two servers", async () => {
  const { LISTEN_ADDR, ...shared } = server.env;
  const other = await startServer(shared);
  const designId = await newDesign(ada, { pages: pagesOf(499) });
  const pageCount = async () => (await currentDocument(ada, designId)).pages.length;

  // Each would be the 500th page.
  const first = [batchOf(designId, addPage("a")), batchOf(designId, addPage("b"))];
  const answers = await Promise.all([ada, ada.at(other)].map((client, n) => client.rpc("Document.applyOps", first[n])));
  const accepted = answers.findIndex(({ ok }) => ok);
  assert.deepEqual(answers[accepted].result, { seq: 1 });
  assert.deepEqual(answers[1 - accepted].error, tooManyPages);
  // A resend is no new page.
  assert.deepEqual(await ada.call("Document.applyOps", first[accepted]), { seq: 1 });

  // Replacing a page, or adding one where another goes, leaves 500.
  assert.equal(await edit(ada.at(other), designId, addPage("p7")), 2);
  assert.equal(await edit(ada, designId, { t: "delPage", id: "p3" }, addPage("c")), 3);
  assert.deepEqual(await ada.refusal("Document.applyOps", batchOf(designId, addPage("d"))), tooManyPages);
  await edit(ada, designId, bulkyOp());
  await compactedTo(designId, 4);
  assert.equal((await designRow(server, designId)).page_count, 500);

  // A log stored by an earlier version may hold more. It loads, and takes no more pages until it is saved.
  await storeUnchecked(server, designId, addPage("old1"), addPage("old2"));
  assert.equal(await pageCount(), 502);
  assert.deepEqual(await ada.refusal("Document.applyOps", batchOf(designId, addPage("d"))), tooManyPages);
  assert.equal(await edit(ada, designId, addPage("p6")), 6);
  assert.equal(await edit(ada, designId, { t: "delPage", id: "p4" }, { t: "delPage", id: "p5" }, addPage("d")), 7);
  assert.equal(await pageCount(), 501);
  await ada.call("Document.save", { designId, document: documentOf({ pages: pagesOf(499) }) });
  assert.equal(await edit(ada.at(other), designId, addPage("e")), 9);
  assert.deepEqual(await ada.refusal("Document.applyOps", batchOf(designId, addPage("f"))), tooManyPages);
  assert.doesNotMatch(server.log + other.log, compactionFailed(designId));
});

test("a design that only ops have edited always compacts, however its pages come and go", async () => {
  const { LISTEN_ADDR, ...shared } = server.env;
  const other = await startServer(shared);
  const designId = await newDesign(ada, { pages: pagesOf(495) });
  // A quarter of the ids at most name a page, so that adding and removing at random presses on the limit. The
  // ballast has the log folded every few batches.
  const pageOp = () => (randomInt(2) ? addPage(`p${randomInt(2000)}`) : { t: "delPage", id: `p${randomInt(2000)}` });
  const ballast = { t: "doc", set: { ballast: "x".repeat(40 * 1024) } };
  let refused = 0;
  const write = async (client) => {
    for (let turn = 0; turn < 75; turn++) {
      const ops = Array.from({ length: 1 + randomInt(4) }, pageOp);
      const { ok, error } = await client.rpc("Document.applyOps", batchOf(designId, ...ops, ballast));
      if (!ok) {
        assert.deepEqual(error, tooManyPages);
        refused++;
      }
    }
  };
  await Promise.all([ada, ada.at(other), ada, ada.at(other)].map(write));

  // The last batch may have come while a compaction ran, which then left it out.
  const failed = () => compactionFailed(designId).test(server.log + other.log);
  await eventually(async () => {
    const { head, snapshot } = await designRow(server, designId);
    if (head === snapshot || failed()) return true;
    await edit(ada, designId, bulkyOp());
    await sleep(300);
  }, "the log folded up to its head");
  assert.ok(!failed(), "a compaction failed");
  assert.ok(refused > 0, "no batch came up against the limit");
  const { pages } = await currentDocument(ada, designId);
  assert.ok(pages.length <= 500);
  assert.equal((await designRow(server, designId)).page_count, pages.length);
});

test("a batch sent again after a thousand others and four compactions gets its first number, and applies once", async () => {
  const designId = await newDesign(ada);
  const grace = await newMember(server, designId, "editor");
  const mine = batchOf(designId, addObject("mine"));
  const { seq } = await ada.call("Document.applyOps", mine);
  for (let round = 0; round < 4; round++) {
    const { snapshot } = await designRow(server, designId);
    const writers = Array.from({ length: 10 }, async (_, writer) => {
      for (let turn = 0; turn < 25; turn++) await edit(grace, designId, addObject(`${round}-${writer}-${turn}`));
    });
    await Promise.all(writers);
    await eventually(async () => (await designRow(server, designId)).snapshot > snapshot);
  }
  await edit(grace, designId, { t: "del", page: "p", id: "mine" });
  const batchRows = () =>
    server.sql("SELECT FROM design_ops WHERE design_id = $1 AND batch_id = $2", designId, mine.batchId);
  assert.deepEqual(await batchRows(), []);

  assert.deepEqual(await ada.call("Document.applyOps", mine), { seq });
  assert.equal((await designRow(server, designId)).head, 1002);
  const objects = objectIds(await currentDocument(ada, designId));
  assert.deepEqual([objects.length, objects.includes("mine")], [1000, false]);
});

test("receipts older than a week are forgotten within a minute of a start, and younger ones kept", async () => {
  const designId = await newDesign(ada);
  const receipts = (age) =>
    server.sql(
      `SELECT count(*)::int AS n FROM design_batch_receipts WHERE design_id = $1 AND created_at ${age}`,
      designId,
    );
  // More than one step's worth, as a server that was restarted often, and so never purged, may have left.
  await server.sql(
    `INSERT INTO design_batch_receipts(design_id, client_id, batch_id, seq, created_at)
     SELECT $1, 'tab', n::text, n, now() - interval '7 days' - n * interval '1 second'
     FROM generate_series(1, 25000) AS n`,
    designId,
  );
  const recent = batchOf(designId, addObject("recent"));
  const { seq } = await ada.call("Document.applyOps", recent);
  await server.sql(
    "UPDATE design_batch_receipts SET created_at = now() - interval '6 days' WHERE batch_id = $1",
    recent.batchId,
  );
  await server.sql("DELETE FROM design_ops WHERE design_id = $1", designId);

  const { LISTEN_ADDR, ...shared } = server.env;
  await startServer(shared);
  await eventually(async () => (await receipts("< now() - interval '7 days'"))[0].n === 0, "old receipts", 60_000);
  assert.deepEqual(await receipts("> now() - interval '7 days'"), [{ n: 1 }]);
  assert.deepEqual(await ada.call("Document.applyOps", recent), { seq });
});
