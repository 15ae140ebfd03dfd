import assert from "node:assert/strict";
import { createHmac, randomBytes } from "node:crypto";
import { test } from "node:test";
import { launchBrowser, openPage } from "./support/browser.js";
import { commentBy, saveComments, skipEmailDelay } from "./support/comments.js";
import { newDesign, newMember } from "./support/designs.js";
import { mailCatcher, queueMail } from "./support/mail.js";
import { startServer, unique } from "./support/server.js";

const key = randomBytes(24);
const inbox = await mailCatcher();
const server = await startServer({ ...inbox.env, EMAIL_WEBHOOK_SECRET: `whsec_${key.toString("base64")}` });
const outsider = Object.assign(server.visitor(), { headers: {} });

/** A person, and the unsubscribe link of a comment mail that they got. */
async function subscriber() {
  const owner = await server.person();
  const designId = await newDesign(owner);
  const person = await newMember(server, designId, "viewer");
  await saveComments(server, owner, designId, [commentBy(owner, "@Grace")]);
  await skipEmailDelay(server, owner, designId);
  const link = new URL((await inbox.next(person.email)).headers.get("list").unsubscribe.url);
  return { person, link, level: async () => (await person.call("Notifications.getSettings", {})).commentEmail };
}

test("opening an unsubscribe link changes nothing, and its button unsubscribes", async () => {
  const { link, level } = await subscriber();
  const page = await openPage(await launchBrowser());
  await page.goto(link.href);
  assert.deepEqual([await page.title(), await level()], ["Stop emails about comments?", "mentions"]);
  await page.getByRole("button", { name: "Unsubscribe" }).click();
  await page.getByRole("heading", { name: "You’re unsubscribed" }).waitFor();
  assert.equal(await level(), "none");
});

test("a mail client's one click unsubscribes, and an altered token does not", async () => {
  const { person, link, level } = await subscriber();
  const post = (query, form = { "List-Unsubscribe": "One-Click" }) =>
    outsider.request("POST", link.pathname + query, { form });
  const token = link.searchParams.get("t");
  const other = await server.person();
  for (const forged of ["", person.id, `${person.id}.`, `${token}A`, token.replace(person.id, other.id)]) {
    const { status, headers, text } = await post(`?t=${forged}`);
    assert.deepEqual([status, headers["referrer-policy"], text.includes("<form")], [400, "no-referrer", false]);
  }
  await outsider.request("HEAD", link.pathname + link.search);
  assert.equal(await level(), "mentions");

  for (const way of [[link.search], ["", { t: token }]]) {
    await person.call("Notifications.setSettings", { commentEmail: "all" });
    assert.deepEqual([(await post(...way)).status, await level()], [200, "none"]);
  }
  await server.sql("DELETE FROM users WHERE id = $1", person.id);
  assert.equal((await post(link.search)).status, 500);
});

/** Posts a report as the provider does, and returns the status. */
async function report(content, { signingKey = key, age = 0, client = outsider } = {}) {
  const body = typeof content === "string" ? content : JSON.stringify(content);
  const [id, timestamp] = [unique("msg_"), Math.floor(Date.now() / 1000) - age];
  const signature = createHmac("sha256", signingKey).update(`${id}.${timestamp}.${body}`).digest("base64");
  const headers = { "svix-id": id, "svix-timestamp": timestamp, "svix-signature": `v1,${signature}` };
  return (await client.request("POST", "/api/notifications/provider-report", { body, headers })).status;
}

test("only a signed, fresh report of a lasting bounce or a complaint stops an address", async () => {
  const readMail = await queueMail(server, "gone@example.com", { next_attempt_at: "infinity" });
  const stopped = async () =>
    (await server.sql("SELECT * FROM email_suppressions ORDER BY address")).map(
      (row) => `${row.address} ${row.reason}`,
    );
  const to = [" Gone@Example.com "];
  const bounce = { type: "email.bounced", data: { to, bounce: { type: "Permanent" } } };

  assert.equal(await report(bounce, { signingKey: "forged" }), 401);
  assert.equal(await report(bounce, { age: 301 }), 401);
  assert.equal(await report({ ...bounce, padding: "x".repeat(256 * 1024) }), 413);
  assert.equal(await report("[]"), 400);
  assert.equal(await report({ ...bounce, data: { to, bounce: { type: "Transient" } } }), 204);
  assert.equal(await report({ ...bounce, type: "email.delivered" }), 204);
  assert.deepEqual([await stopped(), (await readMail()).status], [[], "pending"]);

  assert.equal(await report(bounce), 204);
  const { status, body_text } = await readMail();
  assert.deepEqual([status, body_text], ["suppressed", ""]);
  assert.equal(await report({ type: "email.complained", data: { to: [...to, "cross@example.com"] } }), 204);
  assert.deepEqual(await stopped(), ["cross@example.com complaint", "gone@example.com bounce"]);
});

test("without a webhook secret there is no such route", async () => {
  assert.equal(await report({}, { signingKey: "", client: (await startServer()).visitor() }), 404);
});
