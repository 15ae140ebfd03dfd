import assert from "node:assert/strict";
import { once } from "node:events";
import { describe, test } from "node:test";
import { WebSocket } from "ws";
import { atEnd } from "./support/cleanup.js";
import { Client } from "./support/client.js";
import { shareByLink } from "./support/designs.js";
import { freePort, rawExchange, standIn } from "./support/net.js";
import { Program } from "./support/program.js";
import { openTab, publishToken, realtimeSecret, signTicket, slowTab, startRealtime } from "./support/realtime.js";
import { newStorage, startServer } from "./support/server.js";
import { eventually, sanitized, sleep } from "./support/wait.js";

const storage = { ...(await newStorage()), REALTIME_SECRET: realtimeSecret };
const metricsAddress = `127.0.0.1:${await freePort()}`;
const service = await startRealtime({ METRICS_ADDR: metricsAddress });
const arrangements = {
  "in process": await startServer(storage),
  direct: await startServer({ ...storage, REALTIME_URL: service.url, REALTIME_PUBLIC_URL: service.url }),
  forwarded: await startServer({ ...storage, REALTIME_URL: service.url }),
};
const place = { pageId: "p", x: 1.5, y: 1e-7 };

const createDesign = async (owner) => (await owner.call("Library.createDesign", { width: 99, height: 99 })).tabId;

/** A design with its owner and an editor in the room, and an outsider who is connected. */
async function meeting(server) {
  const [ada, bob, eve] = await Promise.all(["Ada", "Bob", "Eve"].map((name) => server.person({ name })));
  const designId = await createDesign(ada);
  await server.sql("INSERT INTO design_members(design_id, user_id, role) VALUES ($1, $2, 'editor')", designId, bob.id);
  const [owner, editor, outsider] = await Promise.all([ada, bob, eve].map(openTab));
  await owner.join(designId);
  await editor.join(designId.toUpperCase(), { status: "editing" });
  return { designId, owner, editor, outsider };
}

const listed = (summary) => (payload) =>
  payload.collaborators
    .map(({ name, status }) => `${name} ${status}`)
    .sort()
    .join(", ") === summary;

for (const [name, server] of Object.entries(arrangements)) {
  describe(name, () => {
    test("people see each other's presence, cursors, names and calls; an outsider sees nothing", async () => {
      const { designId, owner, editor, outsider } = await meeting(server);
      await owner.event("presenceChanged", listed("Ada viewing, Bob editing"));
      assert.equal((await outsider.client.refusal("Realtime.join", { designId })).code, "NOT_FOUND");
      outsider.send("chat", { designId, clientId: editor.clientId, ...place, text: "forged" });

      assert.equal((await editor.client.refusal("Auth.updateName", { name: "a\tb" })).code, "INVALID_ARGUMENT");
      assert.equal((await editor.client.call("Auth.updateName", { name: " Rob " })).user.name, "Rob");
      await owner.event("presenceChanged", listed("Ada viewing, Rob editing"));
      editor.send("cursor", place);
      const { color, ...move } = await owner.event("cursorMoved");
      assert.deepEqual(move, { clientId: editor.clientId, designId, name: "Rob", userId: editor.client.id, ...place });

      editor.send("call", { to: owner.clientId, callId: "c", kind: "offer", data: "sdp" });
      const signal = await owner.event("callSignal");
      assert.deepEqual([signal.from, signal.kind, signal.data, signal.color], [editor.clientId, "offer", "sdp", color]);

      editor.socket.terminate();
      await owner.event("cursorMoved", ({ gone }) => gone);
      assert.deepEqual(await outsider.drain(), []);
      assert.ok(!(await owner.drain()).some(({ event }) => event === "cursorChat"));
    });

    test("losing access ends exactly the matching places in the room, and hangs up their calls", async () => {
      const { designId, owner, editor } = await meeting(server);
      const guest = await server.person({ name: "Gus" });
      await guest.get(await shareByLink(server, designId, "viewer"));
      const visitor = await (await openTab(guest)).join(designId);
      await owner.event("presenceChanged", listed("Ada viewing, Bob editing, Gus viewing"));
      const share = (method, payload) =>
        owner.client.call(`Sharing.${method}`, { designId: designId.toUpperCase(), ...payload });
      const held = (await editor.client.call("Realtime.join", { designId })).ticket;

      await share("removeMember", { userId: editor.client.id.toUpperCase() });
      assert.deepEqual(await editor.take(({ t }) => t === "left"), { t: "left", designId, reason: "access" });
      assert.equal((await editor.event("callSignal")).kind, "gone");
      const hangUp = await owner.event("callSignal");
      assert.deepEqual([hangUp.kind, hangUp.from, hangUp.to], ["gone", editor.clientId, owner.clientId]);
      await owner.event("presenceChanged", listed("Ada viewing, Gus viewing"));

      await share("setLinkAccess", { role: "none" });
      assert.equal((await visitor.take(({ t }) => t === "left")).reason, "access");
      await owner.event("presenceChanged", listed("Ada viewing"));
      assert.ok(!(await owner.drain()).some(({ t }) => t === "left"));

      editor.send("join", { ticket: held });
      assert.deepEqual(await editor.take(({ t }) => t === "error"), { t: "error", code: "BAD_TICKET", designId });
      await server.sql(
        "INSERT INTO design_members(design_id, user_id, role) VALUES ($1, $2, 'viewer')",
        designId,
        editor.client.id,
      );
      // Tickets tell only the second in which they were issued, and those of the revocation's second are refused.
      await sleep(1000 - (Date.now() % 1000));
      await editor.join(designId);
      await owner.event("presenceChanged", listed("Ada viewing, Bob viewing"));
    });

    test("bad tickets open nothing", async () => {
      const { designId, owner, outsider } = await meeting(server);
      const { url, ticket } = (await owner.client.get("/api/realtime/ticket")).json;
      const [refusal] = await once(new WebSocket(`${url || server.url}/ws?ticket=x${ticket}`), "error");
      assert.match(refusal.message, /401/);
      assert.equal((await new Client(url || server.url).get(`/ws?ticket=${ticket}`)).status, 426);

      for (const stolen of [ticket, (await owner.client.call("Realtime.join", { designId })).ticket]) {
        outsider.send("join", { designId: "echoed", ticket: stolen });
        assert.deepEqual(await outsider.drain(), [{ t: "error", code: "BAD_TICKET", designId: "echoed" }]);
      }
    });

    test("a message may come in fragments and hold 65536 bytes, but no more", async () => {
      const { designId, owner, editor } = await meeting(server);
      const chat = JSON.stringify({ t: "chat", designId, clientId: editor.clientId, ...place, text: "é" });
      const padded = (size) => Buffer.concat([Buffer.from(chat), Buffer.alloc(size, " ")], size);
      editor.socket.send(padded(65536).subarray(0, 9), { fin: false });
      editor.socket.send(padded(65536).subarray(9));
      assert.equal((await owner.event("cursorChat")).text, "é");
      editor.socket.send(padded(65537));
      assert.equal(await editor.closed, 1009);
    });
  });
}

test("a new name is trimmed, 1 to 80 characters long and free of control characters", async () => {
  const server = arrangements["in process"];
  const ada = await server.person();
  for (const name of ["", " ", "é".repeat(81), "a\u0085b", "a\nb"]) {
    const refusal = await ada.refusal("Auth.updateName", { name });
    assert.equal(refusal.message, "Enter your name (up to 80 characters).", JSON.stringify(name));
  }
  assert.equal((await ada.call("Auth.updateName", { name: ` ${"é".repeat(80)}\t` })).user.name, "é".repeat(80));
  const [{ name }] = await server.sql("SELECT name FROM users WHERE id = $1", ada.id);
  assert.equal(name, "é".repeat(80));

  const { ticket, ttl } = await ada.call("Realtime.join", { designId: await createDesign(ada) });
  const claims = JSON.parse(Buffer.from(ticket.split(".")[0], "base64url"));
  assert.deepEqual([ttl, claims.v, claims.n], [120, "owner", name]);
  assert.ok(Math.abs(claims.e - Date.now() / 1000 - 120) < 2, "the ticket is good for 120 seconds");
});

test("the editor's policy lets it connect to the address that it is given", async () => {
  const { headers } = await arrangements.direct.visitor().get("/healthz");
  assert.match(headers["content-security-policy"], new RegExp(`connect-src [^;]* ws://${service.env.LISTEN_ADDR};`));
});

test("the forwarded address cannot be used to send the service other requests", async () => {
  const smuggling = "GET /ws HTTP/1.1\r\nHost: a\r\n\r\nGET /healthz HTTP/1.1\r\nHost: a\r\n\r\n";
  const answer = await rawExchange(arrangements.forwarded.port, smuggling);
  assert.deepEqual(answer.match(/HTTP\/1.1 \d+/g), ["HTTP/1.1 401"]);
  assert.match(answer, /frame-ancestors 'none'/, "a published page could frame this answer to escape its policy");
});

const token = publishToken(realtimeSecret);
const publish = (items, bearer = token, url = service.url) =>
  new Client(url).post("/internal/publish", items, { headers: { authorization: `Bearer ${bearer}` } });

test("a reader that falls behind is dropped while the others carry on", async () => {
  const { owner: slow, editor: quick } = await meeting(arrangements.direct);
  const item = { userIds: [slow.client.id, quick.client.id], event: { event: "bulk", payload: "x".repeat(4000) } };
  assert.equal((await publish([item], "wrong")).status, 403);
  assert.equal((await publish([item, 1])).status, 400);
  const oversized = [{ ...item, event: { payload: "x".repeat(8 * 1024 * 1024) } }];
  assert.deepEqual([(await publish(null)).status, (await publish(oversized)).status], [204, 400]);

  slow.socket.pause();
  while ((await new Client(`http://${metricsAddress}`).get("/")).json.kicked === 0) {
    assert.equal((await publish(Array(500).fill(item))).status, 204);
    assert.equal((await quick.drain()).filter(({ event }) => event === "bulk").length, 500);
  }
  slow.socket.resume();
  assert.equal(await slow.closed, 1013);
  await quick.event("presenceChanged", listed("Bob editing"));
});

test("a browser on a slow line fares alike in process, straight to realtime and behind the forwarded address", async (t) => {
  /**
   * Ten tabs moving in a room beside one on a line of 4 KiB a second through a buffer of 32 KiB, which reads at full
   * speed after `slowFor` seconds when given: how old its cursors came, when the hub let it go and when it was closed
   * (from when it joined) and with what, and how soon after it sped up a fresh cursor came.
   */
  const fare = async (server, slowFor) => {
    const [ada, bob] = await Promise.all(["Ada", "Bob"].map((name) => server.person({ name })));
    const designId = await createDesign(ada);
    await server.sql(
      "INSERT INTO design_members(design_id, user_id, role) VALUES ($1, $2, 'viewer')",
      designId,
      bob.id,
    );
    const movers = await Promise.all([...Array(10)].map(async () => (await openTab(ada)).join(designId)));
    const slow = await slowTab(bob, 4096, slowFor);
    const joined = Date.now();
    await slow.join(designId);
    let [moves, dropped, closed] = [0, undefined, undefined];
    slow.closed.then(() => (closed = Date.now()));
    // As fast as a room of two people may move, with the time of sending for the coordinate.
    const moving = setInterval(() => {
      movers.forEach((tab) => tab.send("cursor", { pageId: "p", x: Date.now() % 1e6, y: 0 }));
      if (++moves % 100 === 0) [slow, ...movers].forEach((tab) => tab.send("presence"));
      const lists = movers[0].messages.filter(({ event }) => event === "presenceChanged");
      if (lists.at(-1)?.payload.collaborators.length === 1) dropped ??= Date.now();
      movers.forEach((tab) => (tab.messages = []));
    }, 50);
    await Promise.race([slow.closed, sleep(40_000)]);
    clearInterval(moving);
    const status = await Promise.race([slow.closed, sleep(dropped ? dropped + 15_000 - Date.now() : 0)]);
    const cursors = slow.messages
      .filter(({ event, payload }) => event === "cursorMoved" && !payload.gone)
      .map(({ arrived, payload }) => ({ arrived, age: (arrived - payload.x + 1e6) % 1e6 }));
    const fresh = cursors.find(({ arrived, age }) => arrived >= slow.fastSince && age < 1000);
    return {
      oldest: Math.max(...cursors.map(({ age }) => age)),
      dropped: dropped && dropped - joined,
      closed: closed && closed - joined,
      status,
      caughtUp: fresh && fresh.arrived - slow.fastSince,
    };
  };
  const readers = { steady: undefined, "faster after 20 s": 20 };
  const runs = Object.entries(arrangements).flatMap(([way, server]) =>
    Object.entries(readers).map(([reader, slowFor]) => ({
      name: `${way}, ${reader}`,
      slowFor,
      fare: fare(server, slowFor),
    })),
  );
  const seconds = (milliseconds) => `${(milliseconds / 1000).toFixed(1)} s`;
  const fares = await Promise.all(runs.map(({ fare }) => fare));
  const endings = fares.map(({ dropped, closed, status }) =>
    dropped
      ? `let go at ${seconds(dropped)}, ${status ? `closed with ${status} at ${seconds(closed)}` : "not closed"}`
      : "kept",
  );
  t.diagnostic(
    runs
      .map(({ name }, n) => {
        const { oldest, caughtUp } = fares[n];
        return `${name}: cursors ${seconds(oldest)} old at most, ${endings[n]}${caughtUp ? `, fresh ${seconds(caughtUp)} after` : ""}`;
      })
      .join("; "),
  );
  for (const [n, { name, slowFor }] of runs.entries()) {
    const { oldest, dropped, status, caughtUp } = fares[n];
    assert.ok(oldest < 25_000, `${name}: a cursor came ${seconds(oldest)} after it was sent`);
    if (slowFor === undefined) {
      // Kept, or told within 15 seconds that it is too far behind.
      assert.equal(status, dropped ? 1013 : undefined, `${name}: ${endings[n]}`);
    } else {
      assert.deepEqual([dropped, status], [undefined, undefined], `${name}: ${endings[n]}`);
      assert.ok(caughtUp < 5000, `${name}: no fresh cursor within 5 s of reading at full speed`);
    }
  }
});

test("a reader that stops past the write deadline is dropped at once, and told so if it reads on", async () => {
  const tab = async (u) => {
    const socket = new WebSocket(`${service.url}/ws?ticket=${signTicket({ u })}`);
    const frames = [];
    socket.on("message", (frame) => frames.push(`${frame}`));
    await once(socket, "open");
    socket.send(JSON.stringify({ t: "join", clientId: u, ticket: signTicket({ u, d: "stall", v: "member" }) }));
    await eventually(() => frames.some((frame) => frame.includes('"t":"pace"')));
    return Object.assign(socket, { frames, closed: once(socket, "close") });
  };
  const [stalled, watcher] = [await tab("stalled"), await tab("watcher")];
  stalled.pause();
  // Far more than the sockets hold, and less than the outbox does.
  const bulk = { event: "bulk", payload: "x".repeat(512 * 1024) };
  assert.equal((await publish(Array(6).fill({ userIds: ["stalled"], event: bulk }))).status, 204);
  const started = Date.now();
  const alone = ({ event, payload }) => event === "presenceChanged" && payload.collaborators.length === 1;
  const messages = () => watcher.frames.flatMap((frame) => [JSON.parse(frame)].flat());
  await eventually(() => messages().some(alone), "the hub to give up on the reader", 15_000);
  assert.ok(Date.now() - started < 12_000, "within the write deadline of 10 seconds");
  stalled.resume();
  const [status, reason] = await stalled.closed;
  assert.deepEqual([status, `${reason}`], [1013, "too far behind"]);
});

test("link access off for more tabs than a browser's queue holds tells every tab that stays of each", async () => {
  const server = arrangements["in process"];
  const owner = await server.person();
  const designId = await createDesign(owner);
  await shareByLink(server, designId, "viewer");
  /** `count` tabs of `people` people who reach the design `via` that way, each on a socket of its own. */
  const crowd = async (count, people, via) => {
    const tabs = [];
    for (let first = 0; first < count; first += 200) {
      const opening = [...Array(Math.min(200, count - first)).keys()].map(async (n) => {
        const u = `${via}-${(first + n) % people}`;
        const socket = new WebSocket(`${server.url}/ws?ticket=${signTicket({ u })}`, { skipUTF8Validation: true });
        const tab = { socket, paced: false, open: true, hungUp: new Set(), people: 0 };
        socket
          .on("close", () => (tab.open = false))
          .on("message", (bytes) => {
            const text = `${bytes}`;
            tab.paced ||= text.includes('"t":"pace"');
            if (via === "link") return;
            for (const [, from] of text.matchAll(/"from":"([^"]*)","kind":"gone"/g)) tab.hungUp.add(from);
            const lists = [JSON.parse(text)].flat().filter(({ event }) => event === "presenceChanged");
            if (lists.length > 0) tab.people = lists.at(-1).payload.collaborators.length;
          });
        await once(socket, "open");
        const join = { t: "join", clientId: `${via}-${first + n}`, ticket: signTicket({ u, d: designId, v: via }) };
        socket.send(JSON.stringify(join));
        return tab;
      });
      tabs.push(...(await Promise.all(opening)));
    }
    atEnd(() => tabs.forEach(({ socket }) => socket.terminate()));
    return tabs;
  };
  const guests = await crowd(4200, 420, "link");
  const members = await crowd(20, 2, "member");
  await eventually(() => [...guests, ...members].every((tab) => tab.paced), "every tab in the room", 60_000);

  await owner.call("Sharing.setLinkAccess", { designId, role: "none" });
  const told = () => members.every((tab) => tab.hungUp.size === 4200 && tab.people === 2);
  await eventually(told, "every member told of every one removed, and listed alone with the other", 10_000);
  await sleep(500);
  assert.ok(members.every((tab) => tab.open));
});

test("call signals to readers that have stopped pin at most 8 MiB for each", async () => {
  const hub = await startRealtime();
  const person = async (userId, clientIds) => {
    const socket = new WebSocket(`${hub.url}/ws?ticket=${signTicket({ u: userId })}`);
    const messages = [];
    socket.on("message", (frame) => messages.push(`${frame}`));
    await once(socket, "open");
    for (const clientId of clientIds) {
      socket.send(JSON.stringify({ t: "join", clientId, ticket: signTicket({ u: userId, d: "d", v: "member" }) }));
    }
    await eventually(() => messages.some((frame) => frame.includes(clientIds.at(-1))));
    return Object.assign(socket, { messages });
  };
  const readers = [];
  for (const n of [1, 2, 3, 4]) readers.push(await person(`reader-${n}`, [`r${n}`]));
  const caller = await person(
    "caller",
    [...Array(14).keys()].map((n) => `c${n}`),
  );
  readers.forEach((reader) => reader.pause());
  const before = hub.memory().resident;

  // Each of the caller's tabs may send 300 signals at once, each of the largest size.
  const data = "d".repeat(16384);
  for (let n = 0; n < 14 * 300; n++) {
    const signal = {
      t: "call",
      designId: "d",
      clientId: `c${n % 14}`,
      to: `r${(n % 4) + 1}`,
      callId: "c",
      kind: "ice",
    };
    caller.send(JSON.stringify({ ...signal, data }));
  }
  caller.send(JSON.stringify({ t: "presence", designId: "elsewhere", clientId: "c0" }));
  await eventually(() => caller.messages.some((frame) => frame.includes("elsewhere")), "the flood handled", 60_000);
  const grown = hub.memory().peak - before;
  // The address sanitizer keeps what is freed for a while, so only a plain build's memory says anything.
  assert.ok(sanitized || grown <= 4 * 8 + 6, `the hub grew by ${grown.toFixed(1)} MiB`);
});

test("requests go on while the service is down, and delivery resumes when it is back", async () => {
  const doomed = await startRealtime();
  const server = await startServer({ ...storage, REALTIME_URL: doomed.url });
  const ada = await server.person();
  const before = await openTab(ada);
  await doomed.stop("SIGKILL");
  await before.closed;
  await createDesign(ada);
  await server.logged(
    /msg="realtime publish failed; events dropped" count=1 err="the realtime service is unreachable: /,
  );
  assert.equal((await ada.get("/ws")).status, 502);

  const mismatched = await startServer({ ...storage, REALTIME_URL: service.url, REALTIME_SECRET: "x".repeat(32) });
  await createDesign(await mismatched.person());
  await mismatched.logged(/events dropped" count=1 err="the realtime service refused the secret \(403\)/);

  await startRealtime(doomed.env);
  const after = await openTab(ada);
  await createDesign(ada);
  await after.event("libraryChanged");
});

test("a stopped hub closes its WebSockets as going away, directly, through the forwarded address and in process", async () => {
  const doomed = await startRealtime();
  const servers = [
    await startServer({ ...storage, REALTIME_URL: doomed.url, REALTIME_PUBLIC_URL: doomed.url }),
    await startServer({ ...storage, REALTIME_URL: doomed.url }),
    await startServer(storage),
  ];
  const tabs = await Promise.all(
    servers.map(async (server) => {
      const person = await server.person();
      return (await openTab(person)).join(await createDesign(person));
    }),
  );
  // One that answers nothing does not hold up the end past the grace, nor make it fail.
  (await openTab(await servers[2].person())).socket.pause();
  assert.equal(await doomed.stop(), 0);
  assert.equal(await servers[2].stop(), 0);
  assert.deepEqual(await Promise.all(tabs.map((tab) => tab.closed)), [1001, 1001, 1001]);
});

test("joins, leaves, revocations and abrupt disconnects can churn together", async () => {
  const { designId, owner, editor } = await meeting(arrangements.forwarded);
  const churn = async ({ client }) => {
    for (let round = 0; round < 15; round++) {
      const tab = await (await openTab(client)).join(designId);
      tab.send("cursor", place);
      tab.send("inCall", { on: true });
      if (round % 3 === 0) tab.send("leave");
      // Dated a second back, so that the tickets of the next rounds are not taken for older ones.
      const revoke = { designId, via: "member", at: Math.floor(Date.now() / 1000) - 1 };
      if (round % 5 === 0) await publish([{ revoke }, { rename: { userId: client.id } }]);
      tab.socket.terminate();
    }
  };
  await Promise.all([owner, editor, owner, editor, owner, editor].map(churn));
  await eventually(async () => {
    await owner.drain();
    await owner.client.call("Auth.updateName", { name: "Ada" });
    return listed("Ada viewing")(await owner.event("presenceChanged"));
  });
});

test("a realtime address with a path of its own keeps it in front of both routes", async () => {
  const service = await standIn((request, response) => response.writeHead(204).end());
  const server = await startServer({ ...storage, REALTIME_URL: `${service.url}/rt/` });
  await createDesign(await server.person());
  new WebSocket(`${server.url}/ws?ticket=t`).on("error", () => {});
  await eventually(() => service.requests.length === 2);
  const seen = service.requests.map(({ method, url, headers }) => [method, url, headers.authorization]);
  assert.deepEqual(seen.sort(), [
    ["GET", "/rt/ws?ticket=t", undefined],
    ["POST", "/rt/internal/publish", `Bearer ${token}`],
  ]);
});

test("the service answers only its three routes, its figures on any path, and gives up a taken address", async () => {
  const answers = [];
  for (const [method, path] of [
    ["GET", "/healthz"],
    ["POST", "/healthz"],
    ["GET", "/internal/publish"],
    ["GET", "/elsewhere"],
    ["GET", "/ws"],
  ]) {
    const { status, text } = await new Client(service.url).request(method, path);
    answers.push([status, status === 200 || status === 401 ? text.trim() : ""]);
  }
  assert.deepEqual(answers, [
    [200, "ok"],
    [405, ""],
    [405, ""],
    [404, ""],
    [401, "invalid ticket"],
  ]);

  const figures = new Client(`http://${metricsAddress}`);
  for (const [method, path] of [
    ["GET", "/"],
    ["POST", "/any/path"],
  ]) {
    const { json } = await figures.request(method, path);
    const keys =
      "connections droppedCursors gomaxprocs goroutines heapAllocBytes kicked presentClients published rooms";
    assert.equal(Object.keys(json).sort().join(" "), keys);
  }

  const second = new Program("realtime", { REALTIME_SECRET: realtimeSecret, LISTEN_ADDR: service.env.LISTEN_ADDR });
  assert.equal(await second.ended(), 1);
  assert.match(second.log, /msg="realtime stopped"/);

  const spaced = await startRealtime({ REALTIME_SECRET: ` ${realtimeSecret} ` });
  const post = (secret) => publish([], publishToken(secret), spaced.url);
  assert.deepEqual([(await post(realtimeSecret)).status, (await post(` ${realtimeSecret} `)).status], [403, 204]);
});

test("a short secret stops the service; an unreadable address only turns realtime off", async () => {
  const refused = new Program("realtime", { REALTIME_SECRET: "s".repeat(31) });
  assert.equal(await refused.ended(), 1);
  assert.match(refused.log, /REALTIME_SECRET must be set/);

  const server = await startServer({ ...storage, REALTIME_URL: "10.0.0.1:8090" });
  await server.logged(/REALTIME_URL is not a URL; realtime is off/);
  await createDesign(await server.person());
  assert.equal((await server.visitor().get("/ws")).status, 503);
});

test("relay servers come from the provider, and its failure is an empty list", async () => {
  let status = 201;
  const iceServers = [
    { urls: ["stun:a:53", "turn:a:53?transport=udp", "turns:a:5349"], username: "u", credential: "c" },
  ];
  const provider = await standIn((request, response) => response.writeHead(status).end(JSON.stringify({ iceServers })));
  const server = await startServer({
    ...storage,
    TURN_API_URL: provider.url,
    TURN_KEY_ID: "a/b",
    TURN_KEY_API_TOKEN: "t",
  });
  const ada = await server.person();
  const designId = await createDesign(ada);

  assert.deepEqual(await ada.call("Document.getCallServers", { designId }), {
    iceServers: [{ ...iceServers[0], urls: ["turns:a:5349"] }],
  });
  const [{ url, headers, body }] = provider.requests;
  assert.deepEqual(
    [url, headers.authorization, `${body}`],
    ["/v1/turn/keys/a%2Fb/credentials/generate-ice-servers", "Bearer t", '{"ttl":43200}'],
  );
  status = 401;
  assert.deepEqual(await ada.call("Document.getCallServers", { designId }), { iceServers: [] });
  await server.logged(/relay service answered 401/);
  assert.equal((await (await server.person()).refusal("Document.getCallServers", { designId })).code, "NOT_FOUND");

  status = 201;
  const serversOf = async (person, id = designId) =>
    (await person.call("Document.getCallServers", { designId: id })).iceServers;
  for (let call = 3; call <= 60; call++) assert.equal((await serversOf(ada)).length, 1);
  assert.deepEqual([await serversOf(ada), provider.requests.length], [[], 60]);
  const bob = await server.person();
  assert.equal((await serversOf(bob, await createDesign(bob))).length, 1, "each person has an allowance of their own");

  const unconfigured = arrangements["in process"];
  const carol = await unconfigured.person();
  assert.deepEqual([await serversOf(carol, await createDesign(carol)), provider.requests.length], [[], 61]);
});
