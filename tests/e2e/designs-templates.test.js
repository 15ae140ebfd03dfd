import assert from "node:assert/strict";
import { test } from "node:test";
import { addObject, currentDocument, edit, newDesign, noAccess, objectIds, pixel } from "./support/designs.js";
import { startServer, unique } from "./support/server.js";

const server = await startServer();
const ada = await server.person();
const guest = await server.person({ verified: false });
const publish = async (designId, listing, by = ada) =>
  (await by.call("Templates.publish", { designId, ...listing })).template;

test("a template is a frozen copy that anyone can use until it is withdrawn", async () => {
  const designId = await newDesign(ada, { createdAt: "2001-01-01T00:00:00Z" });
  await edit(ada, designId, addObject("before"));
  await ada.call("Document.updateThumbnail", { designId, thumbnail: pixel });
  const { id, slug, url, thumbnail, createdAt, updatedAt, ...entry } = await publish(designId, { title: " Poster " });
  await edit(ada, designId, addObject("after"));

  const listing = { title: "Poster", description: "", category: "other", authorName: "Ada Lovelace" };
  assert.deepEqual(entry, { ...listing, width: 800, height: 600, pageCount: 1, published: true, useCount: 0 });
  assert.match(slug, /^[0-9a-f]{24}$/);
  assert.equal(url, `${server.url}/t/${slug}`);
  assert.equal((await guest.get(thumbnail)).headers["content-type"], "image/png");
  assert.equal((await server.visitor().get(thumbnail)).status, 401);
  assert.equal((await guest.get(`/t/${slug}`)).headers.location, `/?template=${slug}`);

  for (const choice of [{ templateId: id }, { slug }]) {
    const copy = await currentDocument(guest, (await guest.call("Templates.use", choice)).tabId);
    assert.deepEqual([copy.title, objectIds(copy)], ["Poster", ["before"]]);
    assert.ok(Date.parse(copy.createdAt) >= Date.parse(createdAt));
  }
  assert.deepEqual(await guest.refusal("Document.ops", { designId }), noAccess);

  assert.deepEqual(await guest.refusal("Templates.unpublish", { templateId: id }), noAccess);
  assert.deepEqual(await ada.call("Templates.unpublish", { templateId: id }), { ok: true });
  assert.deepEqual(await ada.refusal("Templates.unpublish", { templateId: id }), noAccess);
  const gone = { type: "ERROR", code: "NOT_FOUND", message: "This template was removed or is no longer public." };
  for (const choice of [{ templateId: id }, { slug }])
    assert.deepEqual(await guest.call("Templates.use", choice), gone);
  for (const path of [thumbnail, `/t/${slug}`]) assert.equal((await guest.get(path)).status, 404);
  assert.equal((await server.visitor().get(`/t/${slug}`)).headers.location, `/login?next=%2Ft%2F${slug}`);
  assert.equal((await server.visitor().get(`/t/${"x".repeat(65)}`)).status, 404);

  await publish(designId);
  const { templates } = await ada.call("Templates.getForDesign", { designId });
  assert.deepEqual(
    templates.map((item) => `${item.title} ${item.published} ${item.useCount}`),
    ["Plan true 0", "Poster false 2"],
  );
});

test("publishing checks the address and the listing, and does without a lost thumbnail", async () => {
  assert.equal((await guest.refusal("Templates.publish", { designId: await newDesign(guest) })).code, "NOT_PERMITTED");
  const designId = await newDesign(ada, { title: " " });
  for (const [listing, message] of [
    [{ title: "x".repeat(201) }, "Title must be 200 characters or fewer."],
    [{ description: "x".repeat(1001) }, "Description must be 1000 characters or fewer."],
    [{ category: "é".repeat(21) }, "Category is too long."],
  ]) {
    assert.equal((await ada.refusal("Templates.publish", { designId, ...listing })).message, message);
  }
  await server.sql("UPDATE designs SET thumbnail_key = 'gone' WHERE id = $1", designId);
  const { id, title, thumbnail } = await publish(designId, { description: "é".repeat(1000), category: "é".repeat(20) });
  assert.deepEqual([title, thumbnail], ["Untitled design", null]);

  assert.equal((await ada.refusal("Templates.use", {})).message, "Choose a template to use.");
  await server.sql("UPDATE design_templates SET document_key = 'gone' WHERE id = $1", id);
  const { message } = await ada.call("Templates.use", { templateId: id });
  assert.equal(message, "This template’s files could not be loaded.");
});

test("the public list is searched, filtered and ordered by use", async () => {
  const word = unique("é");
  const author = await server.person({ name: `Studio ${word}` });
  const designId = await newDesign(ada);
  const { slug } = await publish(designId, { title: `Used ${word}`, category: "social" });
  await publish(designId, { title: "Described", description: word });
  await publish(await newDesign(author), { title: "Authored" }, author);
  await ada.call("Templates.unpublish", { templateId: (await publish(designId, { title: word })).id });
  await guest.call("Templates.use", { slug });

  const found = async (search) => {
    const { templates } = await guest.call("Templates.listPublic", { query: ` ${word.toUpperCase()} `, ...search });
    return templates.map(({ title }) => title.split(" ")[0]).join();
  };
  assert.equal(await found({ category: "all", limit: -1 }), "Used,Authored,Described");
  assert.equal(await found({ limit: 2 }), "Used,Authored");
  assert.equal(await found({ query: "", category: "social" }), "Used");
  assert.equal(await found({ query: "'\\\0" }), "");
});
