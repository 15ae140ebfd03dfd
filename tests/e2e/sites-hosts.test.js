import assert from "node:assert/strict";
import { test } from "node:test";
import { pixel } from "./support/designs.js";
import { blankPng, dataUrl } from "./support/media.js";
import { rawExchange } from "./support/net.js";
import { startServer } from "./support/server.js";
import { jpegOf, newSite } from "./support/sites.js";

const server = await startServer();
const ada = await server.person();

test("a site answers on a host of its own, and its old links lead there", async () => {
  const pages = [{ slug: "about", html: '<a href="/site/other/x">other</a>' }];
  const html = '<html><meta content="quenti-preview-image"><a href="/site/my-site/about">About</a>';
  const site = { ...(await newSite(ada, { slug: "my-site", html, pages, previewImage: jpegOf(3) })), slug: "my-site" };
  const origin = server.siteURL("my-site");
  assert.equal(origin, `http://my-site.localhost:${server.port}`);
  assert.equal((await ada.call("Website.getPublished", { designId: site.designId })).url, origin);

  const visitor = server.siteVisitor("my-site");
  const home = await visitor.get("/");
  assert.equal(
    home.text,
    `<html data-quenti-site="my-site"><meta content="${origin}/preview.jpg"><a href="/about">About</a>`,
  );
  assert.match(home.headers["content-security-policy"], new RegExp(`frame-ancestors 'self' ${server.url}$`));
  assert.equal(home.headers["x-frame-options"], undefined);
  assert.equal(home.headers["cross-origin-opener-policy"], "same-origin");
  assert.equal((await visitor.get("/preview.jpg")).bytes.toString("hex"), "ffd8ff");

  // Under "/site/" a path below a page, or a page with a slash after it, showed the home page; so it leads there.
  const editor = server.visitor();
  for (const [client, path, location] of [
    [editor, "/site/My_Site/about?x=1&y", `${origin}/about?x=1&y`],
    [editor, "/site/my-site", `${origin}/`],
    [editor, "/site/my-site/a/b/", `${origin}/`],
    [editor, "/site/my-site/about/?x", `${origin}/?x`],
    [visitor, "/site/my-site/about?x=1", "/about?x=1"],
    [visitor, "/site/my-site/a/b", "/"],
    [visitor, "/site/other/x", `${server.siteURL("other")}/x`],
  ]) {
    const { status, headers } = await client.get(path);
    assert.deepEqual([status, headers.location, headers["cache-control"]], [301, location, "max-age=86400"], path);
  }
  assert.equal((await visitor.get(new URL(`${origin}/?x`).pathname)).status, 200);
  assert.equal((await editor.request("POST", "/site/my-site/about", { form: { password: "x" } })).status, 301);
  assert.equal((await editor.get("/site/-")).status, 404);

  for (const host of ["a--b", "my-site.my-site", "x", "my_site"]
    .map((name) => `${name}.localhost`)
    .concat("localhost")) {
    const reply = await visitor.get("/", { headers: { host } });
    assert.deepEqual([reply.status, reply.text], [404, "404 page not found\n"], host);
  }
});

test("nobody is signed in on a site's host, where only the site and what its pages use answer", async () => {
  const { slug } = await newSite(ada);
  const { id: photo } = await ada.call("Photos.addPhotoData", {
    name: "p",
    dataUrl: dataUrl("image/png", blankPng(4, 4)),
  });
  const { designId } = await newSite(ada);
  await ada.call("Document.updateThumbnail", { designId, thumbnail: pixel });
  const signedIn = Object.assign(ada.at(server), { headers: { ...server.siteVisitor(slug).headers } });
  signedIn.headers.authorization = `Bearer ${ada.token}`;

  assert.equal((await ada.get(`/api/photos/${photo}/thumbnail`)).status, 200);
  assert.equal((await signedIn.get(`/api/photos/${photo}/thumbnail`)).status, 401);
  await ada.call("Photos.setPhotoVisibility", { id: photo, visibility: "public" });
  const shown = await signedIn.get(`/api/photos/${photo}/thumbnail`);
  assert.deepEqual(
    [shown.status, shown.headers["content-security-policy"]],
    [200, "default-src 'none'; sandbox; frame-ancestors 'self'"],
  );
  for (const [method, path] of [
    ["GET", `/api/designs/${designId}/thumbnail`],
    ["GET", "/api/auth/me"],
    ["POST", "/api/rpc"],
    ["GET", "/healthz"],
  ]) {
    assert.equal((await signedIn.request(method, path)).status, 404, path);
  }

  const player = await signedIn.get("/embed/youtube?v=abc-DEF_123");
  assert.deepEqual(
    [player.status, player.headers["x-frame-options"], player.headers["content-security-policy"]],
    [200, "SAMEORIGIN", (await ada.get("/embed/youtube?v=abc-DEF_123")).headers["content-security-policy"]],
  );
  assert.match(player.text, new RegExp(`origin=${encodeURIComponent(server.siteURL(slug))}&`));
});

test("a malformed host, or a target whose host is not the Host, gets nothing of the editor's", async () => {
  const editor = `127.0.0.1:${server.port}`;
  const me = (target, host) =>
    rawExchange(
      server.port,
      `GET ${target} HTTP/1.1\r\nHost: ${host}\r\nCookie: quenti_session=${ada.token}\r\nConnection: close\r\n\r\n`,
    );
  assert.match(await me("/api/auth/me", editor), /^HTTP\/1.1 200 [^]*"email"/);
  assert.match(await me(`http://${editor}/api/auth/me`, editor), /^HTTP\/1.1 200 [^]*"email"/);
  for (const [target, host, status] of [
    ["/api/auth/me", `summer.localhost..:${server.port}`, 400],
    ["/api/auth/me", `summer.localhost:${server.port}:${server.port}`, 400],
    [`http://${editor}/api/auth/me`, `summer.localhost:${server.port}`, 400],
    [`http://summer.localhost:${server.port}/api/auth/me`, editor, 400],
    // The same names as a site's host, whether published or not.
    ["/api/auth/me", `Summer.LOCALHOST.:${server.port}`, 404],
    ["/api/auth/me", `x.summer.localhost:${server.port}`, 404],
  ]) {
    const answer = await me(target, host);
    assert.match(answer, new RegExp(`^HTTP/1.1 ${status} `), host);
    assert.doesNotMatch(answer, new RegExp(ada.email), host);
  }
});

test("forms and the password work on the site's host", async () => {
  const site = await newSite(ada);
  const visitor = server.siteVisitor(site.slug);
  const reply = { formId: "f", fields: [{ label: "a", value: "b" }] };
  const from = (origin) => ({ headers: { origin } });
  assert.deepEqual((await visitor.post("/api/site-forms", reply, from(server.siteURL(site.slug)))).json, { ok: true });
  for (const origin of [server.siteURL("other"), server.url]) {
    assert.equal((await visitor.post("/api/site-forms", reply, from(origin))).json.error.code, "CSRF", origin);
  }

  await ada.call("Website.setPassword", { ...site, password: "open sesame" });
  assert.equal((await visitor.get("/")).status, 401);
  // The page asked for, with its query, is where the password leads.
  const guest = server.siteVisitor(site.slug);
  const asked = await guest.get("/?utm=mail&x=%22");
  assert.equal(asked.headers["cross-origin-opener-policy"], "same-origin");
  assert.match(asked.text, /<form method="post" action="\/\?utm=mail&amp;x=%22">/);
  const unlocked = await guest.request("POST", "/?utm=mail&x=%22", { form: { password: "open sesame" } });
  assert.deepEqual([unlocked.status, unlocked.headers.location], [303, "/?utm=mail&x=%22"]);
  const { status, headers } = await visitor.request("POST", "/", { form: { password: "open sesame" } });
  assert.equal(status, 303);
  assert.match(
    headers["set-cookie"][0],
    new RegExp(`^quenti_site_${site.slug.replace("-", "_")}=[0-9a-f]{64}; Path=/; Max-Age`),
  );
  assert.equal((await visitor.get("/")).text, "<p>Home</p>");
  const { replies } = await ada.call("Website.formReplies", { designId: site.designId, formId: "f" });
  assert.deepEqual(
    replies.map(({ fields }) => fields),
    [reply.fields],
  );
});

test("the TLS ask answers for the hosts of published sites", async () => {
  const site = await newSite(ada);
  const ask = async (domain) => (await server.visitor().get(`/api/site-domains/tls-ask?domain=${domain}`)).status;
  assert.equal(await ask(`${site.slug}.localhost`), 200);
  assert.equal(await ask(`${site.slug.toUpperCase()}.LOCALHOST.`), 200);
  for (const domain of ["nobody.localhost", "localhost", `x.${site.slug}.localhost`, ""]) {
    assert.equal(await ask(domain), 404, domain);
  }
  await ada.call("Website.unpublish", site);
  assert.equal(await ask(`${site.slug}.localhost`), 404);
});

test("the start says when sites share an origin, or a registrable domain, with the editor", async () => {
  const warning = /level=WARN msg="SITES_DOMAIN [^"]*"/g;
  const [shared, near, nearPortal, ...apart] = await Promise.all([
    startServer({ SITES_DOMAIN: "" }),
    startServer({ PUBLIC_URL: "https://app.example.com", SITES_DOMAIN: "Sites.Example.COM" }),
    startServer({
      PUBLIC_URL: "https://example.com",
      SITES_DOMAIN: "sites.example-sites.com",
      DEVELOPER_URL: "https://developers.example-sites.com",
    }),
    startServer({ PUBLIC_URL: "https://example.com", SITES_DOMAIN: "example-sites.com" }),
    // As scripts/run serves when it listens everywhere: browsers take "localhost" only as it is.
    startServer({ PUBLIC_URL: "http://localhost:8080", SITES_DOMAIN: "sites.localhost" }),
  ]);
  assert.equal(shared.log.match(warning).length, 1);
  assert.match(shared.log.match(warning)[0], /editor's own host/);
  assert.deepEqual(near.log.match(warning), [
    'level=WARN msg="SITES_DOMAIN shares a registrable domain with PUBLIC_URL; a site can set cookies for it"',
  ]);
  assert.deepEqual(nearPortal.log.match(warning), [
    'level=WARN msg="SITES_DOMAIN shares a registrable domain with DEVELOPER_URL; a site can set cookies for it"',
  ]);
  for (const quiet of [...apart, server]) assert.equal(quiet.log.match(warning), null);
});
