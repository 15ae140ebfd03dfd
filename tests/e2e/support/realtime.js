import { spawn } from "node:child_process";
import { createHmac } from "node:crypto";
import { once } from "node:events";
import { createInterface } from "node:readline";
import { WebSocket } from "ws";
import { atEnd } from "./cleanup.js";
import { freePort } from "./net.js";
import { Program } from "./program.js";
import { unique } from "./server.js";
import { eventually } from "./wait.js";

export const realtimeSecret = "a realtime secret for the tests only";

/** A ticket with these claims, good for 120 seconds, as `server` signs them. */
export function signTicket(claims) {
  const body = Buffer.from(JSON.stringify({ ...claims, e: Math.floor(Date.now() / 1000) + 120 })).toString("base64url");
  return `${body}.${createHmac("sha256", realtimeSecret).update(`realtime:${body}`).digest("base64url")}`;
}

/** The bearer token of realtime's publish endpoint for a secret, as `server` derives it. */
export const publishToken = (secret = realtimeSecret) =>
  createHmac("sha256", secret).update("realtime:publish").digest("base64url");

/** Starts the real realtime service. To restart it, stop it and pass its `env`. */
export async function startRealtime(env = {}) {
  const settings = { REALTIME_SECRET: realtimeSecret, LISTEN_ADDR: `127.0.0.1:${await freePort()}`, ...env };
  const service = Object.assign(new Program("realtime", settings), { url: `http://${settings.LISTEN_ADDR}` });
  await service.healthy(service.url);
  return service;
}

/** A browser tab's WebSocket. `messages` holds what has come and not been taken yet. */
class Tab {
  messages = [];
  clientId = unique("tab-");

  constructor(client, socket) {
    this.client = client;
    this.socket = socket;
    this.closed = new Promise((resolve) => socket.on("close", resolve));
    socket.on("error", () => {}).on("message", (frame) => this.messages.push(...[JSON.parse(frame)].flat()));
    atEnd(() => socket.terminate());
  }

  /** Sends a message of kind `t` as this tab, about the design that it last joined. */
  send(t, members) {
    this.socket.send(JSON.stringify({ t, clientId: this.clientId, designId: this.designId, ...members }));
  }

  /** Waits for the first message that `matches`, and takes it. */
  take(matches) {
    return eventually(() => {
      const index = this.messages.findIndex(matches);
      return index >= 0 && this.messages.splice(index, 1)[0];
    }, `a message for ${matches}`);
  }

  /** Waits for an event of that name whose payload `matches`, and returns the payload. */
  async event(name, matches = () => true) {
    return (await this.take((message) => message.event === name && matches(message.payload))).payload;
  }

  async join(designId, members) {
    const { ticket } = await this.client.call("Realtime.join", { designId });
    this.designId = designId.toLowerCase();
    this.send("join", { ticket, ...members });
    await this.take((message) => message.t === "pace" && message.designId === this.designId);
    return this;
  }

  /** Waits until all that the hub has queued for this tab is here, and takes it: to show what did not come. */
  async drain() {
    const designId = unique();
    this.send("presence", { designId });
    await this.take((message) => message.designId === designId);
    return this.messages.splice(0);
  }
}

/** Connects `client` the way the editor does. */
export async function openTab(client) {
  const { url, ticket } = (await client.get("/api/realtime/ticket")).json;
  const tab = new Tab(client, new WebSocket(`${url || client.url}/ws?ticket=${ticket}`));
  await once(tab.socket, "open");
  await tab.take((message) => message.t === "hello");
  return tab;
}

/**
 * A tab on a line that carries `bytesPerSecond` towards it, which answers pings as browsers do; after `slowFor`
 * seconds, when given, it reads at full speed, from `fastSince` on. `messages` holds each message with the time it
 * came; `closed` gives the close frame's status, or 1006 when it ended without one.
 */
export async function slowTab(client, bytesPerSecond, slowFor) {
  const { url, ticket } = (await client.get("/api/realtime/ticket")).json;
  const script = new URL("slow_reader.py", import.meta.url).pathname;
  const pace = [bytesPerSecond, ...(slowFor === undefined ? [] : [slowFor])];
  const reader = spawn("python3", [script, `${url || client.url}/ws?ticket=${ticket}`, ...pace]);
  reader.stdin.on("error", () => {});
  atEnd(() => reader.kill());
  const [messages, lines] = [[], createInterface({ input: reader.stdout })];
  let [status, fastSince] = [1006, undefined];
  lines.on("line", (line) => {
    const { arrived, text, closed, fast } = JSON.parse(line);
    if (closed) status = closed;
    else if (fast) fastSince = fast;
    else messages.push(...[JSON.parse(text)].flat().map((message) => ({ ...message, arrived })));
  });
  const closed = once(lines, "close").then(() => status);
  await eventually(() => messages.some((message) => message.t === "hello"), "the greeting");
  const tab = {
    client,
    clientId: unique("slow-"),
    messages,
    closed,
    get fastSince() {
      return fastSince;
    },
    /** As `Tab.send`. */
    send(t, members) {
      const message = { t, clientId: tab.clientId, designId: tab.designId, ...members };
      if (reader.stdin.writable) reader.stdin.write(`${JSON.stringify(message)}\n`);
    },
    async join(designId) {
      tab.designId = designId;
      tab.send("join", { ticket: (await client.call("Realtime.join", { designId })).ticket });
    },
  };
  return tab;
}
