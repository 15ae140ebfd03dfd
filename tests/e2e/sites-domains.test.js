import assert from "node:assert/strict";
import { execFileSync, spawn } from "node:child_process";
import { createSocket } from "node:dgram";
import { once } from "node:events";
import { join } from "node:path";
import { test } from "node:test";
import { atEnd, temporaryFolder } from "./support/cleanup.js";
import { newMember } from "./support/designs.js";
import { addAddress, enterNamespace, publicAddress } from "./support/namespace.js";
import { startServer } from "./support/server.js";
import { invalid, newSite } from "./support/sites.js";
import { eventually } from "./support/wait.js";

await enterNamespace();
const [first, second, system] = ["1.1.1.1", "8.8.8.8", "127.0.0.1"];
[first, second].forEach((address) => addAddress(address));
const folder = temporaryFolder({ "resolv.conf": `nameserver ${system}\n` });
execFileSync("mount", ["--bind", join(folder, "resolv.conf"), "/etc/resolv.conf"]);

const running = new Map();

async function stopResolver(address) {
  const child = running.get(address);
  running.delete(address);
  if (child?.kill()) await once(child, "exit");
}

/** Has the resolver at `address` know the server's own address, these records, and no other name. */
async function serveRecords(address, ...records) {
  await stopResolver(address);
  const options = ["-d", "--conf-file=/dev/null", "--no-resolv", "--no-hosts", "--bind-interfaces", "--local=/#/"];
  const own = [`--listen-address=${address}`, `--host-record=app.example.net,${publicAddress}`];
  const child = spawn("dnsmasq", [...options, ...own, ...records], { stdio: ["ignore", "ignore", "pipe"] });
  running.set(address, child);
  let log = "";
  child.stderr.on("data", (text) => (log += text));
  await eventually(() => log.includes("started") || (child.exitCode !== null && assert.fail(log)));
}

atEnd(() => Promise.all([first, second, system].map(stopResolver)));
for (const address of [first, second, system]) await serveRecords(address);

const settings = {
  CUSTOM_DOMAINS: "true",
  PUBLIC_URL: "https://app.example.net",
  LIVE_URL: "https://live.example.org",
  SITES_DOMAIN: "example-sites.org",
};
const server = await startServer(settings);
const [ada, eve] = [await server.person(), await server.person()];

const add = async (person, site, domain) => (await person.call("Website.addDomain", { ...site, domain })).domain;
const check = async (person, site, domain) => (await person.call("Website.checkDomain", { ...site, domain })).domain;
const proof = ({ records: [{ name, value }] }) => `--txt-record=${name},${value}`;
const routing = ({ records: [, { type, host, value }] }) => `${host} ${type} ${value}`;
const visitorOf = (host) => Object.assign(server.visitor(), { headers: { host, "x-quenti-request": "1" } });
const tlsAsk = async (domain) => (await server.visitor().get(`/api/site-domains/tls-ask?domain=${domain}`)).status;

async function connect(site, domain) {
  await serveRecords(first, proof(await add(ada, site, domain)));
  assert.ok((await check(ada, site, domain)).verified);
}

test("names are cleaned or refused, and each gets the records that suit it", async () => {
  const site = await newSite(ada);
  const tooLong = `${"a".repeat(49)}.`.repeat(5) + "a.de";
  for (const domain of [
    "intranet",
    "a.internal",
    "203.0.113.9",
    "co.uk",
    "github.io",
    "a_b.com",
    "a b.com",
    "-a.com",
    "a..com",
    "a.com\0",
    tooLong,
  ]) {
    assert.match((await ada.refusal("Website.addDomain", { ...site, domain })).message, /^Enter a domain name/, domain);
  }
  for (const domain of ["app.example.net", "x.live.example.org", "example-sites.org", "a.b.example-sites.org"]) {
    assert.match((await ada.refusal("Website.addDomain", { ...site, domain })).message, /belongs to this server/);
  }
  const deep = await add(ada, site, " HTTPS://A.b.Bücher.co.uk.:8443/x?y ");
  assert.deepEqual(
    [deep.domain, deep.records[0].host, routing(deep)],
    ["a.b.xn--bcher-kva.co.uk", "_quenti-verify.a.b", "a.b CNAME app.example.net"],
  );
  assert.deepEqual(await add(ada, site, deep.domain), deep);
  const apex = await add(ada, site, "example.co.za");
  assert.deepEqual([apex.records[0].host, routing(apex)], ["_quenti-verify", `@ A ${publicAddress}`]);

  const v6 = await startServer({
    ...server.env,
    LISTEN_ADDR: "127.0.0.1:8080",
    PUBLIC_URL: "http://localhost",
    CUSTOM_DOMAIN_IP: "2001:DB8::1",
  });
  const listed = await ada.at(v6).call("Website.listDomains", site);
  assert.deepEqual(listed.domains.map(routing), ["a.b AAAA 2001:db8::1", "@ AAAA 2001:db8::1"]);

  for (let i = 2; i < 10; i++) await add(ada, site, `n${i}.example.com`);
  const eleventh = { ...site, domain: "one-more.com" };
  assert.deepEqual(await ada.refusal("Website.addDomain", eleventh), invalid("A website can have up to 10 domains."));
  assert.deepEqual(await ada.refusal("Website.checkDomain", eleventh), invalid("That domain isn’t on this website."));
  const viewer = await newMember(server, site.designId, "viewer");
  assert.equal((await viewer.refusal("Website.listDomains", site)).code, "NOT_PERMITTED");
  const unverified = await server.person({ verified: false });
  assert.match((await unverified.refusal("Website.addDomain", eleventh)).message, /^Verify your email/);
});

test("a proof is found behind a silent resolver and an ignorant one, and no answer at all is told apart", async () => {
  const site = await newSite(ada);
  const [one, two] = [await add(ada, site, "one.com"), await add(ada, site, "two.com")];
  assert.deepEqual([one.verified, one.pointing, await tlsAsk("one.com")], [false, false, 404]);
  assert.match(one.problem, /^The TXT record isn’t there yet/);

  // In two pieces, among other records, and too large for a datagram.
  const { name, value } = one.records[0];
  const others = Array.from({ length: 8 }, (_, i) => `--txt-record=${name},${String(i).repeat(200)}`);
  await serveRecords(
    second,
    `--txt-record=${name},${value.slice(0, 20)},${value.slice(20)}`,
    ...others,
    `--host-record=one.com,${publicAddress}`,
  );
  await serveRecords(system, proof(two));
  assert.deepEqual(await check(ada, site, "One.com."), { ...one, verified: true, pointing: true, problem: "" });
  assert.equal(await tlsAsk("ONE.com."), 200);

  await stopResolver(first);
  const silent = createSocket("udp4");
  await once(silent.bind(53, first), "listening");
  const { verified } = await check(ada, site, "two.com").finally(() => silent.close());
  assert.ok(verified);

  await stopResolver(system);
  assert.match((await check(ada, site, "two.com")).problem, /could not be read just now/);
  for (const address of [first, second, system]) await serveRecords(address);
  assert.deepEqual(await check(ada, site, "two.com"), { ...two, verified: true, problem: "" });
});

test("the earlier claim holds for as long as its token is published", async () => {
  const [hers, theirs] = [await newSite(ada, { html: "Ada" }), await newSite(eve, { html: "Eve" })];
  const proofs = [proof(await add(ada, hers, "wanted.com")), proof(await add(eve, theirs, "wanted.com"))];
  const shown = async () => (await visitorOf("wanted.com").get("/")).text;
  assert.equal(await shown(), "404 page not found\n");
  await serveRecords(first, ...proofs);
  await check(ada, hers, "wanted.com");
  assert.match((await check(eve, theirs, "wanted.com")).problem, /connected to another website/);
  assert.equal(await shown(), "Ada");

  await serveRecords(first, proofs[1]);
  await check(eve, theirs, "wanted.com");
  assert.equal(await shown(), "Eve");
  assert.equal((await ada.call("Website.listDomains", hers)).domains[0].verified, false);
  await eve.call("Website.removeDomain", { ...theirs, domain: "Wanted.com" });
  assert.equal(await tlsAsk("wanted.com"), 404);
});

test("domains follow their design to a new address, the verified row first", async () => {
  const site = await newSite(ada);
  for (const slug of ["second", "third"]) await ada.call("Website.publish", { ...site, slug, html: slug });
  for (const slug of [site.slug, "second"]) await add(ada, { ...site, slug }, "moving.com");
  await connect({ ...site, slug: "third" }, "moving.com");
  for (const slug of ["third", "fourth"]) {
    await ada.call("Website.publish", { ...site, slug, html: `now ${slug}` });
    assert.equal((await visitorOf("moving.com").get("/")).text, `now ${slug}`);
    assert.deepEqual(await server.sql("SELECT slug FROM site_domains WHERE domain = 'moving.com'"), [{ slug }]);
  }
});

test("a domain serves its site, forms and password, and nothing of the application", async () => {
  const links = (root, home) =>
    `<a href="${home}"><a href="${home}#a"><a href="${root}/about"><a href="/site/shopping">`;
  const html = `<html lang="en"><meta content="quenti-preview-image">${links("/site/shop", "/site/shop")}`;
  const site = {
    ...(await newSite(ada, { slug: "shop", html, pages: [{ slug: "about", html: "About" }] })),
    slug: "shop",
  };
  await connect(site, "shop.com");
  const visitor = Object.assign(visitorOf("shop.com"), { cookies: new Map(ada.cookies) });

  const home = await visitor.get("/");
  assert.equal(
    home.text,
    `<html data-quenti-site="shop" lang="en"><meta content="https://shop.com/preview.jpg">${links("", "/")}`,
  );
  assert.match(
    home.headers["content-security-policy"],
    /connect-src 'self'; frame-src 'self' https:; frame-ancestors 'self' https:\/\/app\.example\.net$/,
  );
  assert.equal((await visitor.get("/about/", { headers: { host: "SHOP.com.:443" } })).text, "About");
  for (const [path, location] of [
    ["/site/shop", "/"],
    ["/site/shop/about?a=1", "/about?a=1"],
    ["/site/shop//%5Cevil.example", "/%5Cevil.example"],
    ["/site/Second/x", "https://second.example-sites.org/x"],
  ]) {
    assert.equal((await visitor.get(path)).headers.location, location);
  }
  for (const path of ["/api/auth/me", "/healthz", "/live", "/About"])
    assert.equal((await visitor.get(path)).status, 404, path);
  assert.equal((await visitor.post("/api/rpc", { service: "Live", method: "start" })).status, 404);
  assert.equal((await visitorOf("x.app.example.net").get("/healthz")).status, 404);
  assert.equal((await visitorOf("app.example.net:443").get("/healthz")).status, 200);

  await ada.call("Website.setPassword", { ...site, password: "open" });
  const reply = (headers) =>
    visitor.post("/api/site-forms", { slug: "second", formId: "f", fields: [{ label: "a" }] }, { headers });
  assert.equal((await reply({ origin: "https://evil.example" })).json.error.code, "CSRF");
  assert.equal((await reply({ "x-quenti-request": undefined })).json.error.code, "CSRF");
  assert.deepEqual((await reply({ origin: "https://Shop.com" })).json, { ok: true });
  assert.deepEqual(await server.sql("SELECT slug FROM form_submissions"), [{ slug: "shop" }]);

  assert.match((await visitor.get("//evil.example/")).text, /action="\/evil\.example\/"/);
  const { headers } = await visitor.request("POST", "//evil.example/", { form: { password: "open" } });
  assert.equal(headers.location, "/evil.example/");
  assert.match(headers["set-cookie"][0], /; Path=\/; .*Secure/);
  assert.equal((await visitor.get("/about")).text, "About");

  await ada.call("Website.unpublish", site);
  assert.deepEqual([(await visitor.get("/")).status, await tlsAsk("shop.com")], [404, 200]);
});
