// A share of the simulated people. Told to, it connects them, and then has each move a cursor 20 times a second.
import { once } from "node:events";
import { setTimeout as sleep } from "node:timers/promises";
import { WebSocket } from "ws";

const people = [];
const delays = [];

/** Milliseconds, small enough to travel as a coordinate. */
const now = () => performance.now() % 1e6;

async function connect(list) {
  for (const { url, join } of list) {
    const socket = new WebSocket(url, { skipUTF8Validation: true });
    socket.on("message", (bytes) => {
      const arrival = now();
      for (const [, sent] of bytes.toString("latin1").matchAll(/"x":([\d.]+)/g)) delays.push(arrival - sent);
    });
    await once(socket, "open");
    if (join) socket.send(JSON.stringify({ t: "join", ...join }));
    people.push({ socket, join });
  }
  return people.length;
}

async function move(seconds) {
  let sent = 0;
  const end = performance.now() + seconds * 1000;
  const wander = async ({ socket, join: { designId, clientId } }) => {
    await sleep(Math.random() * 50);
    for (; performance.now() < end; sent++) {
      socket.send(JSON.stringify({ t: "cursor", designId, clientId, pageId: "page", x: now(), y: 0 }));
      await sleep(50);
    }
  };
  await Promise.all(people.map(wander));
  await sleep(1000);
  return { sent, delays: Float64Array.from(delays) };
}

process.on("message", async (order) =>
  process.send(await (order.connect ? connect(order.connect) : move(order.seconds))),
);
