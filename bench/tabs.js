// A share of the tabs of a crowd in one room, or of the people who move cursors in rooms beside it. Told to,
// it connects its tabs, has them join, move, leave or close all at once, and reports what reached them.
import { once } from "node:events";
import { setTimeout as sleep } from "node:timers/promises";
import { WebSocket } from "ws";

const tabs = [];
let delays = [];
let lastArrival = 0;

/** Milliseconds, small enough to travel as a coordinate. */
const now = () => performance.now() % 1e6;

async function connect(list) {
  for (const { url, join } of list) {
    const socket = new WebSocket(url, { skipUTF8Validation: true });
    const tab = { socket, join, paced: false, hungUp: new Set() };
    socket
      .on("error", () => {})
      .on("message", (bytes) => {
        const [arrival, text] = [now(), bytes.toString("latin1")];
        lastArrival = performance.now();
        if (text.includes('"t":"pace"')) tab.paced = true;
        if (tab.moving) for (const [, sent] of text.matchAll(/"x":([\d.]+)/g)) delays.push(arrival - sent);
        for (const [, from] of text.matchAll(/"from":"([^"]*)","kind":"gone"/g)) tab.hungUp.add(from);
      });
    await once(socket, "open");
    tabs.push(tab);
  }
  return tabs.length;
}

/** Has every tab join, and waits until each has its room's pace. */
async function join() {
  for (const tab of tabs) {
    tab.paced = false;
    tab.socket.send(JSON.stringify({ t: "join", ...tab.join }));
  }
  const end = performance.now() + 60_000;
  while (tabs.some((tab) => !tab.paced) && performance.now() < end) await sleep(20);
  return tabs.filter((tab) => tab.paced).length;
}

/** Waits until nothing has come for `span` milliseconds. */
async function quiet(span) {
  const end = performance.now() + 60_000;
  while (performance.now() - lastArrival < span && performance.now() < end) await sleep(50);
  return true;
}

/** Has every tab move its cursor 20 times a second, and reports each move's delay. */
async function move(seconds) {
  delays = [];
  let sent = 0;
  const end = performance.now() + seconds * 1000;
  const wander = async (tab) => {
    const { designId, clientId } = tab.join;
    tab.moving = true;
    await sleep(Math.random() * 50);
    for (; performance.now() < end; sent++) {
      tab.socket.send(
        JSON.stringify({
          t: "cursor",
          designId,
          clientId,
          pageId: "page",
          x: now(),
          y: 0,
        }),
      );
      await sleep(50);
    }
  };
  await Promise.all(tabs.map(wander));
  await sleep(1000);
  return { sent, delays: Float64Array.from(delays) };
}

function leave() {
  for (const { socket, join } of tabs) {
    socket.send(
      JSON.stringify({
        t: "leave",
        designId: join.designId,
        clientId: join.clientId,
      }),
    );
  }
  return true;
}

function close() {
  for (const { socket } of tabs) socket.terminate();
  tabs.length = 0;
  return true;
}

/** The fewest tabs that any of these tabs was told had hung up. */
const hungUp = () => Math.min(...tabs.map((tab) => tab.hungUp.size));

/** How many of these tabs are still connected. */
const open = () => tabs.filter(({ socket }) => socket.readyState === WebSocket.OPEN).length;

const orders = { connect, join, quiet, move, leave, close, hungUp, open };
process.on("message", async ([order, argument]) => process.send(await orders[order](argument)));
