import assert from "node:assert/strict";
import { generateKeyPairSync } from "node:crypto";
import { readdirSync } from "node:fs";
import net from "node:net";
import { test } from "node:test";
import pg from "pg";
import { Client } from "./support/client.js";
import { freePort, rawExchange } from "./support/net.js";
import { Program } from "./support/program.js";
import { SamlProvider } from "./support/saml.js";
import { faultyStorage, newStorage, startServer } from "./support/server.js";
import { eventually, sleep } from "./support/wait.js";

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

test("a bad setting stops start-up naming it, or turns its feature off with one line that names it", async () => {
  const running = await startServer();
  const { LISTEN_ADDR, PUBLIC_URL, ...storage } = running.env;
  const { publicKey } = generateKeyPairSync("ed25519");
  const feedKey = publicKey.export({ format: "der", type: "spki" }).subarray(-32).toString("base64");
  const quoted = (value) => `\\\\"${value.replace(/[.*+?^${}()|[\]\\/]/g, "\\$&")}\\\\"`;
  const refused = (setting, value) => ({ stops: new RegExp(`err="${setting} must be .*, got ${quoted(value)}`) });
  const off = (line, never) => ({ off: new RegExp(`level=ERROR msg=${line.source}`), never });
  const warned = (line) => ({ off: new RegExp(`level=WARN msg=${line.source}`) });
  const everywhere = `*:${await freePort()}`;
  // Each row is about the setting that it names first, beside SITES_DOMAIN "localhost".
  const cases = [
    ...["orvane.example", "ftp://x.example", "http://127.0.0.1:99999", "http://127.0.0.1:0"].map((value) => [
      "PUBLIC_URL",
      { PUBLIC_URL: value },
      refused("PUBLIC_URL", value),
    ]),
    ...["ftp://x.example", "http://live.localhost..:1", "http://127.0.0.1:99999"].map((value) => [
      "LIVE_URL",
      { LIVE_URL: value },
      refused("LIVE_URL", value),
    ]),
    ...["ftp://x.example", "http://dev.localhost..:1", "http://dev.example.com:0"].map((value) => [
      "DEVELOPER_URL",
      { DEVELOPER_URL: value },
      refused("DEVELOPER_URL", value),
    ]),
    [
      "DEVELOPER_URL",
      { SITES_DOMAIN: "example-sites.com", DEVELOPER_URL: "https://dev.example-sites.com" },
      { stops: /err="DEVELOPER_URL must be on a host that is not at or below SITES_DOMAIN, got / },
    ],
    ...["garbage", "rt.localhost:1", "//rt.localhost:1", "ws://rt.localhost..:1", "wss://rt.example.com:99999"].map(
      (value) => ["REALTIME_PUBLIC_URL", { REALTIME_PUBLIC_URL: value }, refused("REALTIME_PUBLIC_URL", value)],
    ),
    ["SMTP_HOST", { SMTP_HOST: "bad host name!" }, refused("SMTP_HOST", "bad host name!")],
    ...["Bad Host.", "t.example.."].map((value) => [
      "CUSTOM_DOMAIN_TARGET",
      { CUSTOM_DOMAIN_TARGET: value },
      refused("CUSTOM_DOMAIN_TARGET", value),
    ]),
    ["ADMIN_EMAILS", { ADMIN_EMAILS: "ada@example.com, not an address" }, refused("ADMIN_EMAILS", "not an address")],
    ["APPS_ALLOWED", { APPS_ALLOWED: "All" }, refused("APPS_ALLOWED", "All")],
    ["APPS_ALLOWED", { APPS_ALLOWED: "photo-tool, bad host name!" }, refused("APPS_ALLOWED", "bad host name!")],
    ...["all,none", "none,good-app"].map((value) => [
      "APPS_ALLOWED",
      { APPS_ALLOWED: value },
      refused("APPS_ALLOWED", value),
    ]),
    ...[" ".repeat(40), "\t".repeat(32)].map((value) => [
      "SESSION_SECRET",
      { SESSION_SECRET: value },
      { stops: /err="SESSION_SECRET must hold more than white space"$/m },
    ]),
    // A secret is named, never shown.
    [
      "EMAIL_WEBHOOK_SECRET",
      { EMAIL_WEBHOOK_SECRET: "whsec_not base64!" },
      { stops: /err="EMAIL_WEBHOOK_SECRET [^"]*"$/m },
    ],
    ...["garbage", ":99999", ":abc", "127.0.0.1:", everywhere].map((value) => [
      "LISTEN_ADDR",
      { LISTEN_ADDR: value },
      refused("LISTEN_ADDR", value),
    ]),
    ["LISTEN_ADDR", { LISTEN_ADDR }, { stops: /err="LISTEN_ADDR: listen on .*: Address already in use"/ }],
    [
      "DATABASE_URL",
      { DATABASE_URL: "postgres://u:hunter2@[" },
      { stops: /err="DATABASE_URL is not a valid connection/ },
    ],
    [
      "DATABASE_URL",
      { DATABASE_URL: "postgres://u:hunter2@127.0.0.1:5432,127.0.0.1:99999/quenti" },
      { stops: /err="DATABASE_URL must have ports from 1 to 65535"$/m },
    ],
    ...["https://s3.example/", "127.0.0.1:99999"].map((value) => [
      "S3_ENDPOINT",
      { S3_ENDPOINT: value },
      { stops: /err="S3_ENDPOINT must be/ },
    ]),
    ...["banana", "512MB"].map((value) => ["GOMEMLIMIT", { GOMEMLIMIT: value }, refused("GOMEMLIMIT", value)]),
    ["SMTP_PORT", { SMTP_PORT: "-25" }, refused("SMTP_PORT", "-25")],
    ["WEB_DIR", { WEB_DIR: "/no/such/folder" }, refused("WEB_DIR", "/no/such/folder")],
    [
      "TMPDIR",
      { TMPDIR: "/etc/hostname" },
      { stops: /err="TMPDIR must be a folder that the server can write, got .*Not a directory"/ },
    ],
    ["TMPDIR", { TMPDIR: "/no/such/folder" }, { stops: /err="TMPDIR must be a folder .*No such file or directory"/ }],
    ["TURN_API_URL", { TURN_API_URL: "ftp://rtc.example/v1" }, refused("TURN_API_URL", "ftp://rtc.example/v1")],
    [
      "ASK_QUENTI_SEARCH_BASE_URL",
      { ASK_QUENTI_SEARCH_PROVIDER: "searxng", ASK_QUENTI_SEARCH_BASE_URL: "searx.example" },
      refused("ASK_QUENTI_SEARCH_BASE_URL", "searx.example"),
    ],

    [
      "METRICS_ADDR",
      { METRICS_ADDR: LISTEN_ADDR },
      off(/"metrics stopped" err="METRICS_ADDR: .*Address already in use"/),
    ],
    // The address is logged only once something listens there.
    ["METRICS_ADDR", { METRICS_ADDR: "nope" }, off(/"metrics stopped" err="METRICS_ADDR: /, /msg=metrics /)],
    [
      "REALTIME_URL",
      { REALTIME_URL: "http://127.0.0.1:99999", REALTIME_SECRET: "r".repeat(32) },
      off(/"REALTIME_URL is not a URL; realtime is off"/),
    ],
    [
      "OIDC_ISSUER",
      { OIDC_ISSUER: "not a url", OIDC_CLIENT_ID: "c", OIDC_CLIENT_SECRET: "s" },
      off(/"oidc sso disabled" err="OIDC_ISSUER: /),
    ],
    [
      "OIDC_CLIENT_SECRET",
      { OIDC_ISSUER: "https://sso.example", OIDC_CLIENT_ID: "c" },
      off(/"oidc sso disabled" err="OIDC_CLIENT_SECRET is not set"/),
    ],
    [
      "SAML_IDP_METADATA_URL",
      { SAML_IDP_METADATA_URL: "http://127.0.0.1:1/metadata" },
      off(/"saml sso disabled" err="SAML_IDP_METADATA_URL: /),
    ],
    [
      "SAML_IDP_METADATA_XML",
      { SAML_IDP_METADATA_XML: "<x/>" },
      off(/"saml sso disabled" err="SAML_IDP_METADATA_XML: /),
    ],
    [
      "SAML_SP_KEY",
      { SAML_IDP_METADATA_XML: "<x/>", SAML_SP_CERT: "garbage", SAML_SP_KEY: "garbage" },
      off(/"saml sso disabled" err="SAML_SP_CERT \/ SAML_SP_KEY: /),
    ],
    [
      "MARKETPLACE_URL",
      { MARKETPLACE_URL: "garbage", MARKETPLACE_PUBLIC_KEY: feedKey },
      off(/"marketplace off: MARKETPLACE_URL" err=/),
    ],
    [
      "MARKETPLACE_URL",
      { MARKETPLACE_URL: "https://feed.example:99999", MARKETPLACE_PUBLIC_KEY: feedKey },
      off(/"marketplace off: MARKETPLACE_URL" err=/),
    ],
    [
      "MARKETPLACE_PUBLIC_KEY",
      { MARKETPLACE_URL: "https://feed.example" },
      off(/"marketplace off: MARKETPLACE_PUBLIC_KEY" err=missing/),
    ],
    [
      "MARKETPLACE_PUBLIC_KEY",
      { MARKETPLACE_PUBLIC_KEY: "not a key" },
      off(/"marketplace off: MARKETPLACE_PUBLIC_KEY" err=/),
    ],
    [
      "MARKETPLACE_SIGNING_KEY",
      { MARKETPLACE_SIGNING_KEY: "not a key" },
      off(/"MARKETPLACE_SIGNING_KEY is not a key; the served feed is unsigned" err=/),
    ],
    [
      "APP_KEYS_SECRET",
      { APP_KEYS_SECRET: "k".repeat(31) },
      off(/"APP_KEYS_SECRET is shorter than 32 bytes; app accounts and developer keys are off"/),
    ],

    // Half of a pair is kept as the feature's part allows, and said once.
    ...["SAML_SP_CERT", "SAML_SP_KEY"].map((given) => [
      given,
      { SAML_IDP_METADATA_XML: new SamlProvider().metadata(), [given]: "given alone" },
      warned(new RegExp(`"${given} is set without SAML_SP_\\w+, so a new key and certificate are made at each start"`)),
    ]),
    ...["TURN_KEY_ID", "TURN_KEY_API_TOKEN"].map((given) => [
      given,
      { [given]: "given alone" },
      warned(new RegExp(`"${given} is set without TURN_\\w+, so calls get no relay servers"`)),
    ]),
    ...[{}, { CUSTOM_DOMAIN_TARGET: "localhost" }, { CUSTOM_DOMAIN_TARGET: "t.example" }].map((target) => [
      "CUSTOM_DOMAIN_TARGET",
      { CUSTOM_DOMAINS: "true", ...target },
      warned(/"custom domains off: CUSTOM_DOMAIN_TARGET" err=".* not a public name, nor is CUSTOM_DOMAIN_IP set"/),
    ]),
  ];
  const outcomes = await Promise.allSettled(
    cases.map(async ([setting, env, { stops, off, never }]) => {
      if (off) {
        const server = await startServer({ ...storage, ...env });
        await server.logged(off).catch(() => {});
        const lines = server.log.match(new RegExp(`^.*${off.source}.*$`, "gm")) ?? [];
        const named = lines.length === 1 && lines[0].includes(setting);
        assert.ok(named && !never?.test(server.log), `${setting}:\n${server.log}`);
        return;
      }
      const failing = new Program("server", { ...running.env, LISTEN_ADDR: `127.0.0.1:${await freePort()}`, ...env });
      // A start that goes on fails the row.
      const status = await Promise.race([failing.ended(), sleep(20_000, "running", { ref: false })]);
      if (status === "running") await failing.stop();
      const named = new RegExp(`^time=\\S+\\.\\d{3}Z level=ERROR msg="server stopped" err="[^"]*${setting}`, "m");
      const refused = status === 1 && named.test(failing.log) && stops.test(failing.log);
      assert.ok(refused && !/msg=listening/.test(failing.log), `${setting}:\n${failing.log}`);
    }),
  );
  const failed = outcomes.flatMap(({ status, reason }) => (status === "rejected" ? [reason.message] : []));
  assert.equal(failed.length, 0, failed.join("\n"));
});

test("realtime names LISTEN_ADDR when it cannot listen there, and says listening only once it does", async () => {
  const taken = await startServer();
  const everywhere = `*:${await freePort()}`;
  for (const [address, err] of [
    ["garbage", /err="LISTEN_ADDR: listen on \\"garbage\\": expected host:port"/],
    [everywhere, new RegExp(`err="LISTEN_ADDR: listen on \\\\"\\${everywhere}\\\\": expected host:port"`)],
    [taken.env.LISTEN_ADDR, /err="LISTEN_ADDR: listen on .*Address already in use"/],
  ]) {
    const realtime = new Program("realtime", { REALTIME_SECRET: "r".repeat(32), LISTEN_ADDR: address });
    assert.equal(await realtime.ended(), 1);
    assert.match(realtime.log, new RegExp(`level=ERROR msg="realtime stopped" ${err.source}`));
    assert.doesNotMatch(realtime.log, /listening/);
  }
  const realtime = new Program("realtime", { REALTIME_SECRET: "r".repeat(32), GOMEMLIMIT: "lots" });
  assert.equal(await realtime.ended(), 1);
  assert.match(realtime.log, /level=ERROR msg="realtime stopped" err="GOMEMLIMIT must be/);
  const blank = new Program("realtime", { REALTIME_SECRET: " ".repeat(32), LISTEN_ADDR: "127.0.0.1:0" });
  assert.equal(await blank.ended(), 1);
  assert.match(blank.log, /level=ERROR msg="REALTIME_SECRET must hold more than white space"/);
  // Its metrics listener too is named when it cannot listen, and its address logged only once it does.
  const unmeasured = new Program("realtime", {
    REALTIME_SECRET: "r".repeat(32),
    LISTEN_ADDR: `127.0.0.1:${await freePort()}`,
    METRICS_ADDR: "nope",
  });
  await unmeasured.logged(/msg="realtime listening"/);
  assert.match(unmeasured.log, /level=ERROR msg="metrics stopped" err="METRICS_ADDR: listen on \\"nope\\": /);
  assert.doesNotMatch(unmeasured.log, /msg=metrics /);
  assert.equal(await unmeasured.stop(), 0);
  const { LISTEN_ADDR, PUBLIC_URL, ...storage } = taken.env;
  await Promise.all(["off", "512MiB"].map((limit) => startServer({ ...storage, GOMEMLIMIT: limit })));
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

test("the metrics listener reports the pool and takes a profile", async () => {
  const storage = await newStorage();
  const address = `127.0.0.1:${await freePort()}`;
  // Trimmed, as every setting is.
  const server = await startServer({
    ...storage,
    DATABASE_URL: `${storage.DATABASE_URL}&pool_max_conns=3`,
    METRICS_ADDR: ` ${address}`,
  });
  assert.match(server.log, new RegExp(`level=INFO msg=metrics addr=${address}`));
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
