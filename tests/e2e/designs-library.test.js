import assert from "node:assert/strict";
import { test } from "node:test";
import * as designs from "./support/designs.js";
import { startServer } from "./support/server.js";

const { currentDocument, documentOf, edit, newDesign, newMember, page, pixel, shareByLink, shareThroughTeam } = designs;
const server = await startServer();
const list = async (person) => (await person.call("Library.listDesigns")).designs;

test("new designs are listed, the last changed or opened first", async () => {
  const ada = await server.person();
  const { tabId: site } = await ada.call("Library.createDesign", { width: 1360, height: 768, title: "  " });
  assert.equal((await currentDocument(ada, site)).docType, "website");
  const imported = await newDesign(ada, { title: " Two\0 ", pages: [page("p"), page("q")] });

  const [{ updatedAt, openedAt, ...item }, second] = await list(ada);
  const size = { pageCount: 2, width: 800, height: 600 };
  const fixed = { filePath: "", missing: false };
  assert.deepEqual(item, { id: imported, title: "Two\uFFFD", access: "owner", thumbnail: null, ...size, ...fixed });
  assert.ok(Date.parse(updatedAt) <= Date.parse(openedAt));
  assert.equal(second.title, "Untitled design - Website");

  const id = site.toUpperCase();
  assert.deepEqual(await ada.call("Library.openDesign", { id }), { type: "RESULT", tabId: id });
  assert.equal((await list(ada))[0].id, site);
  await edit(ada, imported, { t: "pages" });
  assert.equal((await list(ada))[0].id, imported);
});

test("a bad size, title or document creates nothing", async () => {
  const ada = await server.person();
  for (const [method, payload, message] of [
    ["createDesign", { width: 15, height: 100 }, "Size must be between 16 and 16384 px."],
    ["createDesign", { width: 100, height: 16385 }, "Size must be between 16 and 16384 px."],
    ["createDesign", { width: 16, height: 16, title: "é".repeat(201) }, "Title must be 200 characters or fewer."],
    ["createFromTemplate", { document: documentOf({ format: "other" }) }, "Not an Orvane document."],
    ["createFromTemplate", {}, "The design document is not valid JSON."],
  ]) {
    assert.deepEqual(await ada.refusal(`Library.${method}`, payload), { code: "INVALID_ARGUMENT", message });
  }
  assert.deepEqual(await list(ada), []);
  await ada.call("Library.createDesign", { width: 16, height: 16384, title: ` ${"é".repeat(200)} ` });
});

test("a shared design shows the best role and who shares it, and leaving keeps a team's share", async () => {
  const ada = await server.person();
  const id = await newDesign(ada);
  const grace = await newMember(server, id, "viewer");
  const shown = async () => (await list(grace)).map(({ access, sharedBy, openedAt }) => [access, sharedBy, openedAt]);
  assert.deepEqual(await shown(), [["viewer", "Ada Lovelace", null]]);
  await shareThroughTeam(server, id, grace, "editor");
  assert.deepEqual(await shown(), [["editor", "Studio", null]]);

  await grace.call("Library.openDesign", { id });
  await grace.call("Library.removeDesign", { id });
  assert.deepEqual(await shown(), [["editor", "Studio", null]]);
  assert.deepEqual(await server.sql("SELECT FROM design_members WHERE design_id = $1", id), []);

  await ada.call("Library.removeDesign", { id });
  assert.deepEqual([await list(ada), await list(grace)], [[], []]);
});

test("a share link lets people in for as long as it is on", async () => {
  const [ada, guest] = [await server.person(), await server.person()];
  const id = await newDesign(ada);
  const link = await shareByLink(server, id, "viewer");
  const follow = async (person, path = link) => {
    const { status, headers } = await person.get(path);
    assert.equal(status, 303);
    return headers.location;
  };
  const roles = async () => (await list(guest)).map((item) => item.access);

  assert.equal(await follow(server.visitor()), `/login?next=${encodeURIComponent(link)}`);
  assert.equal(await follow(guest, "/d/unknown"), "/?error=link_invalid");
  assert.deepEqual(await roles(), []);
  assert.equal(await follow(guest), `/design/${id}`);
  await guest.call("Library.openDesign", { id });
  assert.deepEqual(await roles(), ["viewer"]);
  assert.equal(await follow(ada), `/design/${id}`);
  assert.deepEqual(
    (await list(ada)).map((item) => item.access),
    ["owner"],
  );

  await shareByLink(server, id, "none");
  assert.deepEqual([await follow(guest), await roles()], ["/?error=link_invalid", []]);
  await shareByLink(server, id, "editor");
  assert.deepEqual(await roles(), ["editor"]);
  await ada.call("Library.removeDesign", { id });
  assert.equal(await follow(guest), "/?error=link_invalid");
});

test("a thumbnail is stored, listed and served", async () => {
  const ada = await server.person();
  const designId = await newDesign(ada);
  const upload = (thumbnail) => ada.rpc("Document.updateThumbnail", { designId, thumbnail });
  assert.equal((await ada.get(`/api/designs/${designId}/thumbnail`)).status, 404);
  assert.equal((await upload(pixel.replace("png", "webp"))).error.code, "UNSUPPORTED");
  const oversized = Buffer.alloc(2 * 1024 * 1024 + 1).toString("base64");
  assert.equal((await upload(`data:image/png;base64,${oversized}`)).error.code, "TOO_LARGE");
  assert.deepEqual((await upload(pixel)).result, {});

  const [{ thumbnail, updatedAt }] = await list(ada);
  assert.equal(thumbnail, `/api/designs/${designId}/thumbnail?v=${Date.parse(updatedAt)}`);
  const { headers, bytes } = await ada.get(thumbnail, { headers: { origin: "quenti://app" } });
  assert.equal(`data:${headers["content-type"]};base64,${bytes.toString("base64")}`, pixel);
  assert.equal(headers["cache-control"], "private, max-age=300");
  assert.equal(headers["access-control-allow-origin"], "quenti://app");
  assert.equal((await server.visitor().get(thumbnail)).status, 401);

  await server.sql("UPDATE designs SET thumbnail_key = 'gone' WHERE id = $1", designId);
  assert.equal((await ada.get(thumbnail)).status, 404);
});
