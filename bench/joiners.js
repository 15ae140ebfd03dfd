// A share of a crowd that comes into one room. Told to, it opens its people's sockets; then it has them join
// on a schedule and waits until each has the whole presence list; then it has each of them change their
// status every second for a while, and reports the presence bytes per second that came.
import { once } from "node:events";
import { setTimeout as sleep } from "node:timers/promises";
import { WebSocket } from "ws";

const people = [];
/** One list for each person in it, each with its user id. */
const listed = (text) => text.split('"userId"').length - 1;

async function connect(list) {
  for (const { url, join } of list) {
    const socket = new WebSocket(url, { skipUTF8Validation: true });
    const person = { socket, join, bytes: 0, arrivals: [], last: "" };
    socket.on("message", (bytes) => {
      const text = bytes.toString("latin1");
      if (!text.includes('"presenceChanged"')) return;
      person.bytes += bytes.length;
      person.arrivals.push([Date.now(), bytes.length]);
      person.last = text;
    });
    await once(socket, "open");
    people.push(person);
  }
  return people.length;
}

/** Person `first + k` joins at `start + (first + k) * span / count`, in Unix milliseconds. */
async function join({ start, span, count, first }) {
  people.forEach(({ socket, join }, k) =>
    setTimeout(
      () => socket.send(JSON.stringify({ t: "join", ...join })),
      start + ((first + k) * span) / count - Date.now(),
    ),
  );
  const settled = new Map();
  while (settled.size < people.length && Date.now() < start + span + 60_000) {
    for (const person of people) {
      if (!settled.has(person) && person.last && listed(person.last) === count) settled.set(person, Date.now());
    }
    await sleep(20);
  }
  const bytes = people.reduce((sum, person) => sum + person.bytes, 0);
  return { settled: settled.size, settledAt: Math.max(...settled.values()), bytes };
}

/** The presence bytes per second that reached these people while everyone changed status every second. */
async function churn(seconds) {
  people.forEach((person) => (person.arrivals = []));
  const end = Date.now() + seconds * 1000;
  await Promise.all(
    people.map(async ({ socket, join: { designId, clientId } }) => {
      await sleep(Math.random() * 1000);
      for (let editing = true; Date.now() < end; editing = !editing) {
        socket.send(JSON.stringify({ t: "presence", designId, clientId, status: editing ? "editing" : "viewing" }));
        await sleep(1000);
      }
    }),
  );
  await sleep(500);
  let rate = 0;
  for (const { arrivals } of people) {
    if (arrivals.length < 2) continue;
    const bytes = arrivals.slice(1).reduce((sum, [, size]) => sum + size, 0);
    rate += (bytes * 1000) / (arrivals.at(-1)[0] - arrivals[0][0]);
  }
  return { rate };
}

process.on("message", async (order) => {
  if (order.connect) return process.send(await connect(order.connect));
  process.send(await (order.join ? join(order.join) : churn(order.churn)));
});
