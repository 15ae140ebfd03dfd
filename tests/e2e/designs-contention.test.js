import assert from "node:assert/strict";
import { test } from "node:test";
import { Client } from "./support/client.js";
import * as designs from "./support/designs.js";
import { freePort } from "./support/net.js";
import { faultyStorage, startServer } from "./support/server.js";
import { eventually, sleep } from "./support/wait.js";

const { addObject, batchOf, currentDocument, designRow, edit, newDesign, page } = designs;
const { env, store } = await faultyStorage();
const server = await startServer(env);
const ada = await server.person();

const percentile = (values, fraction) => values.sort((a, b) => a - b)[Math.ceil(fraction * values.length) - 1];

/**
 * Edits the design until `until` settles, and gives each edit's time in milliseconds: one batch after another, or,
 * with a `pace`, every `pace` ms whether or not the edits before have been answered.
 */
async function editUntil(designId, until, pace) {
  const edits = [];
  let going = true;
  until.finally(() => (going = false));
  for (let turn = 0; going; turn++) {
    const start = performance.now();
    const timed = edit(ada, designId, { t: "set", page: "p", id: "o", set: { x: turn } }).then(
      () => performance.now() - start,
    );
    edits.push(timed);
    await (pace ? sleep(pace) : timed);
  }
  return Promise.all(edits);
}

test("a restore that holds a large design's edits off holds up no other design's", async () => {
  // A design of 4 MB, a copy of which takes the store a second to write during the restore.
  const pages = ["p", "q", "r", "s"].map((id) => ({ ...page(id), background: id.repeat(1_000_000) }));
  const [large, other] = [await newDesign(ada, { pages }), await newDesign(ada)];
  // Recent versions, so that no automatic one is taken meanwhile.
  const { id: versionId } = await ada.call("Document.saveVersion", { designId: large, name: "Before" });
  await ada.call("Document.saveVersion", { designId: other, name: "Before" });
  const slowCopies = new RegExp(`^PUT \\S+${large}/version-`);

  const run = async (work) => {
    const done = work();
    const [times, ...held] = await Promise.all([
      editUntil(other, done, 5),
      ...Array.from({ length: 8 }, () => editUntil(large, done)),
    ]);
    await done;
    return { other: percentile(times, 0.99), longest: Math.max(...held.flat()) };
  };
  const alone = await run(() => new Promise((resolve) => setTimeout(resolve, 4000)));
  store.intercept = (bytes, { sockets: [toServer] }) => {
    if (!slowCopies.test(bytes.toString("latin1"))) return;
    toServer.cork();
    setTimeout(() => toServer.uncork(), 1000);
  };
  const restoring = await run(() => ada.call("Document.restoreVersion", { designId: large, versionId }));
  store.intercept = null;

  assert.ok(restoring.longest > 900, `the large design's edits waited ${restoring.longest} ms at most`);
  const [during, without] = [restoring.other, alone.other].map(Math.round);
  assert.ok(
    during < without + 50,
    `the other design's edits took ${during} ms at the 99th percentile, ${without} ms alone`,
  );
  const { versions } = await ada.call("Document.listVersions", { designId: large });
  assert.equal(versions.filter(({ kind }) => kind === "restore").length, 1);
  assert.equal((await ada.call("Document.load", { designId: large })).document.pages.length, 4);
});

test("two servers fold each design once, and every batch is stored once and in order", async (t) => {
  const servers = await Promise.all(
    [0, 1].map(async () => {
      const metrics = new Client(`http://127.0.0.1:${await freePort()}`);
      const started = await startServer({ ...env, METRICS_ADDR: new URL(metrics.url).host });
      return Object.assign(started, { metrics });
    }),
  );
  // Documents of some size, which take a while to fold.
  const background = "b".repeat(300_000);
  const [first, second] = [await newDesign(ada), await newDesign(ada)];
  for (const designId of [first, second]) {
    await ada.call("Document.save", {
      designId,
      document: { ...designs.documentOf(), pages: [{ ...page(), background, objects: [{ id: "o" }] }] },
    });
  }
  await server.sql(`
    CREATE TABLE ever_logged AS SELECT design_id, seq, client_id, batch_id FROM design_ops WITH NO DATA;
    CREATE FUNCTION keep() RETURNS trigger LANGUAGE plpgsql
      AS 'BEGIN INSERT INTO ever_logged VALUES (NEW.design_id, NEW.seq, NEW.client_id, NEW.batch_id); RETURN NEW; END';
    CREATE TRIGGER keep AFTER INSERT ON design_ops FOR EACH ROW EXECUTE FUNCTION keep();
    CREATE TABLE ever_folded (design_id uuid, seq bigint);
    CREATE FUNCTION folded() RETURNS trigger LANGUAGE plpgsql
      AS 'BEGIN INSERT INTO ever_folded VALUES (NEW.id, NEW.snapshot_seq); RETURN NEW; END';
    CREATE TRIGGER folded AFTER UPDATE OF snapshot_seq ON designs FOR EACH ROW
      WHEN (NEW.snapshot_seq <> OLD.snapshot_seq AND NEW.document_key ~ '/document-[1-9]') EXECUTE FUNCTION folded()`);
  let stored = 0;
  store.intercept = (bytes) => /^PUT \S+\/document-[1-9]/.test(bytes.toString("latin1")) && stored++;

  // Two people edit the first design, one through each server; a third edits the second through both in turn.
  const clients = [
    { designId: first, at: [0] },
    { designId: first, at: [1] },
    { designId: second, at: [0, 1] },
  ];
  const acknowledged = [];
  const until = Date.now() + 20_000;
  await Promise.all(
    clients.map(async ({ designId, at }, client) => {
      for (let turn = 0; Date.now() < until; turn++) {
        const person = ada.at(servers[at[turn % at.length]]);
        const op = { t: "set", page: "p", id: "o", set: { [`c${client}`]: turn } };
        const batch = { ...batchOf(designId, op), clientId: `c${client}`, batchId: `${turn}` };
        const { seq } = await person.call("Document.applyOps", batch);
        acknowledged.push({ design_id: designId, seq, client_id: batch.clientId, batch_id: batch.batchId });
      }
    }),
  );

  const byDesignAndSeq = (left, right) => left.design_id.localeCompare(right.design_id) || left.seq - right.seq;
  const logged = await server.sql("SELECT design_id::text, seq::int, client_id, batch_id FROM ever_logged");
  assert.deepEqual(logged.sort(byDesignAndSeq), acknowledged.sort(byDesignAndSeq));
  for (const designId of [first, second]) {
    const seqs = acknowledged.filter(({ design_id }) => design_id === designId).map(({ seq }) => seq);
    // A save made each design's first number its own.
    assert.deepEqual(
      seqs,
      Array.from(seqs, (_, index) => index + 2),
    );
  }
  for (const [client, { designId }] of clients.entries()) {
    const turns = acknowledged
      .filter(({ client_id }) => client_id === `c${client}`)
      .map(({ batch_id }) => Number(batch_id));
    assert.deepEqual(
      turns,
      Array.from(turns, (_, index) => index),
      "each client's batches in the order sent",
    );
    const [object] = (await currentDocument(ada, designId)).pages[0].objects;
    assert.equal(object[`c${client}`], turns.length - 1);
  }

  // A fold that is stored and then thrown away costs as much as one that is committed.
  const folds = async () => [stored, (await server.sql("SELECT count(*)::int AS n FROM ever_folded"))[0].n];
  let [last, settled] = [[], Date.now()];
  while (Date.now() - settled < 2000) {
    const now = await folds();
    if (now.join() !== last.join()) [last, settled] = [now, Date.now()];
    await sleep(100);
  }
  // Folds that the last batches set going store their snapshots after those batches were answered.
  store.intercept = null;
  const [storedFolds, committed] = last;
  const thrownAway = storedFolds - committed;
  assert.ok(committed >= 20, `${committed} folds committed`);
  assert.ok(thrownAway <= committed / 10, `${thrownAway} folds thrown away, ${committed} committed`);
  const counted = await Promise.all(servers.map(async ({ metrics }) => (await metrics.get("/")).json.designs));
  const sum = (name) => counted.reduce((total, figures) => total + figures[name], 0);
  assert.deepEqual([sum("foldsCommitted"), sum("foldsThrownAway")], [committed, thrownAway]);
  t.diagnostic(
    `${acknowledged.length} batches, ${committed} folds committed, ${thrownAway} thrown away, ` +
      `${sum("foldsLeftToOthers")} left to the other server`,
  );
});

test("two and three servers take one automatic version of each design that falls due on all of them at once", async () => {
  const servers = await Promise.all([0, 1, 2].map(() => startServer(env)));
  // Copies that take the store a while, so that every server is still examining a design when the others start.
  store.intercept = (bytes, { sockets: [toServer] }) => {
    if (!/^PUT \S+\/version-/.test(bytes.toString("latin1"))) return;
    toServer.cork();
    setTimeout(() => toServer.uncork(), 200);
  };
  for (const count of [2, 3]) {
    const ids = await Promise.all(Array.from({ length: 4 }, () => newDesign(ada)));
    // Every server takes a batch of every design, none of which has a version yet.
    const editing = servers
      .slice(0, count)
      .flatMap((at, index) => ids.map((designId) => edit(ada.at(at), designId, addObject(`by-${index}`))));
    await Promise.all(editing);
    const taken = () => server.sql("SELECT design_id::text FROM design_versions WHERE design_id = ANY($1)", ids);
    await eventually(async () => new Set((await taken()).map(({ design_id }) => design_id)).size === ids.length);
    // Whatever the others were about to take, they would have stored by now.
    await sleep(1500);
    const versions = await taken();
    assert.equal(versions.length, ids.length, `${count} servers took ${versions.length} versions of ${ids.length}`);
  }
  store.intercept = null;
});
