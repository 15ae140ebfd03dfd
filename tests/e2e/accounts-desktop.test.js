import assert from "node:assert/strict";
import { test } from "node:test";
import { verdict, whoIs, withBearer } from "./support/accounts.js";
import { startServer } from "./support/server.js";

const server = await startServer();
const newCode = async (person) => (await person.post("/api/auth/desktop-code")).json.code;
const exchange = (body) => server.visitor().post("/api/auth/desktop-exchange", body);

test("the desktop app finds the server and trades a code, once, for a bearer token", async () => {
  const info = (await server.visitor().get("/api/server-info")).json;
  assert.deepEqual(info, { ok: true, product: "pictaloom", publicUrl: server.url });

  const ada = await server.person();
  const code = await newCode(ada);
  const replies = await Promise.all([exchange({ code, app: "1.0" }), exchange({ code, app: "1.0" })]);
  assert.deepEqual(replies.map(verdict).sort(), ["200", "401 UNAUTHENTICATED"]);
  const { json, headers } = replies.find((reply) => reply.json.ok);
  assert.equal(headers["set-cookie"], undefined);
  assert.equal((await whoIs(withBearer(server, json.token))).id, ada.id);
  assert.equal((await server.sql("SELECT FROM sessions WHERE user_agent = 'Orvane Desktop'")).length, 1);
});

test("a code needs a sign-in, a small body and its minute", async () => {
  assert.equal(verdict(await server.visitor().post("/api/auth/desktop-code")), "401 UNAUTHENTICATED");
  const code = await newCode(await server.person());
  for (const body of [{}, { code: 7 }, { code, padding: "x".repeat(4096) }]) {
    assert.equal(verdict(await exchange(body)), "400 INVALID_ARGUMENT");
  }
  await server.sql("UPDATE desktop_codes SET expires_at = expires_at - interval '60 seconds'");
  assert.equal(verdict(await exchange({ code })), "401 UNAUTHENTICATED");
});

test("a code is used up even when its session cannot be stored", async () => {
  const code = await newCode(await server.person());
  await server.sql("ALTER TABLE sessions ADD CONSTRAINT broken CHECK (false) NOT VALID");
  assert.equal(verdict(await exchange({ code })), "500 INTERNAL");
  await server.sql("ALTER TABLE sessions DROP CONSTRAINT broken");
  assert.equal(verdict(await exchange({ code })), "401 UNAUTHENTICATED");
});
