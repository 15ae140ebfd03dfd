import assert from "node:assert/strict";
import { test } from "node:test";
import { newDesign, newMember } from "./support/designs.js";
import { startServer } from "./support/server.js";
import { jpegOf, newSite } from "./support/sites.js";
import { eventually } from "./support/wait.js";

// Sites under the editor's "/site/", as a server without a domain for them serves them.
const server = await startServer({ SITES_DOMAIN: "" });
const ada = await server.person({ verified: false });

test("pages, the picture and misses are served by path", async () => {
  const placeholder = 'content="quenti-preview-image"';
  const pages = [{ slug: "about", html: " About " }];
  const site = await newSite(ada, {
    slug: "my-site",
    html: ` ${placeholder}${placeholder} `,
    pages,
    previewImage: jpegOf(3),
  });
  const home = `content="${server.url}/site/my-site/preview.jpg"${placeholder}`;
  const visitor = server.visitor();
  for (const [path, status, body] of [
    ["My_Site", 200, home],
    ["my-site/about/deeper", 200, home],
    ["my-site/about", 200, " About "],
    ["-", 404, "404 page not found\n"],
    ["my-site/About", 404, "404 page not found\n"],
    ["my-site/contact", 404, /<strong>\/site\/my-site<\/strong> could not be found/],
    ["nobody", 404, /Site not published yet/],
  ]) {
    const reply = await visitor.get(`/site/${path}`);
    assert.equal(reply.status, status, path);
    (body instanceof RegExp ? assert.match : assert.equal)(reply.text, body, path);
  }
  const { headers, bytes } = await visitor.get("/site/my-site/preview.jpg");
  assert.deepEqual(
    [headers["content-type"], headers["cache-control"], bytes.toString("hex")],
    ["image/jpeg", "public, max-age=60, s-maxage=300", "ffd8ff"],
  );
  assert.equal((await visitor.post("/site/my-site")).status, 405);

  await ada.call("Website.unpublish", { ...site, slug: "my-site" });
  assert.equal((await visitor.get("/site/my-site/preview.jpg")).status, 404);
});

test("the sandbox belongs to the version, and a rollback brings it back", async () => {
  const site = await newSite(ada, { code: true });
  const policy = async () => (await ada.get(`/site/${site.slug}`)).headers["content-security-policy"];
  await ada.call("Website.publish", { ...site, html: "plain" });
  assert.match(await policy(), /connect-src 127\.0\.0\.1:\d+\/api\/site-forms; .*; worker-src blob:$/);
  await ada.call("Website.rollback", { ...site, version: 1 });
  assert.match(await policy(), /^sandbox allow-scripts; default-src 'none'/);
});

test("a password opens the site until it changes", async () => {
  const site = { ...(await newSite(ada, { slug: "a-b", pages: [{ slug: "p", html: "secret" }] })), slug: "a-b" };
  for (const password of ["ééé", "x".repeat(73), "abcd\0efgh"]) {
    assert.match((await ada.refusal("Website.setPassword", { ...site, password })).message, /at least 4 characters/);
  }
  const password = "😀".repeat(18);
  await ada.call("Website.setPassword", { ...site, password });

  const visitor = server.visitor();
  const attempt = (text) => visitor.request("POST", "/site/A_b/p?x=1", { form: { password: text } });
  const asked = await visitor.get("/site/A_b/x/%22%3E");
  assert.deepEqual([asked.status, asked.headers["cache-control"]], [401, "private, no-store"]);
  assert.match(asked.text, /action="\/site\/a-b\/x\/%22%3E"/);
  assert.match((await attempt(`${password}x`)).text, /That password isn’t right/);

  const { status, headers } = await attempt(password);
  assert.deepEqual([status, headers.location], [303, "/site/a-b/p?x=1"]);
  assert.match(headers["set-cookie"][0], /^quenti_site_a_b=[0-9a-f]{64}; Path=\/site\/a-b; Max-Age=2592000; HttpOnly/);
  const opened = await visitor.get("/site/a-b/p");
  assert.deepEqual([opened.text, opened.headers["cache-control"]], ["secret", "private, no-store"]);
  assert.equal((await attempt(password)).status, 405);

  await ada.call("Website.setPassword", { ...site, password });
  assert.equal((await visitor.get("/site/a-b/p")).status, 401);
  for (let tries = 2; tries < 20; tries++) assert.match((await attempt("x".repeat(5000))).text, /isn’t right/);
  assert.match((await attempt(password)).text, /Too many tries/);

  assert.equal((await ada.call("Website.setPassword", { ...site, password: "" })).hasPassword, false);
  assert.equal((await visitor.get("/site/a-b/p")).text, "secret");
});

test("a protected site that comes back online during a request is not shown without its password", async () => {
  const site = await newSite(ada);
  await ada.call("Website.unpublish", site);
  await ada.call("Website.setPassword", { ...site, password: "open" });

  // Holds a request that has passed the gate before it looks for the page.
  const holder = await server.pool.connect();
  await holder.query("BEGIN; LOCK TABLE site_versions");
  let reply;
  const visit = server
    .visitor()
    .get(`/site/${site.slug}`)
    .then((answer) => (reply = answer));
  const held = "SELECT FROM pg_locks WHERE relation = 'site_versions'::regclass AND NOT granted";
  await eventually(async () => reply || (await server.sql(held)).length > 0);
  await holder.query("UPDATE published_sites SET unpublished_at = NULL WHERE slug = $1", [site.slug]);
  await holder.query("COMMIT").finally(() => holder.release());
  assert.equal((await visit).status, 404);
});

const form = `<form data-form-id="f"><INPUT data-label="Q &amp; A" REQUIRED><input required><input data-label="Note">
  <input type="email" data-label="Mail" required/></form><input data-label="Outside" required>`;
const answers = (members) =>
  Object.entries({ "Q & A": " yes ", Mail: "a@b.c", ...members }).map(([label, value]) => ({ label, value }));

test("a reply is held to its limits and to what the published form requires", async () => {
  const { designId, slug } = await newSite(ada, { pages: [{ slug: "contact", html: form }] });
  const visitor = server.visitor();
  const send = (members) => visitor.post("/api/site-forms", { slug, formId: " f ", fields: answers(), ...members });
  for (const [members, status, message] of [
    [{ padding: "x".repeat(20_000) }, 400, "That reply could not be read."],
    [{ formId: "f".repeat(25) }, 400, "This form is not on a published site."],
    [{ fields: Array(9).fill({ label: "a" }) }, 400, "Send between 1 and 8 answers."],
    [{ fields: answers({ Note: "é".repeat(2001) }) }, 400, "One of the answers is too long."],
    [{ slug: "nobody" }, 404, "This site is not published."],
    [{ fields: answers({ "Q & A": " " }) }, 400, "Please answer “Q & A”."],
    ...["@b.c", "a@.c", "a.b@c", "a@b.", "a b@c.d"].map((Mail) => [
      { fields: answers({ Mail }) },
      400,
      "Enter an email address for “Mail”.",
    ]),
    [{ honey: "x" }, 200],
    [{ formId: "other", fields: [{ label: "a" }] }, 200],
    [{ fields: answers({ Note: "a\0b" }) }, 200],
  ]) {
    const reply = await send(members);
    assert.deepEqual([reply.status, reply.json.error?.message], [status, message]);
  }

  await ada.call("Website.unpublish", { designId, slug });
  assert.equal((await send()).status, 404);
  const { replies } = await ada.call("Website.formReplies", { designId, formId: "f" });
  assert.deepEqual(
    replies.map(({ fields }) => fields),
    [answers({ "Q & A": "yes", Note: "a\ufffdb" })],
  );
  const viewer = await newMember(server, designId, "viewer");
  assert.equal((await viewer.refusal("Website.formReplies", { designId, formId: "f" })).code, "NOT_PERMITTED");
  assert.equal((await ada.call("Website.formReplies", { designId: await newDesign(ada) })).published, false);
});

test("one person's simultaneous replies count once, and the thirty-first is refused", async () => {
  const { slug } = await newSite(ada);
  const send = (visitor) => visitor.post("/api/site-forms", { slug, formId: "poll", once: true, fields: answers() });
  const visitor = server.visitor();
  const replies = await Promise.all(Array.from({ length: 30 }, () => send(visitor)));
  assert.deepEqual(
    replies.map(({ json }) => json).filter((json) => !json.already),
    [{ ok: true }],
  );
  assert.equal((await send(visitor)).json.error.code, "RATE");
  assert.deepEqual((await send(server.visitor())).json, { ok: true });
});

test("the YouTube page frames one checked video", async () => {
  const headers = { host: "orvane.example", "x-forwarded-proto": "HTTPS" };
  const origin = "https%3A%2F%2Forvane.example";
  const { text } = await ada.get("/embed/youtube?v=abc-DEF_123&autoplay=1", { headers });
  assert.equal(
    text.match(/src="([^"]*)"/)[1].replaceAll("&amp;", "&"),
    `https://www.youtube.com/embed/abc-DEF_123?autoplay=1&enablejsapi=1&modestbranding=1&origin=${origin}&playsinline=1&rel=0&widget_referrer=${origin}`,
  );
  assert.doesNotMatch((await ada.get("/embed/youtube?v=abc-DEF_123&autoplay=true")).text, /autoplay=/);
  for (const id of ["abc-DEF_12", "abc.DEF_123", "abc-DEF_123%0A"])
    assert.equal((await ada.get(`/embed/youtube?v=${id}`)).status, 400);
});

test("without custom domains every host reaches the application", async () => {
  assert.deepEqual(await ada.call("Website.listDomains", {}), { type: "RESULT", available: false, domains: [] });
  assert.match((await ada.refusal("Website.removeDomain", {})).message, /doesn’t offer custom domains/);
  assert.equal((await ada.get("/healthz", { headers: { host: "example.com" } })).status, 200);
});
