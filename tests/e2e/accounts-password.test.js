import assert from "node:assert/strict";
import { test } from "node:test";
import { password, signUp, verdict, whoIs, withBearer } from "./support/accounts.js";
import { startServer, unique } from "./support/server.js";
import { sanitized, sleep } from "./support/wait.js";

const server = await startServer();
const logIn = (body, client = server.visitor()) => client.post("/api/auth/login", body);

test("a person signs up, out and in again, however they type their address", async () => {
  const ada = await signUp(server, { email: "  Ada@Example.COM ", name: " Ada Lovelace " });
  const user = { id: ada.id, email: "ada@example.com", name: "Ada Lovelace", emailVerified: false };
  assert.deepEqual(await whoIs(ada), user);

  const copy = ada.at(server);
  assert.deepEqual((await ada.post("/api/auth/logout")).json, { ok: true });
  assert.equal(ada.cookies.size, 0);
  assert.deepEqual((await copy.get("/api/auth/me")).json.error, { code: "UNAUTHENTICATED", message: "Not signed in." });

  assert.deepEqual((await logIn({ email: "ADA@example.com ", password }, ada)).json, { ok: true, user });
  assert.deepEqual(await whoIs(ada), user);

  await server.logged(/dev mode logs it instead" to=ada@example.com/);
  assert.doesNotMatch(server.log, /token=/);
});

test("sign-up checks each field", async () => {
  for (const [fields, expected] of [
    [{ name: "é".repeat(80), password: "é".repeat(5) }, "201"],
    [{ admin: true }, "400 INVALID_ARGUMENT"],
    [{ name: "x".repeat(17000) }, "400 INVALID_ARGUMENT"],
    [{ email: "Ada <ada@example.org>" }, "400 INVALID_EMAIL"],
    [{ email: `${"a".repeat(243)}@example.org` }, "400 INVALID_EMAIL"],
    [{ name: " \u00a0" }, "400 INVALID_NAME"],
    [{ name: "x".repeat(81) }, "400 INVALID_NAME"],
    [{ name: "Ada\0" }, "400 INVALID_NAME"],
    [{ name: "Ada\ud800" }, "400 INVALID_NAME"],
    [{ name: "Ada\ufffd" }, "201"],
    [{ password: "x".repeat(9) }, "400 WEAK_PASSWORD"],
    [{ password: "x".repeat(257) }, "400 WEAK_PASSWORD"],
  ]) {
    const body = { email: `${unique()}@example.com`, name: "Ada", password, ...fields };
    assert.equal(verdict(await server.visitor().post("/api/auth/signup", body)), expected, Object.keys(fields).join());
  }
});

test("of two racing sign-ups one wins", async () => {
  const racing = ["twin@example.com", "TWIN@example.com"].map((email) =>
    server.visitor().post("/api/auth/signup", { email, name: "Twin", password }),
  );
  assert.deepEqual((await Promise.all(racing)).map(verdict).sort(), ["201", "409 EMAIL_TAKEN"]);
});

test("every failed sign-in gets the same answer", async () => {
  const [ada, passwordless, damaged] = [await signUp(server), await server.person(), await server.person()];
  await server.sql("UPDATE users SET password_hash = '$argon2id$v=19$m=8,t=1,p=1$!$!' WHERE id = $1", damaged.id);
  for (const body of [
    { email: ada.email, password: `${password}\0` },
    { email: passwordless.email, password: "" },
    { email: damaged.email, password },
    { email: "nobody@example.com", password },
    { email: "not an address\0", password },
  ]) {
    const reply = await logIn(body);
    assert.deepEqual([verdict(reply), reply.headers["set-cookie"]], ["401 INVALID_CREDENTIALS", undefined]);
  }
});

test("the eleventh attempt from one client, or at one account, is refused", async () => {
  const [client, ada] = [server.visitor(), await signUp(server)];
  const attempts = Array.from({ length: 10 }, () => logIn({ email: ada.email, password: "guess" }, client));
  assert.deepEqual(new Set((await Promise.all(attempts)).map(verdict)), new Set(["401 INVALID_CREDENTIALS"]));
  assert.equal(verdict(await logIn({ email: "other@example.com", password }, client)), "429 RATE_LIMITED");
  assert.equal(verdict(await logIn({ email: ada.email, password })), "429 RATE_LIMITED");
});

test("sign-out ends a bearer session, and admits it when it cannot", async () => {
  const desktop = withBearer(server, (await server.person()).token);
  assert.equal(verdict(await desktop.post("/api/auth/logout")), "200");
  assert.equal(await whoIs(desktop), undefined);
  assert.equal(verdict(await server.visitor().post("/api/auth/logout")), "200");

  const ada = await server.person();
  await server.sql("CREATE TABLE pinned (token_hash bytea REFERENCES sessions)");
  await server.sql("INSERT INTO pinned SELECT token_hash FROM sessions WHERE user_id = $1", ada.id);
  assert.equal(verdict(await ada.post("/api/auth/logout")), "500 INTERNAL");
  assert.equal(ada.cookies.size, 0);
});

test("a crowd of sign-ins neither exhausts memory nor stalls other requests", async (t) => {
  const size = sanitized ? 12 : 200;
  const ada = await signUp(server);
  await server.sql(
    `INSERT INTO users(email, name, password_hash)
     SELECT n || '@crowd.example', name, password_hash FROM users, generate_series(1, $2) n WHERE id = $1`,
    ada.id,
    size,
  );
  let waiting = true;
  const crowd = Promise.all(
    Array.from({ length: size }, (_, n) => logIn({ email: `${n + 1}@crowd.example`, password })),
  ).finally(() => (waiting = false));
  let slowest = 0;
  while (waiting) {
    const start = performance.now();
    assert.ok(await whoIs(ada));
    slowest = Math.max(slowest, performance.now() - start);
    await sleep(50);
  }
  assert.deepEqual(new Set((await crowd).map(verdict)), new Set(["200"]));
  const { peak } = server.memory();
  t.diagnostic(`peak ${peak.toFixed()} MiB, slowest other request ${slowest.toFixed()} ms`);
  if (!sanitized) assert.ok(peak < 1024 && slowest < 3000);
});
