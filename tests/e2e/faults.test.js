// Edits go on while every part of the system is killed, stalled and cut off in turn. The database and the
// store are this file's own, so that they can really be killed.
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { once } from "node:events";
import { chmodSync, readdirSync } from "node:fs";
import { test } from "node:test";
import { atEnd, temporaryFolder } from "./support/cleanup.js";
import { faultyProxy, freePort } from "./support/net.js";
import { openTab, realtimeSecret, startRealtime } from "./support/realtime.js";
import { startServer } from "./support/server.js";
import { eventually, sanitized, sleep } from "./support/wait.js";

async function services(command) {
  const script = `set -e; source scripts/lib/setup.sh; source scripts/lib/services.sh; ${command}`;
  const [status] = await once(spawn("bash", ["-c", script], { stdio: ["ignore", "ignore", "inherit"] }), "exit");
  assert.equal(status, 0, command);
}

const folder = temporaryFolder();
chmodSync(folder, 0o755);
const [databasePort, storePort] = [await freePort(), await freePort(5)];
const startDatabase = () => services(`start_postgres ${folder}/postgres ${databasePort} secret`);
const killDatabase = () => services(`stop_postgres ${folder}/postgres immediate`);
const startStore = () => services(`start_s3 ${folder}/s3 ${storePort} secret`);
const killStore = () => services(`stop_processes ${folder}/s3`);
atEnd(() => Promise.all([killDatabase(), killStore()]));

test("no acknowledged edit is lost, and the server recovers by itself", async (t) => {
  await Promise.all([startDatabase(), startStore()]);
  let realtime = await startRealtime();
  const database = await faultyProxy(`127.0.0.1:${databasePort}`);
  const store = await faultyProxy(`127.0.0.1:${storePort}`);
  const hub = await faultyProxy(realtime.env.LISTEN_ADDR);
  let server = await startServer({
    DATABASE_URL: `postgres://orvane:secret@${database.address}/postgres?sslmode=disable&pool_max_conns=4`,
    S3_ENDPOINT: store.address,
    S3_ACCESS_KEY: "dev:key",
    S3_SECRET_KEY: "secret",
    REALTIME_URL: `http://${hub.address}`,
    REALTIME_SECRET: realtimeSecret,
  });
  const ada = server.visitor();
  await ada.post("/api/auth/signup", { email: "ada@example.com", name: "Ada", password: "0123456789" });
  const { tabId: designId } = await ada.call("Library.createDesign", { width: 100, height: 100 });
  const load = async () => (await ada.call("Document.load", { designId })).document.pages[0];
  const page = (await load()).id;

  const acknowledged = new Map();
  let editing = true;
  t.after(() => (editing = false));
  const write = async (clientId) => {
    for (let count = 0; editing || !acknowledged.has(`${clientId}-${count}`);) {
      if (acknowledged.has(`${clientId}-${count}`)) count++;
      const id = `${clientId}-${count}`;
      const batch = { designId, clientId, batchId: id, ops: [{ t: "add", page, id, data: {} }] };
      // As the editor does, it sends the same batch until it hears that it was stored.
      const reply = await ada.rpc("Document.applyOps", batch, { signal: AbortSignal.timeout(1000) }).catch(() => null);
      if (reply?.ok) acknowledged.set(id, reply.result.seq);
      await sleep(5, null, { signal: t.signal });
    }
  };
  const writers = Promise.all(["a", "b", "c", "d"].map(write));
  /** Enough further edits for a compaction, so that the store is in use too. */
  const progress = (after, target = acknowledged.size + 120) =>
    eventually(() => acknowledged.size >= target, `edits after ${after}`, 60_000);

  await progress("the start");
  await server.stop("SIGKILL");
  server = await startServer(server.env);
  await progress("the server's restart");
  const descriptors = () => readdirSync(`/proc/${server.pid}/fd`).length;
  const before = { descriptors: descriptors(), memory: server.memory().resident };

  await killDatabase();
  await startDatabase();
  await progress("the database's restart");
  await killStore();
  await progress("the store's end");
  await startStore();
  await realtime.stop("SIGKILL");
  await progress("the realtime service's end");
  realtime = await startRealtime(realtime.env);
  for (const [name, proxy] of Object.entries({ database, store, hub })) {
    proxy.stall();
    await sleep(1500);
    proxy.cut();
    proxy.resume();
    await progress(`the ${name} stalled and was cut off`);
  }
  const tab = await openTab(ada);
  await tab.event("opsApplied");
  tab.socket.terminate();
  editing = false;
  await writers;

  assert.deepEqual((await load()).objects.map(({ id }) => id).sort(), [...acknowledged.keys()].sort());
  assert.deepEqual(
    [...acknowledged.values()].sort((a, b) => a - b),
    Array.from(acknowledged, (_, index) => index + 1),
  );
  // The allowance is for connections that are kept open for reuse.
  await eventually(() => descriptors() <= before.descriptors + 12, "the descriptors to be closed");
  if (!sanitized) await eventually(() => server.memory().resident < before.memory + 16, "the memory to be given back");
  t.diagnostic(
    `${acknowledged.size} edits; before ${JSON.stringify(before)}, after ${descriptors()} and ${server.memory().resident}`,
  );
});
