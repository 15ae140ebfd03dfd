import assert from "node:assert/strict";
import { once } from "node:events";
import { readFileSync } from "node:fs";
import https from "node:https";
import { test } from "node:test";
import { WebSocket, WebSocketServer } from "ws";
import { selfSigned } from "./support/certificates.js";
import { temporaryFolder } from "./support/cleanup.js";
import { Client } from "./support/client.js";
import { edit, newDesign } from "./support/designs.js";
import { freePort, listen } from "./support/net.js";
import { openTab, realtimeSecret, startRealtime } from "./support/realtime.js";
import { newStorage, startServer } from "./support/server.js";
import { eventually, sanitized } from "./support/wait.js";

const storage = { ...(await newStorage()), REALTIME_SECRET: realtimeSecret };
/** What `server` holds at most for a realtime service that takes nothing. */
const queueCapacityMiB = 32;

const largeEdit = (person, designId, n) =>
  edit(person, designId, { t: "page", id: "p", set: { background: `${n % 10}`.repeat(1e6) } });

test("with the service stalled, large edits hold the server's memory to the queue's bytes", async () => {
  const service = await startRealtime();
  const server = await startServer({ ...storage, REALTIME_URL: service.url });
  const ada = await server.person();
  const designId = await newDesign(ada);
  const tab = await openTab(ada);
  // Three times the queue, or a little more than it where memory says nothing.
  const stream = async () => {
    for (let n = 0; n < (sanitized ? 40 : 100); n++) await largeEdit(ada, designId, n);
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
  // The queue fills up to its capacity; the allocator rounds blocks up to sizes of its own and keeps freed
  // pages for a while, which on a busy machine came to a few MiB more, where the whole stream would be 100.
  // The address sanitizer keeps what is freed for longer, so only a plain build's memory says anything.
  assert.ok(sanitized || grown <= queueCapacityMiB + 8, `the server grew by ${grown.toFixed(1)} MiB`);
});

/** Whether the kernel still has a connection from loopback port `local` to `remote`, in any state. */
const connected = (local, remote) =>
  readFileSync("/proc/net/tcp", "utf8")
    .split("\n")
    .some((line) => {
      const [, from, to] = line.trim().split(/\s+/);
      return (
        from?.endsWith(`:${local.toString(16).toUpperCase().padStart(4, "0")}`) &&
        to.endsWith(`:${remote.toString(16).toUpperCase().padStart(4, "0")}`)
      );
    });

test("a browser that stops reading behind the forwarded address is gone on both sides within the write limit", async () => {
  const metrics = new Client(`http://127.0.0.1:${await freePort()}`);
  const service = await startRealtime({ METRICS_ADDR: new URL(metrics.url).host });
  const server = await startServer({ ...storage, REALTIME_URL: service.url });
  const ada = await server.person();
  const designId = await newDesign(ada);
  const tab = await openTab(ada);
  const browserPort = tab.socket._socket.localPort;
  tab.socket.pause();

  // More than the kernel's buffers on the way and what the hub keeps for one browser.
  for (let n = 0; n < 30; n++) await largeEdit(ada, designId, n);
  const stalled = performance.now();
  await eventually(
    async () => !connected(server.port, browserPort) && (await metrics.get("/")).json.connections === 0,
    "both ends of the tunnel",
    20_000,
  );
  const waited = (performance.now() - stalled) / 1000;
  // Ours wait 10 s for a write; the test may take a while to notice.
  assert.ok(waited < 12, `the tunnel ended ${waited.toFixed(1)} s after the browser stopped reading`);
});

test("the forwarded address reaches a service over TLS both ways, and ends with it", async () => {
  const { key, cert } = selfSigned("localhost");
  const target = https.createServer({ key, cert });
  new WebSocketServer({ server: target }).on("connection", (socket, request) => {
    socket.send(request.url);
    socket.on("message", (message) => (`${message}` === "end" ? socket.close(4000, "done") : socket.send(message)));
  });
  const port = await listen(target);
  const server = await startServer({
    ...storage,
    REALTIME_URL: `https://localhost:${port}`,
    SSL_CERT_FILE: `${temporaryFolder({ "ca.pem": cert })}/ca.pem`,
  });
  const browser = new WebSocket(`${server.url}/ws?ticket=t`);
  const messages = [];
  browser.on("message", (message) => messages.push(`${message}`));
  await once(browser, "open");
  // Larger than the pieces and records in which it crosses.
  const large = "x".repeat(3_000_000);
  browser.send(large);
  browser.send("end");
  const [status] = await once(browser, "close");
  assert.deepEqual([messages.length, messages[0], messages[1] === large, status], [2, "/ws?ticket=t", true, 4000]);
});
