import assert from "node:assert/strict";
import { afterEach, test } from "node:test";
import * as designs from "./support/designs.js";
import { bucketOf } from "./support/bucket.js";
import { faultyStorage, startServer } from "./support/server.js";
import { eventually, sleep } from "./support/wait.js";

const { addObject, batchOf, bulkyOp, currentDocument, designRow, documentOf, edit, newDesign, objectIds, pixel } =
  designs;
const { env, database, store } = await faultyStorage();
let server = await startServer(env);
const ada = await server.person();
const saved = documentOf({ title: "Saved" });

afterEach(() => (database.intercept = store.intercept = null));

/** Does `act(link)` the first time that the server sends something matching `pattern` through `proxy`. */
function once(proxy, pattern, act) {
  return new Promise((resolve) => {
    proxy.intercept = (bytes, link) => {
      if (!pattern.test(bytes.toString("latin1"))) return;
      proxy.intercept = null;
      act?.(link);
      resolve(link);
    };
  });
}

/**
 * Does `act(link)` at the commit of the first transaction that names a new snapshot (or whatever matches `names`),
 * and at no other statement's or background job's.
 */
function onceAtSwitch(act, names = /\/document-\d+-/) {
  const inTransaction = new Set();
  const naming = new Set();
  return new Promise((resolve) => {
    database.intercept = (bytes, link) => {
      const text = bytes.toString("latin1");
      if (/\bBEGIN\b/.test(text)) return inTransaction.add(link);
      if (inTransaction.has(link) && names.test(text)) naming.add(link);
      if (!/\b(COMMIT|ROLLBACK)\b/.test(text)) return;
      if (naming.has(link)) {
        database.intercept = null;
        resolve(act(link));
      }
      inTransaction.delete(link);
      naming.delete(link);
    };
  });
}

/** Holds back the store's answer to the next request that matches, and gives the function that lets it go. */
async function holdAnswer(pattern) {
  const link = await once(store, pattern, ({ sockets: [toServer] }) => toServer.cork());
  return () => link.sockets[0].uncork();
}

const holdCompaction = (designId) => holdAnswer(new RegExp(`^PUT \\S+${designId}/document-[1-9]`));

/** A design with one edit, and a version recent enough that no other is taken in the background. */
async function editedDesign() {
  const designId = await newDesign(ada);
  const { id: versionId } = await ada.call("Document.saveVersion", { designId, name: "Empty" });
  await edit(ada, designId, addObject("kept"));
  return { designId, versionId };
}

const assertIntact = async (designId) => assert.deepEqual(objectIds(await currentDocument(ada, designId)), ["kept"]);

test("while the store fails nothing claims success, and edits go on", async () => {
  const { designId, versionId } = await editedDesign();
  await ada.call("Document.updateThumbnail", { designId, thumbnail: pixel });
  store.intercept = (_, link) => link.cut();
  for (const [method, payload, code] of [
    ["Document.save", { designId, document: saved }, "WRITE_FAILED"],
    ["Document.load", { designId }, "READ_FAILED"],
    ["Document.saveVersion", { designId, name: "Lost" }, "INTERNAL"],
    ["Document.restoreVersion", { designId, versionId }, "INTERNAL"],
    ["Library.createFromTemplate", { document: saved }, "INTERNAL"],
    ["Templates.publish", { designId }, "INTERNAL"],
  ]) {
    const { result, error } = await ada.rpc(method, payload);
    assert.equal((error ?? result).code, code, method);
  }
  assert.equal((await ada.get(`/api/designs/${designId}/thumbnail`)).status, 502);
  await edit(ada, designId, bulkyOp());
  await server.logged(/msg="compact design"/);

  store.intercept = null;
  await assertIntact(designId);
  await eventually(
    async () => (await edit(ada, designId, { t: "pages" })) && (await designRow(server, designId)).snapshot,
  );
  await assertIntact(designId);
});

test("when the answer to a write is cut off, what it wrote stays readable, and is answered as done", async () => {
  const { designId, versionId } = await editedDesign();
  const cutReplyTo = (pattern) => once(database, pattern, (link) => link.cutReply());
  const cutReplyToSwitch = (names) => onceAtSwitch((link) => link.cutReply(), names);
  const outcome = (method, payload) => ada.rpc(method, payload).then(({ result, error }) => (error ?? result).code);

  const batch = { ...batchOf(designId, addObject("unsure")), batchId: "unsure" };
  cutReplyTo(/unsure/);
  assert.equal(await outcome("Document.applyOps", batch), "INTERNAL");
  assert.deepEqual(await ada.call("Document.applyOps", batch), { seq: 2 });

  cutReplyToSwitch();
  await edit(ada, designId, bulkyOp());
  await server.logged(new RegExp(`msg="compact design" design=${designId}`));
  assert.equal((await ada.call("Document.load", { designId })).seq, 3);

  // Each of these learns on a connection of its own that its commit went through.
  cutReplyToSwitch();
  assert.equal((await ada.call("Document.save", { designId, document: saved })).type, "RESULT");
  assert.deepEqual(await currentDocument(ada, designId), saved);
  assert.equal((await ada.call("Document.load", { designId })).seq, 4);

  cutReplyToSwitch();
  assert.deepEqual(await ada.call("Document.restoreVersion", { designId, versionId }), {});
  assert.deepEqual(await currentDocument(ada, designId), documentOf());

  cutReplyToSwitch(/\/version-/);
  const { id: unsure } = await ada.call("Document.saveVersion", { designId, name: "Unsure" });
  // At the statement's parameters, since its text may go ahead alone to be prepared.
  cutReplyTo(/Sure/);
  assert.deepEqual(await ada.call("Document.renameVersion", { designId, versionId: unsure, name: "Sure" }), {});
  const { versions } = await ada.call("Document.listVersions", { designId });
  assert.deepEqual(
    versions.map(({ kind, name }) => [kind, name]),
    [
      ["named", "Sure"],
      ["restore", ""],
      ["named", "Empty"],
    ],
  );
  assert.equal(versions[0].id, unsure);
  for (const { id } of versions) await ada.call("Document.getVersion", { designId, versionId: id });

  cutReplyTo(/templates\//);
  assert.equal(await outcome("Templates.publish", { designId }), "INTERNAL");
  const [{ slug }] = (await ada.call("Templates.getForDesign", { designId })).templates;
  cutReplyTo(/designs\/.*\/document\.json/);
  assert.equal(await outcome("Templates.use", { slug }), "INTERNAL");
  const [newest] = (await ada.call("Library.listDesigns")).designs;
  assert.notEqual(newest.id, designId);
  assert.equal((await currentDocument(ada, newest.id)).title, "Plan");
});

test("a change whose commit goes unanswered, and whose outcome cannot be learnt, is said to be maybe made", async () => {
  const { designId, versionId } = await editedDesign();
  const maybe = {
    code: "OUTCOME_UNKNOWN",
    message:
      "The link to the database was lost before this change was confirmed, so it may have been made. Reload to see.",
  };
  // The reply to the commit is lost, and so is every later statement about the design until the answer is in.
  const losing = (link) => {
    link.cutReply();
    database.intercept = (bytes, other) => bytes.includes(designId) && other.cut();
  };
  const named = async () =>
    (await server.sql("SELECT name FROM design_versions WHERE design_id = $1 ORDER BY created_at", designId)).map(
      ({ name }) => name,
    );
  for (const [method, payload, cut, made] of [
    [
      "Document.save",
      { designId, document: saved },
      () => onceAtSwitch(losing),
      async () => assert.equal((await designRow(server, designId)).title, "Saved"),
    ],
    [
      "Document.saveVersion",
      { designId, name: "Maybe" },
      () => onceAtSwitch(losing, /\/version-/),
      async () => assert.deepEqual(await named(), ["Empty", "Maybe"]),
    ],
    [
      "Document.renameVersion",
      { designId, versionId, name: "First" },
      () => once(database, /First/, losing),
      async () => assert.deepEqual(await named(), ["First", "Maybe"]),
    ],
    [
      "Document.restoreVersion",
      { designId, versionId },
      () => onceAtSwitch(losing),
      async () => assert.equal((await designRow(server, designId)).title, "Plan"),
    ],
  ]) {
    cut();
    const { result, error } = await ada.rpc(method, payload);
    database.intercept = null;
    const answer = method === "Document.save" ? { type: "ERROR", ...maybe } : maybe;
    assert.deepEqual(error ?? result, answer, method);
    await made();
  }
  // A change known to have failed is still told so.
  database.intercept = (bytes, link) => bytes.includes(designId) && link.cut();
  const lost = await ada.refusal("Document.renameVersion", { designId, versionId, name: "Lost" });
  assert.equal(lost.code, "INTERNAL");
});

test("a failing database is not mistaken for having no access", async () => {
  const { designId } = await editedDesign();
  database.intercept = (bytes, link) => bytes.includes(designId) && link.cut();
  assert.equal((await ada.refusal("Library.removeDesign", { id: designId })).code, "INTERNAL");
  assert.equal((await ada.refusal("Document.updateThumbnail", { designId, thumbnail: pixel })).code, "INTERNAL");
});

test("a compaction leaves alone a rename that overtakes it", async () => {
  const { designId } = await editedDesign();
  const [release] = await Promise.all([holdCompaction(designId), edit(ada, designId, bulkyOp())]);
  const rename = { t: "doc", set: { title: "Renamed" } };
  await edit(ada, designId, rename);
  assert.equal((await designRow(server, designId)).snapshot, 0);
  release();
  await eventually(async () => (await designRow(server, designId)).snapshot === 2);
  const { title, bytes } = await designRow(server, designId);
  assert.deepEqual([title, bytes], ["Renamed", JSON.stringify([rename]).length]);
});

test("a compaction that a save overtakes removes its own snapshot", async () => {
  const { designId } = await editedDesign();
  const [release] = await Promise.all([holdCompaction(designId), edit(ada, designId, bulkyOp())]);
  await ada.call("Document.save", { designId, document: saved });
  await Promise.all([once(store, new RegExp(`^DELETE \\S+${designId}/document-2-`)), release()]);
  assert.deepEqual(await currentDocument(ada, designId), saved);
});

test("a load that a save overtakes starts again", async () => {
  const { designId } = await editedDesign();
  const held = holdAnswer(/^GET \S+document\.json/);
  const loading = currentDocument(ada, designId);
  const release = await held;
  await ada.call("Document.save", { designId, document: saved });
  release();
  assert.deepEqual(await loading, saved);
});

test("a server killed in the middle of a save or a compaction leaves the design as it was", async () => {
  for (const start of [
    (designId) => assert.rejects(ada.rpc("Document.save", { designId, document: saved })),
    (designId) => edit(ada, designId, bulkyOp()).catch(() => {}),
  ]) {
    const { designId } = await editedDesign();
    const dying = onceAtSwitch((link) => (server.stop("SIGKILL"), link.cut()));
    await Promise.all([start(designId), dying, server.closed]);
    server = await startServer(server.env);
    await assertIntact(designId);
  }
});

test("a store that is down for 30 s costs each design a few warnings and no edit, and folding resumes by itself", async () => {
  const [busy, idle] = [await newDesign(ada), await newDesign(ada)];
  const warnings = (designId) => server.log.split("\n").filter((line) => line.includes(`design=${designId}`));
  store.refusing = true;
  store.cut();
  try {
    // Past the threshold, so that every later batch of the busy design asks for a compaction.
    await Promise.all([edit(ada, idle, bulkyOp()), edit(ada, busy, bulkyOp())]);
    for (let note = 0, back = Date.now() + 30_000; Date.now() < back; note += 1) {
      await edit(ada, busy, { t: "doc", set: { note } });
      await sleep(10);
    }
  } finally {
    store.refusing = false;
  }
  // Nothing more is sent to the idle design: it must be folded all the same.
  await eventually(
    async () => (await designRow(server, busy)).snapshot > 0 && (await designRow(server, idle)).snapshot > 0,
    "both designs folded",
    60_000,
  );
  for (const designId of [busy, idle]) {
    const failed = warnings(designId).filter((line) => line.includes('msg="compact design"'));
    assert.ok(failed.length >= 1 && failed.length <= 6, failed.join("\n"));
    assert.match(failed[0], /retry=1s/);
  }
});

test("a snapshot whose time runs out before its compaction names it is removed, and the next one folds", async () => {
  const { designId } = await editedDesign();
  const [release] = await Promise.all([holdCompaction(designId), edit(ada, designId, bulkyOp())]);
  // Stored, and waiting for the store's answer, while its time to be named runs out.
  const due = "UPDATE snapshot_removals SET due_at = now() WHERE key LIKE $1 RETURNING key";
  const [{ key }] = await server.sql(due, `designs/${designId}/document-2-%`);
  await eventually(async () => (await server.sql("SELECT FROM snapshot_removals WHERE key = $1", key)).length === 0);
  release();
  await server.logged(
    new RegExp(`msg="compact design" design=${designId} err="the new snapshot was not named in time.* retry=1s`),
  );
  await eventually(async () => (await designRow(server, designId)).snapshot === 2);
  const { document_key } = await designRow(server, designId);
  assert.notEqual(document_key, key);
  assert.deepEqual(bucketOf(server).keys(`designs/${designId}/document-2-`), [document_key]);
  await assertIntact(designId);
});

test("a server killed under edits leaves no snapshot behind once its removals fall due", async () => {
  const { designId } = await editedDesign();
  const snapshots = () => bucketOf(server).keys(`designs/${designId}/document`);
  await ada.call("Document.save", { designId, document: saved });
  await edit(ada, designId, bulkyOp());
  await eventually(async () => (await designRow(server, designId)).snapshot === 3);
  // The save that is killed between storing its snapshot and naming it.
  const dying = onceAtSwitch((link) => (server.stop("SIGKILL"), link.cut()));
  await Promise.all([assert.rejects(ada.rpc("Document.save", { designId, document: saved })), dying, server.closed]);
  assert.equal(snapshots().length, 4);

  // As if the two minutes had passed.
  await server.sql("UPDATE snapshot_removals SET due_at = now()");
  server = await startServer(server.env);
  await eventually(async () => snapshots().length === 1);
  assert.deepEqual(snapshots(), [(await designRow(server, designId)).document_key]);
  assert.equal((await currentDocument(ada, designId)).ballast.length, bulkyOp().set.ballast.length);
});

test("a switch that comes after its snapshot's removal fell due fails, though the sweep that took the removal gave up", async () => {
  for (const road of [
    {
      pattern: "document-[1-9]",
      start: (designId) => edit(ada, designId, bulkyOp()),
      settle: async (designId) => {
        await server.logged(new RegExp(`msg="compact design" design=${designId} err=.* retry=1s`));
        await eventually(async () => (await designRow(server, designId)).snapshot === 2);
      },
    },
    {
      pattern: "document-0-",
      start: (designId) => ada.call("Document.save", { designId, document: saved }),
      settle: async (designId, answer) => {
        const message = "Saving failed. Check your connection and try again.";
        assert.deepEqual(answer, { type: "ERROR", code: "WRITE_FAILED", message });
        await assertIntact(designId);
      },
    },
  ]) {
    const { designId } = await editedDesign();
    const held = holdAnswer(new RegExp(`^PUT \\S+${designId}/${road.pattern}`));
    const answer = road.start(designId);
    const release = await held;
    // Stored, its answer held, while its time runs out; the sweep that takes its removal finds the store failing,
    // and lets the row go again.
    const due = "UPDATE snapshot_removals SET due_at = now() WHERE key ~ $1 RETURNING key";
    const [{ key }] = await server.sql(due, `^designs/${designId}/${road.pattern}`);
    await new Promise((resolve) => {
      store.intercept = (bytes, link) => {
        if (/^DELETE /.test(bytes.toString("latin1")) && bytes.includes(key)) resolve(link.cut());
      };
    });
    const unlocked = "SELECT key FROM snapshot_removals WHERE key = $1 FOR UPDATE SKIP LOCKED";
    await eventually(async () => (await server.sql(unlocked, key)).length === 1, "the sweep letting the row go");
    release();
    await road.settle(designId, await answer);

    store.intercept = null;
    const prefix = `designs/${designId}/document-`;
    await eventually(() => bucketOf(server).keys(key).length === 0, `${key} removed`);
    const { document_key } = await designRow(server, designId);
    assert.notEqual(document_key, key);
    assert.deepEqual(bucketOf(server).keys(prefix), document_key.startsWith(prefix) ? [document_key] : []);
  }
});

test("a server killed while a restore holds the design leaves nothing unnamed but the restore's safety copy", async () => {
  const { designId, versionId } = await editedDesign();
  // Each of the two copies taken beside edits is overtaken by an edit, so the third holds the design's edits off.
  const copying = new RegExp(`^PUT \\S+${designId}/version-`);
  let copies = 0;
  store.intercept = (bytes, { sockets: [toServer] }) => {
    if (!copying.test(bytes.toString("latin1")) || ++copies > 2) return;
    toServer.cork();
    edit(ada, designId, addObject(`meanwhile-${copies}`)).then(() => toServer.uncork());
  };
  // At the insert of the safety copy's row: the restore's snapshot is stored by then.
  const dying = once(database, new RegExp(`designs/${designId}/version-`), (link) => {
    server.stop("SIGKILL");
    link.cut();
  });
  await Promise.all([
    assert.rejects(ada.rpc("Document.restoreVersion", { designId, versionId })),
    dying,
    server.closed,
  ]);
  store.intercept = null;
  assert.equal(copies, 3);

  // As if the two minutes had passed.
  await server.sql("UPDATE snapshot_removals SET due_at = now()");
  server = await startServer(server.env);
  const pending = () => server.sql("SELECT FROM snapshot_removals WHERE design_id = $1", designId);
  await eventually(async () => (await pending()).length === 0);
  const named = await server.sql(
    `SELECT document_key FROM designs WHERE id = $1 UNION SELECT document_key FROM design_versions WHERE design_id = $1`,
    designId,
  );
  const unnamed = bucketOf(server)
    .keys(`designs/${designId}/`)
    .filter((key) => !named.some(({ document_key }) => document_key === key));
  assert.equal(unnamed.length, 1, unnamed.join(", "));
  assert.match(unnamed[0], /\/version-/);
  assert.deepEqual(objectIds(await currentDocument(ada, designId)), ["kept", "meanwhile-1", "meanwhile-2"]);
});

test("a restore that holds edits off past its time says that the design was busy, and restores nothing", async () => {
  const { designId, versionId } = await editedDesign();
  // Each of the two copies taken beside edits is overtaken by an edit; the third, taken while edits wait, is held.
  const copying = new RegExp(`^PUT \\S+${designId}/version-`);
  let copies = 0;
  store.intercept = (bytes, { sockets: [toServer] }) => {
    if (!copying.test(bytes.toString("latin1"))) return;
    toServer.cork();
    if (++copies <= 2) edit(ada, designId, addObject(`meanwhile-${copies}`)).then(() => toServer.uncork());
    else setTimeout(() => toServer.uncork(), 11_000);
  };
  assert.deepEqual(await ada.refusal("Document.restoreVersion", { designId, versionId }), {
    code: "BUSY",
    message: "The design was too busy to restore, and nothing was restored. Try again in a moment.",
  });
  store.intercept = null;
  assert.deepEqual(objectIds(await currentDocument(ada, designId)), ["kept", "meanwhile-1", "meanwhile-2"]);
  const { versions } = await ada.call("Document.listVersions", { designId });
  assert.deepEqual(
    versions.map(({ kind }) => kind),
    ["named"],
  );
});

test("a save whose thumbnail the store fails is saved all the same", async () => {
  const { designId } = await editedDesign();
  store.intercept = (bytes, link) => /^PUT \S+\/thumbnail/.test(bytes.toString("latin1")) && link.cut();
  assert.equal((await ada.call("Document.save", { designId, document: saved, thumbnail: pixel })).type, "RESULT");
  store.intercept = null;
  assert.equal((await designRow(server, designId)).title, "Saved");
  await server.logged(new RegExp(`msg="design thumbnail" design=${designId}`));
});

test("a save or restore that cannot read whom to tell is answered as done", async () => {
  const { designId, versionId } = await editedDesign();
  // The first statement after the commit that names the design is the read of its audience.
  const cutAfterSwitch = () =>
    onceAtSwitch(() => (database.intercept = (bytes, link) => bytes.includes(designId) && link.cut()));

  cutAfterSwitch();
  assert.equal((await ada.call("Document.save", { designId, document: saved })).type, "RESULT");
  database.intercept = null;
  assert.equal((await designRow(server, designId)).title, "Saved");

  cutAfterSwitch();
  assert.deepEqual(await ada.call("Document.restoreVersion", { designId, versionId }), {});
  database.intercept = null;
  assert.equal((await designRow(server, designId)).title, "Plan");
  await server.logged(new RegExp(`msg="announce design replacement" design=${designId}`));
});
