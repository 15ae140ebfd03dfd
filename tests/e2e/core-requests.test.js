import assert from "node:assert/strict";
import { randomBytes } from "node:crypto";
import { once } from "node:events";
import net from "node:net";
import { finished } from "node:stream/promises";
import { test } from "node:test";
import { temporaryFolder } from "./support/cleanup.js";
import { newDesign } from "./support/designs.js";
import { rawExchange } from "./support/net.js";
import { startServer, unique } from "./support/server.js";
import { sanitized } from "./support/wait.js";

const large = randomBytes(3_000_000);
const server = await startServer({
  PUBLIC_URL: "https://orvane.example/a&b",
  DEVELOPER_URL: "https://dev.orvane.example",
  WEB_DIR: temporaryFolder({
    "login.html": "__SITE_URL__ __SITE_URL__",
    "editor.html": "editor",
    "assets/app.js": "0123456789",
    "assets/medium.bin": large.subarray(0, 500_000),
    "assets/deep/large.bin": large,
  }),
});
const ada = await server.person();
const capabilities = { service: "HostCapabilities", method: "getCapabilities" };

test("the RPC frame answers each kind of request as promised", async () => {
  const nested = (depth) => `{"payload":${"[".repeat(depth)}${"]".repeat(depth)}}`;
  const create = (payload) => `{"service":"Library","method":"createDesign","payload":${payload}}`;
  const cases = [
    [{ json: capabilities }, 200, undefined],
    [{ json: capabilities, headers: { origin: "https://orvane.example" } }, 200, undefined],
    [{ json: capabilities, headers: { cookie: undefined, authorization: `Bearer ${ada.token}` } }, 200, undefined],
    [{ json: capabilities, headers: { authorization: "Bearer " } }, 401, "UNAUTHENTICATED"],
    [{ json: capabilities, headers: { authorization: "bearer forged" } }, 200, undefined],
    [{ body: "{", headers: { cookie: "quenti_session=forged" } }, 401, "UNAUTHENTICATED"],
    [{ json: capabilities, headers: { "x-quenti-request": "true" } }, 403, "CSRF"],
    [{ json: capabilities, headers: { origin: "https://orvane.example:443" } }, 403, "CSRF"],
    [{ json: capabilities, headers: { origin: "null" } }, 403, "CSRF"],
    [{ json: capabilities, headers: { origin: server.url } }, 403, "CSRF"],
    [{ json: capabilities, headers: { host: "DEV.orvane.example" } }, 200, "UNKNOWN_METHOD"],
    [{ json: { service: "Developer", method: "status" } }, 200, "UNKNOWN_METHOD"],
    [{ json: { ...capabilities, params: 1 } }, 400, "INVALID_ARGUMENT"],
    [{ body: nested(1_000_000) }, 400, "INVALID_ARGUMENT"],
    [{ body: Buffer.alloc(64 * 2 ** 20 + 1, " ") }, 400, "INVALID_ARGUMENT"],
    [
      { body: Buffer.alloc(64 * 2 ** 20 + 1, " "), headers: { "transfer-encoding": "chunked" } },
      400,
      "INVALID_ARGUMENT",
    ],
    [{ body: '{"service":"\0"}' }, 400, "INVALID_ARGUMENT"],
    [{ body: create('{"extra":1}') }, 200, "INVALID_ARGUMENT"],
    [{ body: Buffer.from(create('{"width":99,"height":99,"title":"\xff\\u0000"}'), "latin1") }, 200, undefined],
  ];
  for (const [index, [options, status, code]] of cases.entries()) {
    const reply = await ada.request("POST", "/api/rpc", options);
    assert.deepEqual([reply.status, reply.json.error?.code], [status, code], `case ${index}: ${reply.text}`);
    assert.equal(reply.headers["cache-control"], "no-store");
  }

  const expired = await server.person();
  await server.sql("UPDATE sessions SET expires_at = now() WHERE user_id = $1", expired.id);
  assert.equal((await expired.post("/api/rpc", capabilities)).status, 401);
});

test("a name that would be stored other than as sent, or holds a control character, is refused alike, and a U+FFFD that was sent is kept", async () => {
  const person = await server.person();
  const designId = await newDesign(person);
  const { id: versionId } = await person.call("Document.saveVersion", { designId, name: "First" });
  const methods = {
    "Teams.create": [{}, "Team name must be 1–80 characters.", ({ team }) => team.name],
    "Document.saveVersion": [{ designId }, "A version's name must be 1 to 100 characters."],
    "Document.renameVersion": [{ designId, versionId }, "A version's name must be 1 to 100 characters."],
    "BrandKit.update": [{}, "Give your Brand Kit a name of up to 80 characters.", ({ kit }) => kit.name],
    "Auth.updateName": [{}, "Enter your name (up to 80 characters).", ({ user }) => user.name],
  };
  // "<FF>" is sent as that one byte, which is not UTF-8, and "<U+FFFD>" as the three bytes of the character.
  const sent = (name, payload) => {
    const [service, method] = name.split(".");
    const pieces = JSON.stringify({ service, method, payload }).split(/(<FF>|<U\+FFFD>)/);
    const bytes = { "<FF>": Buffer.from([0xff]), "<U+FFFD>": Buffer.from("\ufffd") };
    return Buffer.concat(pieces.map((piece) => bytes[piece] ?? Buffer.from(piece)));
  };
  const rpc = async (name, payload) => (await person.request("POST", "/api/rpc", { body: sent(name, payload) })).json;

  // A line break inside would let a name lay out lines of its own in the mails that carry it.
  const controls = ["Eve\r\nBcc: x@evil.example\r\n\r\n<b>hi</b>", "a\rb", "a\nb", "A\u0007B", "a\tb", "a\u0085b"];
  for (const [method, [payload, message]] of Object.entries(methods)) {
    for (const name of ["a\0b", "\0", "a\ud800b", "\udfff", "a<FF>b", ...controls]) {
      const reply = await rpc(method, { ...payload, name });
      assert.deepEqual(reply.error, { code: "INVALID_ARGUMENT", message }, `${method} ${JSON.stringify(name)}`);
    }
  }
  const signups = controls.map((name) => ({ email: `${unique()}@example.com`, name, password: "correct horse" }));
  for (const body of signups) {
    const { status, json } = await server.visitor().post("/api/auth/signup", body);
    const refusal = { code: "INVALID_NAME", message: "Enter your name (up to 80 characters)." };
    assert.deepEqual([status, json.error], [400, refusal], JSON.stringify(body.name));
  }
  const emails = signups.map(({ email }) => email);
  assert.deepEqual(await server.sql("SELECT email FROM users WHERE email = ANY($1)", emails), []);
  assert.deepEqual(await server.sql("SELECT name FROM users WHERE id = $1", person.id), [{ name: person.name }]);
  assert.deepEqual(await server.sql("SELECT name FROM teams WHERE owner_id = $1", person.id), []);
  assert.deepEqual((await person.call("BrandKit.get")).kit.name, "Brand Kit");
  const names = async () => (await person.call("Document.listVersions", { designId })).versions.map((v) => v.name);
  assert.deepEqual(await names(), ["First"]);

  for (const name of ["a\ufffdb", "a<U+FFFD>b"]) {
    for (const [method, [payload, , nameOf]] of Object.entries(methods)) {
      const reply = await rpc(method, { ...payload, name });
      assert.ok(reply.ok, `${method} ${name}: ${JSON.stringify(reply.error)}`);
      if (nameOf) assert.equal(nameOf(reply.result), "a\ufffdb", method);
    }
  }
  assert.deepEqual(await names(), ["a\ufffdb", "a\ufffdb", "a\ufffdb"]);
});

test("a request that could be read in two ways gets 400 and the connection closes", async () => {
  const post = (lines, body = "") => `POST /api/rpc HTTP/1.1\r\nHost: a\r\n${lines}\r\n\r\n${body}`;
  const smuggled = "GET /healthz HTTP/1.1\r\nHost: a\r\n\r\n";
  const cases = [
    post("Content-Length: 5\r\nTransfer-Encoding: chunked", "0\r\n\r\n"),
    post("Transfer-Encoding: identity\r\nContent-Length: 0"),
    post("Transfer-Encoding: gzip, chunked", "0\r\n\r\n"),
    post("Transfer-Encoding : chunked", "0\r\n\r\n"),
    post("Content-Length: 0\r\nContent-Length: 5"),
    post("Content-Length: -1"),
    post("Transfer-Encoding: chunked", "zz\r\n"),
    post("Transfer-Encoding: chunked", `1;${"x".repeat(200_000)}`),
    post("Host: b"),
    post("X-Name: a\0b"),
    "GET /healthz HTTP/1.1\r\n\r\n",
    ...["a..b", "a:1:2", ":80", "a:99999", "[127.0.0.1]", "[::1"].map(
      (host) => `GET /healthz HTTP/1.1\r\nHost: ${host}\r\n\r\n`,
    ),
    "GET /%zz HTTP/1.1\r\nHost: a\r\n\r\n",
    "GET /assets/app.js%00.png HTTP/1.1\r\nHost: a\r\n\r\n",
  ];
  for (const request of cases) {
    const answer = await rawExchange(server.port, request + smuggled);
    assert.deepEqual(answer.match(/HTTP\/1.1 \d+/g), ["HTTP/1.1 400"], JSON.stringify(request.slice(0, 120)));
  }
  for (const host of ["[::1]:8080", "A_b.example.", "127.0.0.1:"]) {
    const answer = await rawExchange(
      server.port,
      `GET /healthz HTTP/1.1\r\nHost: ${host}\r\nConnection: close\r\n\r\n`,
    );
    assert.match(answer, /^HTTP\/1.1 200/, host);
  }
  assert.match(await rawExchange(server.port, post(`X-Big: ${"x".repeat(100_000)}`)), /^HTTP\/1.1 431/);
  assert.match(await rawExchange(server.port, post("Content-Length: 9", "{"), { hangUp: true }), /^HTTP\/1.1 400/);
});

test("pipelined requests are answered in order, and a refusal does not wait for a large body", async () => {
  const get = (method, extra = "") => `${method} /healthz HTTP/1.1\r\nHost: a\r\n${extra}\r\n`;
  const answers = await rawExchange(server.port, get("HEAD") + get("POST") + get("GET", "Connection: close\r\n"));
  assert.match(answers, /^HTTP\/1.1 200.*?\r\n\r\nHTTP\/1.1 405.*Allow: GET, HEAD.*HTTP\/1.1 200.*\r\n\r\nok$/s);

  const head = "POST /api/rpc HTTP/1.1\r\nHost: a\r\nX-Quenti-Request: 1\r\nExpect: 100-continue\r\n";
  assert.match(await rawExchange(server.port, `${head}Content-Length: 50000000\r\n\r\n`), /^HTTP\/1.1 401/);
});

test("a session is stored whatever the browser calls itself", async () => {
  const account = { email: "agent@example.com", name: "A", password: "0123456789" };
  const reply = await server.visitor().request("POST", "/api/auth/signup", {
    body: Buffer.from(JSON.stringify(account)),
    headers: { "user-agent": `a${"\xff".repeat(400)}` },
  });
  assert.match(
    reply.headers["set-cookie"][0],
    /^quenti_session=[\w-]{43}; Path=\/; Max-Age=2592000; HttpOnly; Secure; SameSite=Lax$/,
  );
  const rows = await server.sql("SELECT user_agent FROM sessions WHERE user_id = $1", reply.json.user.id);
  assert.deepEqual(rows, [{ user_agent: `a${"\ufffd".repeat(99)}` }]);
});

test("security headers follow the decoded path", async () => {
  const cases = [
    ["/healthz", /^default-src 'self'; script-src 'self';/, "DENY", true],
    ["/site/none", /frame-ancestors 'self'/, undefined, false],
    ["/app%2Dframes/a/1/x.html", /^sandbox allow-scripts; default-src 'none'; script-src 'self'/, undefined, false],
    ["/code-frame/v1", /^sandbox allow-scripts; default-src 'none'; script-src 'unsafe-inline'/, undefined, false],
    ["/code-frame/v1/", /^default-src 'self'/, "DENY", true],
  ];
  for (const [path, policy, frames, strictTransport] of cases) {
    const { headers } = await ada.get(path);
    assert.match(headers["content-security-policy"], policy, path);
    assert.deepEqual(
      [headers["x-frame-options"], "strict-transport-security" in headers, headers["x-content-type-options"]],
      [frames, strictTransport, "nosniff"],
      path,
    );
  }
});

test("the web folder gives pages and assets, and nothing beside them", async () => {
  const visitor = server.visitor();
  assert.equal((await visitor.get("/signup")).text, "https://orvane.example/a&amp;b https://orvane.example/a&amp;b");
  assert.equal((await visitor.get("/design/x?y=1")).headers.location, "/login?next=%2Fdesign%2Fx%3Fy%3D1");
  assert.equal((await ada.get("/design/x")).text, "editor");
  for (const path of ["/", "/assets/", "/assets/deep", "/assets/%2e%2e/editor.html", "/assets/..%2feditor.html"]) {
    const reply = await ada.get(path);
    assert.deepEqual([reply.status, reply.headers["cache-control"]], [404, undefined], path);
  }
  assert.ok((await visitor.get("/assets/deep/large.bin")).bytes.equals(large));

  const modified = (await visitor.get("/assets/app.js")).headers["last-modified"];
  const cases = [
    [{ "if-modified-since": modified }, 304, /^$/],
    [{ range: "bytes=2-4" }, 206, /^234$/],
    [{ range: "bytes=-3", "if-range": modified }, 206, /^789$/],
    [{ range: "bytes=8-99999" }, 206, /^89$/],
    [{ range: "bytes=0-0,9-" }, 206, /bytes 0-0\/10.*\r\n0\r\n.*bytes 9-9\/10.*\r\n9\r\n/s],
    [{ range: "bytes=2-4", "if-range": '"other"' }, 200, /^0123456789$/],
    [{ range: "bytes=10-" }, 416, /invalid range/],
  ];
  for (const [headers, status, body] of cases) {
    const reply = await visitor.get("/assets/app.js", { headers });
    assert.equal(reply.status, status, JSON.stringify(headers));
    assert.match(reply.text, body);
  }
});

test("a thousand clients that trickle or never read hold no thread and delay nobody", async (t) => {
  const openings = [
    "GET /healthz HTTP/1.1\r\nHost:",
    "POST /api/auth/signup HTTP/1.1\r\nHost: a\r\nX-Quenti-Request: 1\r\nContent-Length: 900\r\n\r\n{",
    "POST /api/auth/signup HTTP/1.1\r\nHost: a\r\nX-Quenti-Request: 1\r\nTransfer-Encoding: chunked\r\n\r\n1\r\n{",
    "GET /assets/medium.bin HTTP/1.1\r\nHost: a\r\n\r\n",
  ];
  const threadsBefore = server.threads();
  const sockets = [];
  t.after(() => sockets.forEach((socket) => socket.destroy()));
  for (let i = 0; i < 1000; i++) {
    sockets.push(net.connect(server.port, "127.0.0.1").on("error", () => {}));
    await once(sockets[i], "connect");
    sockets[i].write(openings[i % openings.length]);
  }
  for (let i = 0; i < 20; i++)
    await ada.call("HostCapabilities.getCapabilities", {}, { signal: AbortSignal.timeout(sanitized ? 60_000 : 5000) });
  assert.ok(server.threads() < threadsBefore + 200, `${server.threads()} threads`);

  await finished(sockets[0].resume()); // The limit for a request's head.
});
