import assert from "node:assert/strict";
import { test } from "node:test";
import { edit, newDesign } from "./support/designs.js";
import { openTab, realtimeSecret, startRealtime } from "./support/realtime.js";
import { newStorage, startServer } from "./support/server.js";
import { sanitized } from "./support/wait.js";

const storage = { ...(await newStorage()), REALTIME_SECRET: realtimeSecret };
/** What `server` holds at most for a realtime service that takes nothing. */
const queueCapacityMiB = 32;

test("with the service stalled, large edits hold the server's memory to the queue's bytes", async () => {
  const service = await startRealtime();
  const server = await startServer({ ...storage, REALTIME_URL: service.url });
  const ada = await server.person();
  const designId = await newDesign(ada);
  const tab = await openTab(ada);
  const editOfOneMB = (n) => edit(ada, designId, { t: "page", id: "p", set: { background: `${n}`.repeat(1e6) } });
  const stream = async () => {
    for (let n = 0; n < 100; n++) await editOfOneMB(n % 10);
  };
  // The same edits while the service takes them, so that what the edits themselves cost is in the baseline.
  await stream();
  await tab.event("opsApplied");
  const idle = server.memory().peak;

  process.kill(service.pid, "SIGSTOP");
  try {
    await stream();
  } finally {
    process.kill(service.pid, "SIGCONT");
  }
  const grown = server.memory().peak - idle;
  // The address sanitizer keeps what is freed for a while, so only a plain build's memory says anything.
  assert.ok(sanitized || grown <= queueCapacityMiB, `the server grew by ${grown.toFixed(1)} MiB`);
});
