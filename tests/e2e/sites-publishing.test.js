import assert from "node:assert/strict";
import { test } from "node:test";
import { bucketOf } from "./support/bucket.js";
import { newDesign, newMember, noAccess } from "./support/designs.js";
import { faultyStorage, startServer, unique } from "./support/server.js";
import { invalid, jpegOf, newSite } from "./support/sites.js";
import { eventually } from "./support/wait.js";

const { env, database, store } = await faultyStorage();
const server = await startServer(env);
const bucket = bucketOf(server);
const [ada, eve] = [await server.person(), await server.person()];

const objectsOf = (slug) => bucket.keys(`websites/${slug}/`);
/** The text of "slug" or "slug/page", on the site's own host. */
const textAt = async (path) => {
  const [slug, page = ""] = path.split(/\/(.*)/);
  return (await server.siteVisitor(slug).get(`/${page}`)).text;
};
const pagesOf = (count) => Array.from({ length: count }, (_, i) => ({ slug: `p${i}`, html: "x" }));

test("a publish is checked before anything is stored", async () => {
  const badPage = /^Each page needs a different address/;
  const cases = [
    [{ slug: " é-A!" }, /^The website address must be 2 to 60/],
    [{ html: " \u2003" }, /^Static HTML content cannot be empty/],
    [{ pages: pagesOf(50) }, /up to 49 pages besides/],
    [{ pages: [...pagesOf(1), ...pagesOf(1)] }, badPage],
    [{ pages: [{ slug: "../index", html: "x" }] }, badPage],
    [{ pages: [{ slug: "a", html: " " }] }, badPage],
    [{ previewImage: jpegOf(2 ** 21 + 1) }, /JPEG of 2 MB or less/],
    [{ previewImage: btoa("\x89PNG") }, /JPEG of 2 MB or less/],
    [{ code: true, pages: pagesOf(1) }, /^A code page is one page/],
    [{ designId: await newDesign(ada, { docType: "code" }), html: "é".repeat(200_001) }, /^A code page is one page/],
  ];
  for (const [members, message] of cases) {
    assert.match((await ada.refusal("Website.publish", { slug: "checked", html: "x", ...members })).message, message);
  }
  assert.deepEqual(objectsOf("checked"), []);

  const largest = { html: "é".repeat(200_000), code: true, previewImage: jpegOf(2 ** 21) };
  const { slug, url } = await ada.call("Website.publish", { slug: ` --My__Site!! ${"x".repeat(51)} y`, ...largest });
  assert.deepEqual([slug, url], [`my-site-${"x".repeat(51)}`, server.siteURL(slug)]);
});

test("editors publish for the owner, viewers look, and strangers learn nothing", async () => {
  const designId = await newDesign(ada);
  const [editor, viewer] = [await newMember(server, designId, "editor"), await newMember(server, designId, "viewer")];
  const site = { designId, slug: "team" };
  const { publishedAt } = await editor.call("Website.publish", { ...site, html: "x", title: " " });
  assert.match(publishedAt, /:\d\dZ$/);
  assert.deepEqual(await server.sql("SELECT owner_id FROM published_sites WHERE slug = 'team'"), [
    { owner_id: ada.id },
  ]);

  const nothing = { type: "RESULT", published: false, siteBase: `${server.url}/site/` };
  const seen = await viewer.call("Website.getPublished", { designId });
  assert.deepEqual(seen, {
    ...nothing,
    published: true,
    slug: "team",
    url: server.siteURL("team"),
    title: "Untitled Website",
    publishedAt: seen.publishedAt,
    liveVersion: 1,
    canPublish: false,
    hasPassword: false,
  });
  assert.deepEqual(await eve.call("Website.getPublished", { designId }), nothing);

  const changes = {
    publish: { html: "x" },
    rollback: { version: 1 },
    setPassword: { password: "abcd" },
    unpublish: {},
  };
  for (const [method, members] of Object.entries(changes)) {
    assert.equal((await viewer.refusal(`Website.${method}`, { ...site, ...members })).code, "NOT_PERMITTED", method);
    assert.deepEqual(await eve.refusal(`Website.${method}`, { ...site, ...members }), noAccess, method);
  }
  const foreign = { designId: await newDesign(eve), slug: "team" };
  assert.deepEqual(
    await eve.refusal("Website.unpublish", foreign),
    invalid("This website isn’t published from this design."),
  );
  assert.equal((await eve.call("Website.publish", { ...foreign, html: "x" })).code, "ADDRESS_TAKEN");

  for (const [person, slug, answer] of [
    [editor, "Team", { available: true, slug: "team", isOwner: true }],
    [viewer, "team", { available: false, slug: "team", isOwner: false }],
    [eve, "free one", { available: true, slug: "free-one" }],
    [eve, "a!", { available: false, slug: "a", reason: "invalid_format" }],
  ]) {
    assert.deepEqual(await person.call("Website.checkSlug", { designId, slug }), { type: "RESULT", ...answer });
  }

  await editor.call("Website.unpublish", site);
  assert.deepEqual(await ada.call("Website.getPublished", { designId }), {
    ...nothing,
    slug: "team",
    canPublish: true,
  });
});

test("readers see only whole versions through 25 publishes and rollbacks, and pruning spares shared objects", async () => {
  const content = (n) => ({ html: `[${n}]`.repeat(2000), title: `v${n}`, pages: [{ slug: "about", html: `[${n}]` }] });
  const site = await newSite(ada, content(1));
  let publishing = true;
  const readers = ["", "/about"].map(async (page) => {
    while (publishing) assert.match(await textAt(site.slug + page), page ? /^\[\d+\]$/ : /^(\[\d+\])\1{1999}$/);
  });
  try {
    for (let n = 2; n <= 25; n++) {
      await ada.call("Website.publish", { ...site, ...content(n) });
      if (n === 10) assert.equal((await ada.call("Website.rollback", { ...site, version: 2 })).version, 11);
    }
    await ada.call("Website.rollback", { ...site, version: 11 });
  } finally {
    publishing = false;
    await Promise.all(readers);
  }
  assert.equal(await textAt(`${site.slug}/about`), "[2]");

  const { versions, kept } = await ada.call("Website.listVersions", site);
  const { publishedAt, ...newest } = versions[0];
  assert.deepEqual([kept, versions.length, versions.at(-1).version, versions[1].live], [20, 20, 8, false]);
  assert.deepEqual(newest, {
    version: 27,
    title: "v2",
    pageCount: 2,
    authorName: ada.name,
    restoredFrom: 11,
    live: true,
  });
  await eventually(() => objectsOf(site.slug).length === 2 * 19);
  for (const [version, message] of [
    [27, /already live/],
    [7, /no longer kept/],
    [2 ** 40, /no longer kept/],
  ]) {
    assert.match((await ada.refusal("Website.rollback", { ...site, version })).message, message);
  }
});

test("a race for an address has one winner, and the loser leaves nothing behind", async () => {
  for (let round = 0; round < 4; round++) {
    const slug = unique("race-");
    const results = await Promise.all(
      [ada, eve].map((person) => person.call("Website.publish", { slug, html: person.id })),
    );
    assert.deepEqual(results.map((result) => result.code ?? result.version).sort(), [1, "ADDRESS_TAKEN"]);
    assert.equal(await textAt(slug), results[0].code ? eve.id : ada.id);
    await eventually(() => objectsOf(slug).length === 1);
  }
});

test("a failing store leaves the live site as it was, and a lost commit keeps its objects", async () => {
  const site = await newSite(ada);
  const update = { ...site, html: "new", pages: pagesOf(3) };
  store.intercept = (bytes, link) => /^PUT \S+p1\.html/.test(bytes) && link.cutReply();
  assert.equal((await ada.refusal("Website.publish", update)).code, "INTERNAL");
  store.intercept = null;
  assert.equal(await textAt(site.slug), "<p>Home</p>");
  await eventually(() => objectsOf(site.slug).length === 1);

  database.intercept = (bytes, link) => bytes.includes("COMMIT") && link.cutReply();
  assert.equal((await ada.refusal("Website.publish", update)).code, "INTERNAL");
  database.intercept = null;
  assert.deepEqual([await textAt(site.slug), await textAt(`${site.slug}/p2`)], ["new", "x"]);
});

test("a legacy site is served, and becomes a version of its own unless its pages cannot be read", async () => {
  const site = { designId: await newDesign(ada), slug: "old" };
  await server.sql("INSERT INTO published_sites(slug, owner_id, title) VALUES ('old', $1, 'Old')", ada.id);
  bucket.put("websites/old/index.html", "text/html", "old home");
  bucket.put("websites/old/pages/about.html", "text/html", "old about");
  bucket.put("websites/old/pages.json", "application/json", '["about", "missing", "../x"]');

  store.intercept = (bytes, link) => /^GET \S+pages\.json/.test(bytes) && link.cut();
  assert.equal((await ada.refusal("Website.publish", { ...site, html: "new" })).code, "INTERNAL");
  store.intercept = null;
  assert.equal(await textAt("old/about"), "old about");

  assert.equal((await ada.call("Website.publish", { ...site, html: "new" })).version, 2);
  assert.equal((await server.siteVisitor("old").get("/about")).status, 404);
  await ada.call("Website.rollback", { ...site, version: 1 });
  assert.deepEqual([await textAt("old"), await textAt("old/about")], ["old home", "old about"]);
  await eventually(() => objectsOf("old").length === 3 && objectsOf("old").every((key) => key.includes("/v/")));
});
