// The rows of docs/performance.md. Run by scripts/bench.
import { once } from "node:events";
import { availableParallelism } from "node:os";
import { temporaryFolder } from "../tests/e2e/support/cleanup.js";
import { freePort } from "../tests/e2e/support/net.js";
import { testSetting } from "../tests/e2e/support/program.js";
import { openTab, signTicket, startRealtime } from "../tests/e2e/support/realtime.js";
import { startServer } from "../tests/e2e/support/server.js";
import { eventually, sleep } from "../tests/e2e/support/wait.js";
import { WebSocket } from "ws";
import { crowdRows } from "./crowds.js";
import { background, here, output, percentile, processorTime, requestRate, residentKiB, worker } from "./measure.js";
import { figure, medianRun, rates, row, times } from "./table.js";

const libraryBench = `${testSetting("TEST_BIN")}/library_bench`;
const range = (count) => [...Array(count).keys()];
const createDesign = async (owner) => (await owner.call("Library.createDesign", { width: 800, height: 600 })).tabId;

row("idle server", "≤ 64 MiB", async () => {
  const server = await startServer();
  await sleep(2000);
  const { resident } = server.memory();
  return { ours: `${figure(resident)} MiB`, met: resident <= 64 };
});

row("GET /healthz, 64 connections", "≥ 0.5×", async () => {
  const address = `127.0.0.1:${await freePort()}`;
  const temporaryPaths = ["client_body", "proxy", "fastcgi", "uwsgi", "scgi"].map((name) => `${name}_temp_path .;`);
  const folder = temporaryFolder({
    "nginx.conf": `daemon off; pid pid; worker_processes auto; events {}
      http { access_log off; keepalive_requests 100000000; ${temporaryPaths.join(" ")}
             server { listen ${address} reuseport; location / { return 200 "ok"; } } }`,
  });
  background("nginx", "-p", folder, "-e", "errors", "-c", "nginx.conf");
  const server = await startServer();
  const reference = await requestRate(`http://${address}/healthz`, 8);
  return rates(await requestRate(`${server.url}/healthz`, 8), "nginx", reference, 0.5);
});

row("Document.applyOps, 64 writers, 1,000 designs", "≥ 1.2×", async () => {
  const seconds = 10;
  const connections = 2 * availableParallelism();

  const bare = await startServer();
  await bare.sql(`
    INSERT INTO users(id, email, name) SELECT md5('u' || n)::uuid, n || '@example.com', 'W' FROM generate_series(0, 63) n;
    INSERT INTO sessions(token_hash, user_id, expires_at)
      SELECT sha256(convert_to('writer' || n, 'UTF8')), md5('u' || n)::uuid, 'infinity' FROM generate_series(0, 63) n;
    INSERT INTO designs(id, owner_id, title, width, height, document_key)
      SELECT md5(n::text)::uuid, md5('u' || n % 64)::uuid, 'D', 800, 600, '' FROM generate_series(1, 1000) n`);
  const pgbench = (span) =>
    output(
      "pgbench",
      "-n",
      "-Mprepared",
      `-c${connections}`,
      "-j2",
      `-T${span}`,
      "-f",
      here("edits.sql"),
      bare.env.DATABASE_URL,
    );
  await pgbench(1);
  await bare.sql("ANALYZE");
  const reference = Number((await pgbench(seconds)).match(/tps = ([\d.]+)/)[1]);

  const server = await startServer();
  const writers = await Promise.all(range(64).map(() => server.person()));
  const lines = [];
  for (const n of range(1000)) {
    const [writer, designId] = [writers[n % 64], await createDesign(writers[n % 64])];
    lines.push(`${writer.token} ${designId}\n`);
    // A design's first edit takes its first automatic version, which the steady state does not repeat.
    await writer.call("Document.applyOps", { designId, clientId: "first", batchId: "1", ops: [{ t: "doc" }] });
  }
  await eventually(async () => (await server.sql("SELECT FROM design_versions")).length === 1000, "versions", 90_000);
  const list = `${temporaryFolder({ designs: lines.join("") })}/designs`;
  const edit = (span) => requestRate(`${server.url}/api/rpc`, span, "-s", here("edits.lua"), "--", list);
  await edit(1);
  await server.sql("ANALYZE");
  const ours = await edit(seconds);
  await server.stop();
  return rates(ours, "pgbench", reference, 1.2);
});

row("receipts of resends, per edit", "1 row, ≤ 400 B", async () => {
  // Kept for a week, so a server holds a week of edits' receipts at steady state.
  const server = await startServer();
  const writers = await Promise.all(range(8).map(() => server.person()));
  const lines = [];
  for (const n of range(64)) lines.push(`${writers[n % 8].token} ${await createDesign(writers[n % 8])}\n`);
  const list = `${temporaryFolder({ designs: lines.join("") })}/designs`;
  await requestRate(`${server.url}/api/rpc`, 5, "-s", here("edits.lua"), "--", list);
  const [{ edits, rows, bytes }] = await server.sql(`
    SELECT (SELECT sum(head_seq) FROM designs)::float AS edits, count(*)::float AS rows,
           pg_total_relation_size('design_batch_receipts')::float AS bytes
    FROM design_batch_receipts`);
  await server.stop();
  const [perEdit, size] = [rows / edits, bytes / edits];
  return {
    ours: `${figure(perEdit, 2)} row, ${figure(size)} B`,
    result: `${figure((size * 7 * 1e6) / 2 ** 30, 1)} GiB a week at a million edits a day`,
    met: perEdit <= 1 && size <= 400,
  };
});

row("edit to arrival at 10 people, 500 edits/s, p99", "≤ 5 ms later", async () => {
  const server = await startServer();
  const people = await Promise.all(range(10).map(() => server.person()));
  const designId = await createDesign(people[0]);
  const [started, replies, arrivals] = [[], [], []];
  for (const person of people) {
    await server.sql(
      "INSERT INTO design_members(design_id, user_id, role) VALUES ($1, $2, 'editor')",
      designId,
      person.id,
    );
    (await openTab(person)).socket.removeAllListeners("message").on("message", (frame) => {
      for (const [, n] of `${frame}`.matchAll(/"batchId":"(\d+)"/g)) arrivals.push(performance.now() - started[n]);
    });
  }
  const ops = [{ t: "set", page: "page", id: "object", set: { x: 1 } }];
  const edit = async (n) => {
    started[n] = performance.now();
    await people[n % 10].call("Document.applyOps", { designId, clientId: "tab", batchId: `${n}`, ops });
    replies.push(performance.now() - started[n]);
  };
  const [begin, edits] = [performance.now(), []];
  for (const n of range(5000)) {
    if (begin + 2 * n > performance.now()) await sleep(begin + 2 * n - performance.now());
    edits.push(edit(n));
  }
  await Promise.all(edits);
  await eventually(() => arrivals.length === 50_000);
  const [arrival, reply] = [percentile(arrivals, 0.99), percentile(replies, 0.99)];
  return {
    ...times(arrival, "the reply", reply),
    result: `${figure(arrival - reply, 1)} ms`,
    met: arrival - reply <= 5,
  };
});

/** Measures the realtime program and then the reference relay, each under a crowd of its own. */
async function besideRelay(measure) {
  const [service, relay] = [await startRealtime(), worker("relay.js")];
  const results = [];
  for (const [pid, url] of [
    [service.pid, service.url],
    [relay.pid, await relay.ask("address")],
  ]) {
    const crowd = range(4).map(() => worker("crowd.js"));
    /** Connects `count` people; with `roomSize`, into rooms that each lie in one process, on one clock. */
    const connect = (count, roomSize) => {
      const person = (n) => {
        const [u, d] = [`00000000-0000-4000-8000-${`${n}`.padStart(12, 0)}`, `design-${Math.floor(n / roomSize)}`];
        const join = roomSize && { designId: d, clientId: `tab-${n}`, ticket: signTicket({ u, d, n: "Ada Lovelace" }) };
        return { url: `${url}/ws?ticket=${signTicket({ u })}`, join };
      };
      const share = count / crowd.length;
      return Promise.all(crowd.map((part, i) => part.ask({ connect: range(share).map((n) => person(i * share + n)) })));
    };
    results.push(await measure({ pid, crowd, connect }));
    crowd.forEach((part) => part.kill());
  }
  return results;
}

row("cursors, 100 rooms of 10, 20 moves/s", "none lost, p99 < 50 ms, ≤ 0.7× CPU", async () => {
  const { ours, theirs, ratio, spread } = await medianRun(3, async () => {
    const [ours, theirs] = await besideRelay(async ({ pid, crowd, connect }) => {
      await connect(1000, 10);
      await sleep(500);
      const before = processorTime(pid);
      const parts = await Promise.all(crowd.map((part) => part.ask({ seconds: 10 })));
      const delays = parts.flatMap((part) => [...part.delays]);
      const lost = parts.reduce((sum, { sent }) => sum + 10 * sent, 0) - delays.length;
      const [p99, cost] = [percentile(delays, 0.99), (processorTime(pid) - before) / delays.length];
      const text = `${figure(delays.length / 10)}/s, ${lost} lost, p99 ${figure(p99)} ms, ${figure(cost, 1)} µs each`;
      return { lost, p99, cost, text };
    });
    return { ours, theirs, ratio: ours.cost / theirs.cost };
  });
  const met = ours.lost === 0 && ours.p99 < 50 && ratio <= 0.7;
  return { ours: ours.text, reference: `ws ${theirs.text}`, result: `${figure(ratio, 2)}× (${spread})`, met };
});

row("10,000 idle WebSockets", "≤ 12 KiB each", async () => {
  const [ours, theirs] = await besideRelay(async ({ pid, connect }) => {
    const before = residentKiB(pid);
    await connect(10_000);
    await sleep(2000);
    return (residentKiB(pid) - before) / 10_000;
  });
  return { ours: `${figure(ours, 1)} KiB each`, reference: `ws ${figure(theirs, 1)} KiB each`, met: ours <= 12 };
});

/**
 * Connects `count` people to the WebSocket of the program at `url`, from four workers, each with a link ticket for the
 * room "crowd" that its worker sends when asked to join. Returns the workers and how many each holds.
 */
async function connectCrowd(url, count) {
  const parts = range(4).map(() => worker("joiners.js"));
  const person = (n) => {
    const [u, number] = [`00000000-0000-4000-8000-${`${n}`.padStart(12, 0)}`, `${n}`.padStart(4, 0)];
    const claims = { u, d: "crowd", v: "link", n: "Ada Lovelace", m: `ada${number}@example.com` };
    return {
      url: `${url}/ws?ticket=${signTicket({ u })}`,
      join: { designId: "crowd", clientId: `tab-${number}`, ticket: signTicket(claims) },
    };
  };
  const share = count / parts.length;
  await Promise.all(parts.map((part, i) => part.ask({ connect: range(share).map((n) => person(i * share + n)) })));
  await sleep(500);
  return { parts, share };
}

row(
  "3,000 people joining one room in 2 s through server's /ws",
  "all listed, the tunnel ≤ 1× realtime's CPU",
  async () => {
    const count = 3000;
    const service = await startRealtime();
    const server = await startServer({ REALTIME_URL: service.url, REALTIME_SECRET: service.env.REALTIME_SECRET });
    const { parts, share } = await connectCrowd(server.url, count);
    const pids = [server.pid, service.pid];
    const [before, start] = [pids.map(processorTime), Date.now() + 500];
    const joined = await Promise.all(
      parts.map((part, i) => part.ask({ join: { start, span: 2000, count, first: i * share } })),
    );
    const [tunnel, hub] = pids.map((pid, i) => (processorTime(pid) - before[i]) / 1e6);
    const listed = joined.reduce((sum, part) => sum + part.settled, 0) === count;
    const bytes = joined.reduce((sum, part) => sum + part.bytes, 0) / 1e6;
    parts.forEach((part) => part.kill());
    return {
      ours: `${figure(bytes)} MB of presence, ${listed ? "all" : "**not all**"} listed; server ${figure(tunnel, 2)} s CPU`,
      reference: `realtime ${figure(hub, 2)} s CPU`,
      result: `${figure(tunnel / hub, 2)}×`,
      met: listed && tunnel <= hub,
    };
  },
);

row("1,000 people joining one room in 2 s", "lives, ≤ 300 MiB, all listed, ≤ 11× the bytes/s of 100", async () => {
  const crowd = async (count) => {
    const service = await startRealtime();
    const { parts, share } = await connectCrowd(service.url, count);
    const [before, start] = [processorTime(service.pid), Date.now() + 500];
    const joined = await Promise.all(
      parts.map((part, i) => part.ask({ join: { start, span: 2000, count, first: i * share } })),
    );
    const cpu = (processorTime(service.pid) - before) / 1e6;
    const { rate } = (await Promise.all(parts.map((part) => part.ask({ churn: 10 })))).reduce((a, b) => ({
      rate: a.rate + b.rate,
    }));
    const figures = {
      alive: service.running,
      listed: joined.reduce((sum, part) => sum + part.settled, 0) === count,
      settled: (Math.max(...joined.map((part) => part.settledAt)) - start) / 1000,
      bytes: joined.reduce((sum, part) => sum + part.bytes, 0) / 1e6,
      cpu,
      peak: service.memory().peak,
      rate: rate / 1e6,
    };
    parts.forEach((part) => part.kill());
    await service.stop();
    return figures;
  };
  const text = ({ bytes, cpu, peak, settled, rate }) =>
    `${figure(bytes)} MB of presence, ${figure(cpu, 2)} s CPU, peak ${figure(peak)} MiB, ` +
    `all listed after ${figure(settled, 1)} s; changing: ${figure(rate, 1)} MB/s`;
  const [small, large] = [await crowd(100), await crowd(1000)];
  const ratio = large.rate / small.rate;
  const met = large.alive && large.listed && small.listed && large.peak <= 300 && ratio <= 11;
  return { ours: text(large), reference: `100 people: ${text(small)}`, result: `${figure(ratio, 1)}×`, met };
});

row("call signals flooding 4 stalled readers", "≤ 4 × 8 MiB + 4 MiB, cursors p99 < 50 ms", async () => {
  const service = await startRealtime();
  const crowd = range(4).map(() => worker("crowd.js"));
  const mover = (n) => {
    const [u, d] = [`00000000-0000-4000-8000-${`${n}`.padStart(12, 0)}`, `design-${Math.floor(n / 10)}`];
    const join = { designId: d, clientId: `tab-${n}`, ticket: signTicket({ u, d, n: "Ada Lovelace" }) };
    return { url: `${service.url}/ws?ticket=${signTicket({ u })}`, join };
  };
  await Promise.all(crowd.map((part, i) => part.ask({ connect: range(100).map((n) => mover(i * 100 + n)) })));

  const person = async (u, clientIds) => {
    const socket = new WebSocket(`${service.url}/ws?ticket=${signTicket({ u })}`);
    let frames = "";
    socket.on("message", (frame) => (frames += frame));
    await once(socket, "open");
    for (const clientId of clientIds) {
      socket.send(JSON.stringify({ t: "join", clientId, ticket: signTicket({ u, d: "flood", v: "member" }) }));
    }
    await eventually(() => frames.includes(clientIds.at(-1)));
    return socket;
  };
  const readers = [];
  for (const n of range(4)) readers.push(await person(`reader-${n}`, [`r${n}`]));
  const caller = await person(
    "caller",
    range(14).map((n) => `c${n}`),
  );
  readers.forEach((reader) => reader.pause());
  await sleep(500);

  const moving = Promise.all(crowd.map((part) => part.ask({ seconds: 10 })));
  await sleep(2000);
  const before = service.memory().resident;
  const data = "d".repeat(16384);
  for (const n of range(14 * 300)) {
    const signal = { t: "call", designId: "flood", clientId: `c${n % 14}`, to: `r${n % 4}`, callId: "c", kind: "ice" };
    caller.send(JSON.stringify({ ...signal, data }));
  }
  const parts = await moving;
  const grown = service.memory().peak - before;
  const delays = parts.flatMap((part) => [...part.delays]);
  const p99 = percentile(delays, 0.99);
  crowd.forEach((part) => part.kill());
  const ours = `grew ${figure(grown, 1)} MiB; cursors in 40 other rooms p99 ${figure(p99)} ms`;
  return { ours, met: grown <= 4 * 8 + 4 && p99 < 50 };
});

crowdRows();

row("merging 5,000 ops into 20,000 objects", "≤ 15×", async () => {
  /** Times a merge of this size, `count` in a row, whenever called. */
  const timing = (opCount, objectCount, count) => {
    const id = (n) => `object-${(n * 7919) % objectCount}`;
    const objects = range(objectCount).map((n) => ({ id: `object-${n}`, type: "rect", x: n, y: n, fill: "#7c5cff" }));
    const kinds = [
      (n) => ({ t: "set", id: id(n), set: { x: 1 } }),
      (n) => ({ t: "add", id: `new-${n}`, after: id(n), data: { type: "rect" } }),
      (n) => ({ t: "del", id: id(n) }),
    ];
    const ops = range(opCount - 1).map((n) => kinds[n % 3](n));
    ops.push({ t: "order", order: range(objectCount).map(id) });
    const folder = temporaryFolder({
      snapshot: JSON.stringify({ pages: [{ id: "page", objects }] }),
      batches: JSON.stringify([{ seq: 1, ops: ops.map((op) => ({ ...op, page: "page" })) }]),
    });
    return () => output(libraryBench, "merge", `${folder}/snapshot`, `${folder}/batches`, count).then(Number);
  };
  // The small merge takes a few milliseconds, so it is timed ten in a row.
  const [large, small] = [timing(5000, 20_000, 1), timing(500, 2000, 10)];
  const { ours, reference, spread } = await medianRun(5, async () => {
    const [ours, reference] = [await large(), await small()];
    return { ours, reference, ratio: ours / reference };
  });
  const median = times(ours, "a tenth of both", reference, 15);
  return { ...median, result: `${median.result} (${spread})` };
});

row("thumbnail of a 24-megapixel JPEG", "≤ 1.5×", async () => {
  const folder = temporaryFolder();
  const photo = `${folder}/photo.jpg`;
  await output("ffmpeg", "-f", "lavfi", "-i", "testsrc2=s=6000x4000,noise=alls=12", "-frames:v", 1, "-q:v", 3, photo);
  const best = async (...command) => {
    const spans = [];
    for (const _ of range(9)) {
      const start = performance.now();
      await output(...command);
      spans.push(performance.now() - start);
    }
    return Math.min(...spans);
  };
  const reference = await best("vipsthumbnail", photo, "--size", "480x", "-o", `${folder}/small.jpg[Q=82]`);
  return times(await best(libraryBench, "thumbnail", photo), "vipsthumbnail", reference, 1.5);
});
