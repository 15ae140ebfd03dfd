import { randomInt } from "node:crypto";
import { once } from "node:events";
import { writeFileSync } from "node:fs";
import http from "node:http";
import net from "node:net";
import { join } from "node:path";
import { buffer } from "node:stream/consumers";
import { atEnd } from "./cleanup.js";

async function isFree(port) {
  const probe = net.createServer().listen(port, "127.0.0.1");
  const listening = await once(probe, "listening").catch(() => false);
  await new Promise((resolve) => probe.close(resolve));
  return listening;
}

const claimed = new Set();

/**
 * Whether `port` was still free to claim for this process, and, when scripts/test names a folder for it in
 * TEST_PORTS, for every test file that runs beside it. Between the check that a port is unused and the listen,
 * another file could otherwise pick the same one, and its tests would talk to the other file's server.
 */
function claim(port) {
  if (claimed.has(port)) return false;
  if (process.env.TEST_PORTS) {
    try {
      writeFileSync(join(process.env.TEST_PORTS, String(port)), "", { flag: "wx" });
    } catch (error) {
      if (error.code === "EEXIST") return false;
      throw error;
    }
  }
  claimed.add(port);
  return true;
}

/**
 * The first of `count` unused ports in a row, from below those that the kernel hands out so that they stay unused,
 * and given out once in a test run.
 */
export async function freePort(count = 1) {
  for (;;) {
    const first = randomInt(20000, 32000);
    const ports = Array.from({ length: count }, (_, i) => first + i);
    if (ports.every(claim) && (await Promise.all(ports.map(isFree))).every(Boolean)) return first;
  }
}

/** Makes any Node server listen on loopback until the tests end, and returns its port. */
export async function listen(server, port = 0, host = "127.0.0.1") {
  const sockets = new Set();
  server.on("connection", (socket) => sockets.add(socket.on("close", () => sockets.delete(socket))));
  await once(server.listen(port, host), "listening");
  atEnd(() => {
    server.close();
    for (const socket of sockets) socket.destroy();
  });
  return server.address().port;
}

/** A request listener that reads the whole body into `request.body` and adds the request to `requests` first. */
export function recording(requests, handle) {
  return async (request, response) => {
    request.body = await buffer(request).catch(() => Buffer.alloc(0));
    requests.push(request);
    await handle(request, response);
  };
}

/** An HTTP peer. `handle(request, response)` finds the whole body in `request.body`; `requests` keeps them all. */
export async function standIn(handle) {
  const requests = [];
  const port = await listen(http.createServer(recording(requests, handle)));
  return { url: `http://127.0.0.1:${port}`, port, requests };
}

/** Sends `bytes` as they are and returns, as Latin-1, all that comes back before the server closes. */
export async function rawExchange(port, bytes, { hangUp = false } = {}) {
  const socket = net.connect(port, "127.0.0.1");
  hangUp ? socket.end(bytes, "latin1") : socket.write(bytes, "latin1");
  return (await buffer(socket)).toString("latin1");
}

/**
 * A TCP proxy to `address` ("host:port") that fails on demand. `intercept(bytes, link)` sees what the client
 * sends, before it is passed on; it may call `link.cut()`, or `link.cutReply()` to pass the bytes on and cut
 * the connection in place of the answer. `stall()` holds all traffic until `resume()`, and `stallAtNext()` does
 * so when a client next sends something, resolving then; `cut()` ends every connection; while `refusing` is set,
 * new ones end at once.
 */
export async function faultyProxy(address) {
  const [host, port] = address.split(":");
  const links = new Set();
  let stalled = false;
  const proxy = {
    intercept: null,
    refusing: false,
    cut: () => links.forEach((link) => link.cut()),
    stall: () => setStalled(true),
    resume: () => setStalled(false),
    stallAtNext: () =>
      new Promise((resolve) => {
        proxy.intercept = () => {
          proxy.intercept = null;
          resolve(proxy.stall());
        };
      }),
  };
  function setStalled(value) {
    stalled = value;
    for (const { sockets } of links) sockets.forEach((socket) => (stalled ? socket.pause() : socket.resume()));
  }
  proxy.port = await listen(
    net.createServer({ noDelay: true }, (client) => {
      if (proxy.refusing) return client.destroy();
      const upstream = net.connect({ host, port: Number(port), noDelay: true });
      let cuttingReply = false;
      const link = {
        sockets: [client, upstream],
        cut: () => link.sockets.forEach((socket) => socket.destroy()),
        cutReply: () => (cuttingReply = true),
      };
      links.add(link);
      client.on("data", (bytes) => {
        proxy.intercept?.(bytes, link);
        if (!upstream.destroyed) upstream.write(bytes);
      });
      upstream.on("data", (bytes) => (cuttingReply ? link.cut() : client.write(bytes)));
      upstream.on("error", link.cut).on("close", () => client.end());
      client.on("error", link.cut).on("close", () => (links.delete(link), upstream.destroy()));
      setStalled(stalled);
    }),
  );
  proxy.address = `127.0.0.1:${proxy.port}`;
  return proxy;
}
