import assert from "node:assert/strict";
import { randomUUID } from "node:crypto";
import { test } from "node:test";
import { blankPng, dataUrl, picture, pngHeader, readJpeg } from "./support/media.js";
import { openTab } from "./support/realtime.js";
import { startServer } from "./support/server.js";

const server = await startServer();

const add = (person, type, bytes, name = "photo") =>
  person.call("Photos.addPhotoData", { name, dataUrl: dataUrl(`image/${type}`, bytes) });
const svg = (text = randomUUID()) =>
  `<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 30 20"><text>${text}</text></svg>`;
const thumbnail = (person, id) => person.get(`/api/photos/${id}/thumbnail`);

async function share(person, name) {
  const { id } = await add(person, "svg+xml", svg(), name);
  await person.call("Photos.setPhotoVisibility", { id, visibility: "public" });
  return id;
}

test("each format is stored as it came and gets a thumbnail", async () => {
  const ada = await server.person({ verified: false });
  for (const format of ["png", "jpeg", "gif", "webp"]) {
    const bytes = picture(format, 2400, 1000);
    const { id } = await add(ada, format, bytes, ` holiday.final.${format} `);
    const stored = { name: "holiday.final", width: 2400, height: 1000, dataUrl: dataUrl(`image/${format}`, bytes) };
    assert.deepEqual(await ada.call("Photos.getPhoto", { id }), { type: "RESULT", ...stored });
    const answer = await thumbnail(ada, id);
    assert.equal(answer.headers["content-type"], "image/jpeg");
    assert.deepEqual(readJpeg(answer.bytes).size, [480, 200], format);
  }

  const clear = readJpeg((await thumbnail(ada, (await add(ada, "png", blankPng(40, 24), ".hidden")).id)).bytes);
  assert.deepEqual([clear.size, clear.colorAt(5, 5)], [[40, 24], "fff"]);

  const { id } = await add(ada, "svg+xml", svg("mine"), " ");
  const vector = await thumbnail(ada, id);
  assert.deepEqual([vector.text, vector.headers["content-type"]], [svg("mine"), "image/svg+xml"]);
  assert.match(vector.headers["content-security-policy"], /^default-src 'none';.*; sandbox$/);

  const [{ addedAt, ...newest }, previous] = (await ada.call("Photos.listPhotos")).photos;
  assert.match(addedAt, /^20.*Z$/);
  assert.equal(previous.name, ".hidden");
  assert.deepEqual(newest, {
    ...{ id, name: "Photo", width: 30, height: 20, visibility: "private", mine: true },
    ...{ thumbnail: `/api/photos/${id}/thumbnail`, creator: { id: ada.id, name: ada.name } },
  });
});

/** The picture with the width in its header set to `width`: in a JPEG's frame header, or a GIF's screen. */
function withSize(bytes, width) {
  const copy = Buffer.from(bytes);
  if (copy[0] === 0x47) copy.writeUInt16LE(width, 6);
  else copy.writeUInt16BE(width, copy.indexOf(Buffer.of(0xff, 0xc0)) + 7);
  return copy;
}

test("damaged, huge and mislabelled pictures are refused and leave nothing", async () => {
  const ada = await server.person();
  const unreadable = ["UNSUPPORTED", "This image could not be read."];
  const tooManyPixels = ["TOO_LARGE", "This image has too many pixels."];
  const halved = (format) => {
    const bytes = picture(format, 1200, 800);
    return [format, bytes.subarray(0, bytes.length / 2), ...unreadable];
  };
  // A fault near the end races with the last rows, so it is tried often.
  const jpeg = picture("jpeg", 1200, 800);
  const nearlyWhole = Array.from({ length: 20 }, (_, n) => jpeg.subarray(0, jpeg.length * (0.89 + n / 200)));
  for (const [type, bytes, code, message] of [
    ...nearlyWhole.map((bytes) => ["jpeg", bytes, ...unreadable]),
    ...["png", "jpeg", "gif", "webp"].map(halved),
    ["png", svg(), ...unreadable],
    ["png", picture("tiff", 16, 16), ...unreadable],
    ["bmp", picture("bmp", 16, 16), "UNSUPPORTED", "Use a PNG, JPEG, WebP, GIF or SVG image."],
    ["png", blankPng(10_000, 10_001), ...tooManyPixels],
    ["png", blankPng(1_000_001, 1), ...tooManyPixels],
    ["png", blankPng(2, 70_000), ...tooManyPixels],
    ["png", pngHeader(100_000, 100_000), ...tooManyPixels],
    ["png", pngHeader(0, 10), ...tooManyPixels],
    ["png", pngHeader(10, 0), ...tooManyPixels],
    ["png", pngHeader(2 ** 31, 1), ...tooManyPixels],
    ["jpeg", withSize(picture("jpeg", 16, 16), 0), ...tooManyPixels],
    ["gif", withSize(picture("gif", 16, 16), 0), ...tooManyPixels],
    ["png", Buffer.alloc(25 * 2 ** 20 + 1), "TOO_LARGE", "This image is too large."],
  ]) {
    assert.deepEqual(await add(ada, type, bytes), { type: "ERROR", code, message }, `${type} of ${bytes.length} bytes`);
  }
  assert.deepEqual(await ada.call("Photos.listPhotos"), { photos: [] });
});

test("simultaneous uploads of one picture all answer its id", async () => {
  const ada = await server.person();
  const bytes = picture("png", 1600, 1200);
  const answers = await Promise.all(Array.from({ length: 6 }, () => add(ada, "png", bytes)));
  const { photos } = await ada.call("Photos.listPhotos");
  assert.equal(photos.length, 1);
  for (const answer of answers) assert.deepEqual(answer, { type: "RESULT", id: photos[0].id });
  assert.equal((await thumbnail(ada, photos[0].id)).status, 200);
});

test("who sees a photo follows its visibility", async () => {
  const [ada, bob, visitor] = [await server.person(), await server.person({ verified: false }), server.visitor()];
  const { id } = await add(ada, "svg+xml", svg());
  const statuses = () => Promise.all([ada, bob, visitor].map(async (person) => (await thumbnail(person, id)).status));
  const setVisibility = (visibility) => ada.call("Photos.setPhotoVisibility", { id: id.toUpperCase(), visibility });

  assert.deepEqual(await statuses(), [200, 404, 401]);
  assert.equal((await bob.call("Photos.getPhoto", { id })).code, "NOT_FOUND");
  assert.deepEqual(await setVisibility("public"), { visibility: "public" });
  assert.deepEqual(await statuses(), [200, 200, 200]);
  assert.equal((await bob.call("Photos.getPhoto", { id })).type, "RESULT");

  for (const [visibility, code] of [
    ["public", "NOT_PERMITTED"],
    ["private", "NOT_FOUND"],
    ["x", "INVALID_ARGUMENT"],
  ]) {
    assert.equal((await bob.refusal("Photos.setPhotoVisibility", { id, visibility })).code, code);
  }
  assert.deepEqual(await bob.call("Photos.removePhoto", { id }), {});
  await setVisibility("private");
  assert.deepEqual(await statuses(), [200, 404, 401]);
  await server.sql("UPDATE photos SET object_key = 'photos/gone' WHERE id = $1", id);
  assert.deepEqual(await ada.call("Photos.getPhoto", { id }), {
    type: "ERROR",
    code: "NOT_FOUND",
    message: "This photo could not be loaded.",
  });
  await ada.call("Photos.removePhoto", { id });
  assert.deepEqual(await statuses(), [404, 404, 401]);
});

test("the shared library is searched literally, and lists its creators", async () => {
  const [zoe, bob] = [await server.person({ name: "Zoe" }), await server.person({ name: "Bob Ross" })];
  const ids = [];
  for (const name of ["50% off", "500 miles", "a_b", "axb", "back\\slash"]) ids.unshift(await share(zoe, name));
  await share(bob, "Tree");
  await add(bob, "svg+xml", svg(), "Secret tree");

  for (const [request, names] of [
    [{ query: "50%" }, ["50% off"]],
    [{ query: " A_B " }, ["a_b"]],
    [{ query: "\\" }, ["back\\slash"]],
    [{ query: "ross" }, ["Tree"]],
    [{ query: "\0" }, []],
    [{ creatorId: bob.id }, ["Tree"]],
    [{ creatorId: zoe.id, query: "50" }, ["500 miles", "50% off"]],
    [{ creatorId: "nobody" }, []],
  ]) {
    const { photos } = await bob.call("Photos.listSharedPhotos", request);
    assert.deepEqual(
      photos.map(({ name }) => name),
      names,
      JSON.stringify(request),
    );
  }

  const [first, second] = (await bob.call("Photos.listCreators")).creators;
  const covers = ids.slice(0, 4).map((id) => `/api/photos/${id}/thumbnail`);
  assert.deepEqual(first, { id: zoe.id, name: "Zoe", photoCount: 5, covers, isYou: false });
  assert.deepEqual([second.photoCount, second.isYou], [1, true]);
});

test("a huge search is not compared with every shared photo", async (t) => {
  const ada = await server.person();
  t.after(() => server.sql("DELETE FROM photos WHERE owner_id = $1", ada.id));
  await server.sql(
    `INSERT INTO photos(owner_id, name, width, height, mime, sha256, object_key, thumb_key, visibility)
     SELECT $1, repeat('é', 200), 1, 1, 'image/png', n, '', '', 'public' FROM generate_series(1, 2000) n`,
    ada.id,
  );
  const search = async (length) => {
    const signal = AbortSignal.timeout(20_000);
    return (await ada.call("Photos.listSharedPhotos", { query: "é".repeat(length) }, { signal })).photos.length;
  };
  assert.deepEqual([await search(200), await search(5_000_000)], [500, 0]);
});

test("changes to a library are announced to its owner, and to everybody once it is shared", async () => {
  const ada = await server.person();
  const tabs = [await openTab(ada), await openTab(await server.person())];
  const heard = () => Promise.all(tabs.map(async (tab) => (await tab.drain()).map(({ event }) => event).join()));

  const { id } = await add(ada, "svg+xml", svg("news"));
  assert.deepEqual(await heard(), ["photosChanged", ""]);
  await add(ada, "svg+xml", svg("news"));
  await ada.call("BrandKit.addLogo", { photoId: id });
  await ada.call("BrandKit.update", { name: "Mine" });
  await ada.call("BrandKit.removeLogo", { photoId: randomUUID() });
  assert.deepEqual(await heard(), ["kitChanged,kitChanged,kitChanged", ""]);
  await ada.call("Photos.setPhotoVisibility", { id, visibility: "public" });
  await ada.call("Photos.removePhoto", { id });
  assert.deepEqual(await heard(), ["photosChanged,photosChanged", "photosChanged,photosChanged"]);
});
