// The rows of docs/performance.md about a crowd that leaves one room or loses its access, while people in
// other rooms go on moving their cursors. Part of bench/main.js.
import { writeFileSync } from "node:fs";
import { setTimeout as sleep } from "node:timers/promises";
import { publishToken, signTicket, realtimeSecret, startRealtime } from "../tests/e2e/support/realtime.js";
import { startServer } from "../tests/e2e/support/server.js";
import { percentile, worker } from "./measure.js";
import { figure, row } from "./table.js";

const range = (count) => [...Array(count).keys()];
const userId = (prefix, n) => `00000000-0000-4000-${prefix}-${`${n}`.padStart(12, 0)}`;

/** Tabs spread over four workers; `tab(n)` gives the n-th's connection and join. */
async function tabs(count, tab) {
  const parts = range(4).map(() => worker("tabs.js"));
  const share = count / parts.length;
  await all(parts.map((part, i) => part.ask(["connect", range(share).map((n) => tab(i * share + n))])));
  return parts;
}

const all = (asked) => Promise.all(asked);
const ask = (parts, order, argument) => all(parts.map((part) => part.ask([order, argument])));

/** 200 people in 20 rooms of 10. */
const movers = (url) =>
  tabs(200, (n) => {
    const [u, d] = [userId("8000", n), `beside-${Math.floor(n / 10)}`];
    const join = { designId: d, clientId: `mover-${n}`, ticket: signTicket({ u, d }) };
    return { url: `${url}/ws?ticket=${signTicket({ u })}`, join };
  });

/** Moves the cursors for `seconds` while `during` runs after a second; the delays, and `during`'s result. */
async function moving(parts, seconds, during) {
  const moved = ask(parts, "move", seconds);
  await sleep(1000);
  const outcome = await during();
  const delays = (await moved).flatMap(({ delays }) => [...delays]);
  return { p99: percentile(delays, 0.99), max: delays.reduce((a, b) => Math.max(a, b), 0), outcome };
}

/** The longest that /healthz took to answer in each phase of `during`, which names them as it goes. */
async function healthWhile(url, during) {
  const longest = {};
  let [running, phase] = [true, "connecting"];
  const polling = (async () => {
    while (running) {
      const start = performance.now();
      await (await fetch(`${url}/healthz`)).text();
      longest[phase] = Math.max(longest[phase] ?? 0, performance.now() - start);
      await sleep(20);
    }
  })();
  const outcome = await during((name) => (phase = name));
  running = false;
  await polling;
  return { longest, outcome };
}

/** Tabs of `people` people who reach the design `designId` `via` that way, ten each. */
const visitors = (url, designId, prefix, people, via) =>
  tabs(people * 10, (n) => {
    const u = userId(prefix, n % people);
    const join = { designId, clientId: `${via}-${n}`, ticket: signTicket({ u, d: designId, v: via }) };
    return { url: `${url}/ws?ticket=${signTicket({ u })}`, join };
  });

/** Milliseconds until every one of `parts`' tabs has been told that `count` tabs hung up, or null after 30 s. */
async function allHungUp(parts, count, start) {
  while (Math.min(...(await ask(parts, "hungUp"))) < count) {
    if (performance.now() - start > 30_000) return null;
    await sleep(20);
  }
  return performance.now() - start;
}

/** A server with its hub, and a design of its owner's that anyone with the link may view. */
async function designByLink() {
  const server = await startServer({ REALTIME_SECRET: realtimeSecret });
  const owner = await server.person();
  const designId = (await owner.call("Library.createDesign", { width: 800, height: 600 })).tabId;
  await server.sql("UPDATE designs SET link_role = 'viewer', link_token = 'bench' WHERE id = $1", designId);
  return { server, owner, designId };
}

/** Adds the rows, where they are to stand. */
export function crowdRows() {
  row(
    "3,000 tabs leaving one room at once, 200 moving beside",
    "cursors p99 < 50 ms, max < 200 ms; in server, /healthz < 100 ms",
    async () => {
      const empty = async (url, phase = () => {}) => {
        const side = await movers(url);
        await ask(side, "join");
        // 300 people with ten tabs each.
        const crowd = await tabs(3000, (n) => {
          const u = userId("9000", n % 300);
          const join = { designId: "crowd", clientId: `tab-${n}`, ticket: signTicket({ u, d: "crowd", v: "link" }) };
          return { url: `${url}/ws?ticket=${signTicket({ u })}`, join };
        });
        const gather = async () => (await ask(crowd, "join"), await ask(crowd, "quiet", 1000));
        phase("joining");
        await gather();
        phase("leaving");
        const leaving = await moving(side, 5, () => ask(crowd, "leave"));
        phase("joining");
        await gather();
        phase("closing");
        const closing = await moving(side, 5, () => ask(crowd, "close"));
        [...side, ...crowd].forEach((part) => part.kill());
        return { leaving, closing };
      };
      const service = await startRealtime();
      const apart = await empty(service.url);
      await service.stop();
      const server = await startServer({ REALTIME_SECRET: realtimeSecret });
      const { longest, outcome: inside } = await healthWhile(server.url, (phase) => empty(server.url, phase));
      const slowest = Math.max(...Object.values(longest));
      const health = Object.entries(longest).map(([phase, time]) => `${phase} ${figure(time)} ms`);
      await server.stop();

      const phases = [apart.leaving, apart.closing, inside.leaving, inside.closing];
      const text = ({ p99, max }) => `p99 ${figure(p99)} ms, max ${figure(max)} ms`;
      return {
        ours: `realtime: leave ${text(apart.leaving)}, close ${text(apart.closing)}`,
        reference: `server: leave ${text(inside.leaving)}, close ${text(inside.closing)}, /healthz ${health.join(", ")}`,
        met: phases.every(({ p99, max }) => p99 < 50 && max < 200) && slowest < 100,
      };
    },
  );

  row(
    "link access off for 1,000 of 2,000 tabs in a room, 200 moving beside",
    "answers < 1 s, every tab told of every one removed, cursors p99 < 50 ms",
    async () => {
      const { server, owner, designId } = await designByLink();
      const side = await movers(server.url);
      await ask(side, "join");
      // A hundred people with ten tabs each come by the link, and a hundred members stay.
      const guests = await visitors(server.url, designId, "9000", 100, "link");
      const members = await visitors(server.url, designId, "a000", 100, "member");
      await ask([...guests, ...members], "join");
      await ask([...guests, ...members], "quiet", 1000);

      let answered;
      const { p99, max } = await moving(side, 5, async () => {
        const start = performance.now();
        await owner.call("Sharing.setLinkAccess", { designId, role: "none" });
        answered = performance.now() - start;
      });
      await ask(members, "quiet", 1000);
      const told = Math.min(...(await ask(members, "hungUp")));
      [...side, ...guests, ...members].forEach((part) => part.kill());
      await server.stop();
      return {
        ours: `answered in ${figure(answered)} ms, each member told of ${figure(told)} removed, cursors p99 ${figure(p99)} ms, max ${figure(max)} ms`,
        met: answered < 1000 && told === 1000 && p99 < 50,
      };
    },
  );
  row(
    "link access off for 10,000 link tabs beside 100 member tabs, in server",
    "every member tab told of every one removed within 10 s, and open",
    async () => {
      const { server, owner, designId } = await designByLink();
      const guests = await visitors(server.url, designId, "9000", 1000, "link");
      const members = await visitors(server.url, designId, "a000", 10, "member");
      await ask([...guests, ...members], "join");
      await ask([...guests, ...members], "quiet", 1000);

      const start = performance.now();
      await owner.call("Sharing.setLinkAccess", { designId, role: "none" });
      const answered = performance.now() - start;
      const told = await allHungUp(members, 10_000, start);
      await sleep(1000);
      const open = (await ask(members, "open")).reduce((a, b) => a + b);
      [...guests, ...members].forEach((part) => part.kill());
      await server.stop();
      const all = told === null ? "**not all**" : `all within ${figure(told)} ms`;
      return {
        ours: `answered in ${figure(answered)} ms, ${all} told of 10,000 removed, ${open} of 100 open`,
        met: told !== null && told < 10_000 && open === 100,
      };
    },
  );

  row(
    "link access off for 2,000 link tabs beside 1,000 member tabs, in realtime",
    "peak memory grows ≤ 64 MiB, every member tab told of every one removed",
    async () => {
      const service = await startRealtime();
      const designId = "public";
      const guests = await visitors(service.url, designId, "9000", 200, "link");
      const members = await visitors(service.url, designId, "a000", 100, "member");
      await ask([...guests, ...members], "join");
      await ask([...guests, ...members], "quiet", 1000);

      // From here on, the highest resident memory is that of the revocation.
      writeFileSync(`/proc/${service.pid}/clear_refs`, "5");
      const before = service.memory().resident;
      const start = performance.now();
      const posted = await fetch(`${service.url}/internal/publish`, {
        method: "POST",
        headers: { authorization: `Bearer ${publishToken()}`, "content-type": "application/json" },
        body: JSON.stringify([{ revoke: { designId, via: "link" } }]),
      });
      if (posted.status !== 204) throw new Error(`the revocation was answered ${posted.status}`);
      const told = await allHungUp(members, 2000, start);
      await ask(members, "quiet", 1000);
      const grown = service.memory().peak - before;
      const open = (await ask(members, "open")).reduce((a, b) => a + b);
      [...guests, ...members].forEach((part) => part.kill());
      await service.stop();
      const all = told === null ? "**not all**" : `all within ${figure(told)} ms`;
      return {
        ours: `grew ${figure(grown, 1)} MiB; ${all} told of 2,000 removed, ${open} of 1,000 open`,
        met: told !== null && grown <= 64 && open === 1000,
      };
    },
  );
}
