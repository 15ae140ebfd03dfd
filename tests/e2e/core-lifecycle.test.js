import assert from "node:assert/strict";
import { readdirSync } from "node:fs";
import net from "node:net";
import { test } from "node:test";
import pg from "pg";
import { Client } from "./support/client.js";
import { freePort, rawExchange } from "./support/net.js";
import { Program } from "./support/program.js";
import { faultyStorage, newStorage, startServer } from "./support/server.js";
import { eventually } from "./support/wait.js";

test("two servers started together on an empty database apply each migration once", async () => {
  const storage = await newStorage();
  const servers = await Promise.all([startServer(storage), startServer(storage)]);
  const applied = servers.flatMap(({ log }) => log.match(/(?<=msg="applied migration" name=)\S+/g) ?? []);
  const migrations = readdirSync(new URL("../../server/internal/db/migrations", import.meta.url));
  assert.equal(applied.length, migrations.length);
  assert.deepEqual(new Set(applied), new Set(migrations));
});

test("a terminate signal lets a request in flight finish, and the status is 0", async () => {
  const { env, store } = await faultyStorage();
  const server = await startServer(env);
  const ada = await server.person();

  const reachedStore = store.stallAtNext();
  const creating = ada.call("Library.createDesign", { width: 100, height: 100 });
  await reachedStore;
  const trickling = rawExchange(server.port, "GET /healthz HTTP/1.1\r\n").catch(() => "");
  await ada.get("/healthz");
  const ending = server.stop();
  await eventually(() => fetch(`${server.url}/healthz`).then(() => false, Boolean), "the listener to close");
  store.resume();
  assert.ok((await creating).tabId);
  assert.equal(await ending, 0);
  assert.equal(await trickling, "");
  assert.doesNotMatch(server.log, /level=ERROR/);
});

test("a request that outlasts the 10 seconds of grace ends the server with status 1", async () => {
  const { env, store } = await faultyStorage();
  const server = await startServer(env);
  const ada = await server.person();

  const reachedStore = store.stallAtNext();
  const creating = ada.rpc("Library.createDesign", { width: 100, height: 100 }).catch(() => null);
  await reachedStore;
  const stopped = Date.now();
  assert.equal(await server.stop(), 1);
  assert.ok(Date.now() - stopped >= 9_900, `it ended after ${Date.now() - stopped} ms`);
  assert.match(server.log, /level=ERROR msg="server stopped" err="context deadline exceeded"/);
  store.resume();
  await creating;
});

test("a reply that cannot reach its client is logged", async () => {
  const { env, store } = await faultyStorage();
  const server = await startServer(env);
  const ada = await server.person();
  const body = JSON.stringify({ service: "Library", method: "createDesign", payload: { width: 100, height: 100 } });
  const undelivered = /level=WARN msg="write response" err=/;

  // The client leaves while the method waits for the store. When the server notices that first, it cancels the
  // call and has no reply to lose, so a busy machine may need a few tries before the reply is written in vain.
  for (let attempt = 1; !undelivered.test(server.log); attempt++) {
    assert.ok(attempt <= 10, "every reply lost the race to the cancellation");
    const reachedStore = store.stallAtNext();
    const socket = net.connect(server.port, "127.0.0.1").on("error", () => {});
    socket.write(
      `POST /api/rpc HTTP/1.1\r\nHost: a\r\nX-Quenti-Request: 1\r\nCookie: quenti_session=${ada.token}\r\n` +
        `Content-Length: ${body.length}\r\n\r\n${body}`,
    );
    await reachedStore;
    socket.resetAndDestroy();
    store.resume();
    await eventually(() => undelivered.test(server.log), "the warning", 3000).catch(() => {});
  }
});

test("while the database is out of reach a signed-in person is told of a failure, not sent to sign in", async () => {
  const { env, database } = await faultyStorage();
  const server = await startServer(env);
  const ada = await server.person();
  const { tabId: designId } = await ada.call("Library.createDesign", { width: 100, height: 100 });
  const answers = async () => {
    const rpc = await ada.post("/api/rpc", { service: "Library", method: "listDesigns" });
    const me = await ada.get("/api/auth/me");
    const thumbnail = await ada.get(`/api/designs/${designId}/thumbnail`);
    return [`${rpc.status} ${rpc.json?.error?.code ?? "ok"}`, me.status, thumbnail.status];
  };

  database.refusing = true;
  database.cut();
  assert.deepEqual(await answers(), ["200 INTERNAL", 503, 503]);
  assert.match(server.log, /level=ERROR msg="session lookup failed"/);
  assert.equal((await server.visitor().post("/api/rpc", { service: "Library", method: "listDesigns" })).status, 401);

  database.refusing = false;
  assert.deepEqual(await answers(), ["200 ok", 200, 404]);
});

test("a bad setting or a taken address stops start-up; a taken metrics address does not", async () => {
  const running = await startServer();
  const cases = [
    [{ PUBLIC_URL: "orvane.example" }, /err="PUBLIC_URL must be an absolute URL, got \\"orvane.example\\""/],
    [
      { SITES_DOMAIN: "example-sites.com", DEVELOPER_URL: "https://dev.example-sites.com" },
      /err="DEVELOPER_URL must be on a host that is not at or below SITES_DOMAIN, got \\"https:\/\/dev.example-sites.com\\""/,
    ],
    [{ DATABASE_URL: "postgres://u:hunter2@[" }, /err="DATABASE_URL is not a valid connection string"/],
    [{ S3_ENDPOINT: "https://s3.example/" }, /err="S3_ENDPOINT must be/],
    [{ GOMEMLIMIT: "banana" }, /err="GOMEMLIMIT must be a number of bytes such as 512MiB, or off, got \\"banana\\""/],
    [{ GOMEMLIMIT: "512MB" }, /err="GOMEMLIMIT must be .* got \\"512MB\\""/],
    [{ SMTP_PORT: "-25" }, /err="SMTP_PORT must be a whole number from 1 to 65535, got \\"-25\\""/],
    [{ WEB_DIR: "/no/such/folder" }, /err="WEB_DIR must be a folder, got \\"\/no\/such\/folder\\""/],
    [
      { TMPDIR: "/etc/hostname" },
      /err="TMPDIR must be a folder that the server can write, got \\"\/etc\/hostname\\": .*Not a directory"/,
    ],
    [{ TMPDIR: "/no/such/folder" }, /err="TMPDIR must be a folder .*No such file or directory"/],
    [
      { TURN_API_URL: "ftp://rtc.example/v1" },
      /err="TURN_API_URL must be an http\(s\) URL, got \\"ftp:\/\/rtc.example\/v1\\""/,
    ],
    [
      { ASK_QUENTI_SEARCH_PROVIDER: "searxng", ASK_QUENTI_SEARCH_BASE_URL: "searx.example" },
      /err="ASK_QUENTI_SEARCH_BASE_URL must be an http\(s\) URL, got \\"searx.example\\""/,
    ],
    [{}, /Address already in use/],
  ];
  for (const [env, message] of cases) {
    const failing = new Program("server", { ...running.env, ...env });
    assert.equal(await failing.ended(), 1);
    assert.match(failing.log, /^time=\S+\.\d{3}Z level=ERROR msg="server stopped"/m);
    assert.match(failing.log, message);
  }
  const realtime = new Program("realtime", { REALTIME_SECRET: "r".repeat(32), GOMEMLIMIT: "lots" });
  assert.equal(await realtime.ended(), 1);
  assert.match(realtime.log, /level=ERROR msg="realtime stopped" err="GOMEMLIMIT must be/);
  const { LISTEN_ADDR, PUBLIC_URL, ...storage } = running.env;
  await Promise.all(["off", "512MiB"].map((limit) => startServer({ ...storage, GOMEMLIMIT: limit })));
  await (await startServer({ METRICS_ADDR: running.env.LISTEN_ADDR })).logged(/level=ERROR msg="metrics stopped"/);
});

test("a database that a newer program has migrated is refused, and nothing is applied to it", async () => {
  const storage = await newStorage();
  await startServer(storage);
  const migrations = readdirSync(new URL("../../server/internal/db/migrations", import.meta.url));
  const newest = Math.max(...migrations.map((name) => Number.parseInt(name, 10)));
  const database = new pg.Client(storage.DATABASE_URL);
  await database.connect();
  try {
    await database.query("INSERT INTO schema_migrations(version) VALUES ($1)", [newest + 1]);
    await database.query("DELETE FROM schema_migrations WHERE version = $1", [newest]);
    const failing = new Program("server", { ...storage, LISTEN_ADDR: `127.0.0.1:${await freePort()}` });
    assert.equal(await failing.ended(), 1);
    assert.match(
      failing.log,
      new RegExp(
        `level=ERROR msg="server stopped" err="the database is at migration ${newest + 1}, newer than ${newest},`,
      ),
    );
    assert.doesNotMatch(failing.log, /applied migration/);
  } finally {
    await database.end();
  }
});

test("a setting that leaves a feature off says so once, naming the setting", async () => {
  const server = await startServer({ APP_KEYS_SECRET: "k".repeat(31), MARKETPLACE_PUBLIC_KEY: "not a key" });
  await server.logged(
    /level=ERROR msg="APP_KEYS_SECRET is shorter than 32 bytes; app accounts and developer keys are off"/,
  );
  await server.logged(/level=ERROR msg="marketplace off: MARKETPLACE_PUBLIC_KEY" err=/);
});

test("the metrics listener reports the pool and takes a profile", async () => {
  const storage = await newStorage();
  const address = `127.0.0.1:${await freePort()}`;
  await startServer({ ...storage, DATABASE_URL: `${storage.DATABASE_URL}&pool_max_conns=3`, METRICS_ADDR: address });
  const operator = new Client(`http://${address}`);

  const { json } = await operator.post("/anything");
  assert.deepEqual(Object.keys(json), [
    "db",
    "designs",
    "gcCount",
    "gcPauseTotalNs",
    "gomaxprocs",
    "goroutines",
    "heapAllocBytes",
    "realtime",
    "sysBytes",
  ]);
  assert.equal(json.db.maxConns, 3);
  assert.ok(json.db.acquireCount > 0 && json.goroutines > 0);
  assert.match((await operator.get("/debug/pprof/profile?seconds=1")).text, /bin\/server/);
  assert.equal((await operator.get("/debug/pprof/unknown")).status, 404);
});
