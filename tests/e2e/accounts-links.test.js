import assert from "node:assert/strict";
import net from "node:net";
import { test } from "node:test";
import { password, signUp, verdict, whoIs, withBearer } from "./support/accounts.js";
import { mailCatcher, smtpError } from "./support/mail.js";
import { listen } from "./support/net.js";
import { startServer } from "./support/server.js";
import { eventually } from "./support/wait.js";

const tries = { "busy@example.com": 0, "unknown@example.com": 0 };
const inbox = await mailCatcher({
  onRecipient(address) {
    if (address in tries && ++tries[address] === 1) throw smtpError(address.startsWith("busy") ? 450 : 550, "no");
  },
});
const server = await startServer(inbox.env);
const invalid = "/login?error=verify_invalid";
const newPassword = "a brand new password";

const nextToken = async (person) => new URL((await inbox.next(person.email)).link).searchParams.get("token");
const verify = async (token, client = server.visitor()) =>
  (await client.get(`/api/auth/verify?token=${token}`)).headers.location;
const forgot = (email) => server.visitor().post("/api/auth/password/forgot", { email });
const reset = (token, client = server.visitor()) =>
  client.post("/api/auth/password/reset", { token, password: newPassword });
const logIn = ({ email }, secret) => server.visitor().post("/api/auth/login", { email, password: secret });
const exchange = (code) => server.visitor().post("/api/auth/desktop-exchange", { code });

async function resetToken(person) {
  await forgot(person.email);
  return nextToken(person);
}

test("the welcome mail greets a hostile name intact, and its link verifies once", async () => {
  const ada = await signUp(server, { name: "<b>Zoë&\"{{base}}🎨 O'Hara" });
  const mail = await inbox.next(ada.email);
  assert.equal(mail.subject, "Verify your Orvane email");
  assert.ok(mail.text.startsWith('Hi <b>Zoë&"{{base}}🎨,\n\n'));
  assert.ok(mail.html.includes(">Hi &lt;b&gt;Zoë&amp;&#34;{{base}}🎨,<"));
  assert.ok(mail.html.includes(`href="${mail.link}"`));

  const path = mail.link.slice(server.url.length);
  const { status, headers } = await ada.get(path);
  assert.deepEqual([status, headers.location, headers["referrer-policy"]], [303, "/?verified=1", "no-referrer"]);
  assert.equal((await whoIs(ada)).emailVerified, true);
  // Opened again, it ends where it ended, for its own account only.
  assert.equal((await ada.get(path)).headers.location, "/?verified=1");
  assert.equal(await verify(new URL(mail.link).searchParams.get("token")), invalid);
  assert.equal(await verify(new URL(mail.link).searchParams.get("token"), await server.person()), invalid);
  assert.deepEqual((await ada.post("/api/auth/verify/request")).json, { ok: true, alreadyVerified: true });
});

test("only the newest link works, and an address gets three mails of each kind", async () => {
  // Whoever signed up with the address asks for its verification mail until refused, and so spends none of the
  // reset mails of the address's owner.
  const ada = await server.person({ verified: false });
  const tokens = [];
  while (tokens.length < 3) {
    assert.deepEqual((await ada.post("/api/auth/verify/request")).json, { ok: true });
    tokens.push(await nextToken(ada));
  }
  assert.equal(verdict(await ada.post("/api/auth/verify/request")), "429 RATE_LIMITED");
  const resets = [];
  for (let round = 0; round < 4; round++) {
    assert.equal((await forgot(ada.email)).text, (await forgot("nobody@example.com")).text);
    if (round < 3) resets.push(await nextToken(ada));
  }
  assert.equal(verdict(await forgot("nonsense")), "400 INVALID_EMAIL");
  assert.equal(verdict(await server.visitor().post("/api/auth/verify/request")), "401 UNAUTHENTICATED");

  assert.equal(verdict(await reset(tokens[2])), "400 INVALID_TOKEN");
  for (const token of ["", tokens[0], tokens[1]]) assert.equal(await verify(token), invalid);
  assert.equal(await verify(tokens[2], ada), "/?verified=1");
  assert.equal(inbox.to(ada.email).length, 6);
  assert.equal((await reset(resets[2])).json.signedIn, true);
});

test("a reset link goes to the stored address, and dies with it or after an hour", async () => {
  for (const change of [
    "UPDATE email_tokens SET expires_at = expires_at - interval '1 hour' WHERE user_id = $1",
    "UPDATE users SET email = 'moved' || email WHERE id = $1",
  ]) {
    const ada = await server.person({ email: `Ada${change.length}@example.com` });
    const token = await resetToken(ada);
    await server.sql(change, ada.id);
    assert.equal(verdict(await reset(token)), "400 INVALID_TOKEN");
  }
});

test("a reset has one winner, and ends every earlier sign-in", async () => {
  const ada = await signUp(server);
  await inbox.next(ada.email);
  const newCode = async () => (await ada.post("/api/auth/desktop-code")).json.code;
  const desktop = withBearer(server, (await exchange(await newCode())).json.token);
  const [code, token] = [await newCode(), await resetToken(ada)];
  const weak = await server.visitor().post("/api/auth/password/reset", { token, password: "too short" });
  assert.equal(verdict(weak), "400 WEAK_PASSWORD");

  const racers = [server.visitor(), server.visitor()];
  const replies = await Promise.all(racers.map((racer) => reset(token, racer)));
  assert.deepEqual(replies.map(verdict).sort(), ["200", "400 INVALID_TOKEN"]);
  const winner = replies.findIndex((reply) => reply.json.signedIn);
  assert.equal((await whoIs(racers[winner])).emailVerified, true);

  assert.deepEqual([await whoIs(ada), await whoIs(desktop)], [undefined, undefined]);
  assert.equal(verdict(await exchange(code)), "401 UNAUTHENTICATED");
  assert.equal(verdict(await logIn(ada, password)), "401 INVALID_CREDENTIALS");
  assert.equal(verdict(await logIn(ada, newPassword)), "200");
});

test("sign-ins that race a reset do not outlive it", async () => {
  const ada = await signUp(server);
  await inbox.next(ada.email);
  const { code } = (await ada.post("/api/auth/desktop-code")).json;
  const token = await resetToken(ada);
  const blocked = (count) =>
    eventually(async () => {
      const query = "SELECT FROM pg_stat_activity WHERE datname = current_database() AND wait_event_type = 'Lock'";
      return (await server.sql(query)).length === count;
    });

  // Holds the reset just before it deletes the sessions, while an intruder tries every way in.
  const holder = await server.pool.connect();
  await holder.query("BEGIN");
  await holder.query("SELECT FROM sessions WHERE user_id = $1 FOR UPDATE", [ada.id]);
  const resetting = reset(token);
  const intrusions = blocked(1).then(() =>
    Promise.all([logIn(ada, password), ada.post("/api/auth/desktop-code"), exchange(code)]),
  );
  await blocked(4).finally(() => holder.query("COMMIT").then(() => holder.release()));

  assert.equal(verdict(await resetting), "200");
  assert.deepEqual((await intrusions).map(verdict), ["401 INVALID_CREDENTIALS", "500 INTERNAL", "401 UNAUTHENTICATED"]);
});

test("account mail is retried at once unless refused for good, ignores suppression, and is recorded bare", async () => {
  await server.sql("INSERT INTO email_suppressions(address, reason) VALUES ('busy@example.com', 'bounce')");
  for (const email of Object.keys(tries)) await forgot((await server.person({ email })).email);
  const query = `SELECT category, status, attempts, last_error, subject || body_text || body_html AS content
                 FROM notification_outbox WHERE recipient = ANY($1) ORDER BY recipient`;
  await eventually(async () => (await server.sql(query, Object.keys(tries))).length === 2);
  assert.deepEqual((await server.sql(query, Object.keys(tries))).map(Object.values), [
    ["security", "sent", 1, "", ""],
    ["security", "failed", 1, "550 no", ""],
  ]);
  assert.deepEqual(Object.values(tries), [2, 1]);
  await server.logged(/msg="send email" purpose=reset_password/);
});

test("account mail to an unreachable mail server is tried three times over six seconds, and recorded once", async () => {
  // A mail server that hangs up on every connection holds its port, where a merely unused one could be taken.
  let connections = 0;
  const port = await listen(
    net.createServer((socket) => {
      connections++;
      socket.destroy();
    }),
  );
  const silent = await startServer({ SMTP_HOST: "127.0.0.1", SMTP_PORT: String(port) });
  const started = performance.now();
  const ada = await signUp(silent);
  const query = "SELECT status, attempts FROM notification_outbox WHERE recipient = $1";
  await eventually(async () => (await silent.sql(query, ada.email)).length > 0);
  const elapsed = performance.now() - started;
  assert.deepEqual(await silent.sql(query, ada.email), [{ status: "failed", attempts: 1 }]);
  assert.ok(elapsed > 5_900 && elapsed < 20_000, `${elapsed} ms`);
  assert.equal(connections, 3);
  await silent.logged(/msg="send email" purpose=verify_email/);

  // A shutdown between the tries cuts them short, and the e-mail is recorded all the same.
  const bob = await signUp(silent);
  await eventually(() => connections === 4, "the first try");
  assert.equal(await silent.stop(), 0);
  assert.deepEqual(await silent.sql(query, bob.email), [{ status: "failed", attempts: 1 }]);
  assert.equal(connections, 4);
});
