import assert from "node:assert/strict";
import { test } from "node:test";
import * as designs from "./support/designs.js";
import { faultyStorage, startServer } from "./support/server.js";
import { sleep } from "./support/wait.js";

const { edit, newDesign, page } = designs;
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
