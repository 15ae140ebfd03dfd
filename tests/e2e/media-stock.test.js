import assert from "node:assert/strict";
import { test } from "node:test";
import { paintedPng, picture, readJpeg } from "./support/media.js";
import { enterNamespace, httpsStandIn } from "./support/namespace.js";
import { providerKey, refusing, sendJSON, stalling, stockStandIn } from "./support/providers.js";
import { startServer } from "./support/server.js";

await enterNamespace();

// Green, between red edges that a centred crop removes.
const wide = paintedPng(2000, 400, (x) => (Math.abs(x - 1000) < 350 ? [0, 255, 0, 255] : [255, 0, 0, 255]));

for (const name of ["pexels", "unsplash"]) {
  test(`photos are searched and taken at ${name}`, async () => {
    const stock = await stockStandIn(name, wide);
    const ada = await (await startServer(stock.env)).person();
    assert.deepEqual(await ada.call("Images.status"), {
      stock: { available: true, source: name },
      generation: { available: false },
    });

    const { photos } = await ada.call("Images.search", { query: " red   fox ", orientation: "square" });
    const isPexels = name === "pexels";
    assert.equal(
      stock.requests[0].address.search,
      `?${isPexels ? "orientation=square" : "content_filter=high&orientation=squarish"}&per_page=10&query=red+fox`,
    );
    assert.deepEqual(
      photos.map(({ id }) => id),
      ["1", "3"],
    );
    const { thumb, url, trackUrl, ...credit } = photos[0];
    assert.deepEqual(credit, {
      ...{ id: "1", alt: "Photo 1", source: name, pageUrl: "https://stock.example/1" },
      ...{ photographer: "Ansel", photographerUrl: "https://stock.example/ansel" },
    });
    const { size, colorAt } = readJpeg(thumb);
    assert.deepEqual([size, colorAt(0, 0), colorAt(449, 299)], [[450, 300], "0f0", "0f0"]);

    await ada.call("Images.search", { query: "RED FOX", orientation: "square" });
    assert.equal(stock.requests.filter((request) => request.url.includes("search")).length, 1);

    stock.requests.length = 0;
    const taken = await ada.call("Images.take", { url, trackUrl });
    assert.deepEqual([taken.width, taken.height, readJpeg(taken.dataUrl).size], [1800, 360, [1800, 360]]);
    assert.deepEqual(
      stock.requests.map((request) => request.url),
      isPexels ? ["/images/1/large"] : ["/images/1/large?w=1800&q=80&fm=jpg&fit=max", "/track/1"],
    );
  });
}

test("the key goes only to the provider's own origin, and pictures come only from its hosts", async () => {
  const photo = picture("jpeg", 64, 48);
  const api = await httpsStandIn(["api.unsplash.com"], (request, response) => sendJSON(response, {}));
  const other = await httpsStandIn(["other.example"], (request, response) => response.end(photo));
  const images = await httpsStandIn(["images.unsplash.com"], ({ url }, response) => {
    if (url === "/moved") return response.writeHead(302, { location: other.url }).end();
    response.end(Buffer.concat([photo], { "/full": 15 * 2 ** 20, "/over": 15 * 2 ** 20 + 1, "/cut": 20 }[url]));
  });
  const server = await startServer({ ASK_QUENTI_IMAGES_PROVIDER: "unsplash", ASK_QUENTI_IMAGES_API_KEY: providerKey });
  const ada = await server.person();

  for (const origin of [
    "http://api.unsplash.com",
    images.url,
    other.url,
    "https://api.unsplash.com@other.example",
    api.url,
  ]) {
    assert.equal((await ada.call("Images.take", { url: `${images.url}/full`, trackUrl: `${origin}/track` })).width, 64);
  }
  assert.deepEqual(
    api.requests.map(({ headers }) => headers.authorization),
    [`Client-ID ${providerKey}`],
  );
  assert.ok(images.requests.every(({ url }) => url === "/full"));

  for (const [url, detail] of [
    [other.url, /image host \\"other.example\\" is not allowed/],
    [`${images.url}:444/`, /image host \S+:444/],
    [`${images.url}/moved`, /image download: status 302/],
    [`${images.url}/over`, /image too large/],
    [`${images.url}/cut`, /unreadable image/],
  ]) {
    assert.equal((await ada.call("Images.take", { url })).code, "PROVIDER_ERROR");
    await server.logged(detail);
  }
  assert.deepEqual(other.requests, []);
});

test("failures are typed, and only requests that reach the provider are counted", async () => {
  const stock = await stockStandIn("pexels", wide);
  const server = await startServer({ ...stock.env, ASK_QUENTI_IMAGES_PER_HOUR: "4" });
  const ada = await server.person();
  assert.equal((await ada.refusal("Images.search", { query: "é".repeat(121) })).code, "INVALID_ARGUMENT");
  assert.equal((await ada.refusal("Images.take", {})).message, "Invalid photo.");
  assert.equal(
    (await (await server.person({ verified: false })).refusal("Images.search", { query: "a" })).code,
    "NOT_PERMITTED",
  );
  assert.equal((await ada.call("Images.generate", {})).code, "NOT_CONFIGURED");

  for (const [override, code, logged] of [
    [refusing(401), "PROVIDER_ERROR", /kind=CONFIG status=401/],
    [refusing(429), "BUSY", /kind=BUSY status=429/],
    [
      (request, response) => sendJSON(response, { pad: "x".repeat(4 * 2 ** 20) }),
      "PROVIDER_ERROR",
      /status=200.*unreadable/,
    ],
    [(request, response) => response.destroy(), "PROVIDER_ERROR", /kind=FAILED status=0/],
  ]) {
    stock.override = override;
    assert.equal((await ada.call("Images.search", { query: "é".repeat(120) })).code, code);
    await server.logged(logged);
  }
  assert.equal((await ada.call("Images.take", { url: stock.url })).code, "RATE_LIMITED");
  assert.ok(!server.log.includes(providerKey));
});

test("a silent provider is given up on, whether it is asked to search or for a picture", async () => {
  const stock = await stockStandIn("pexels", wide);
  const server = await startServer(stock.env);
  const ada = await server.person();
  stock.override = stalling;
  const [search, take, find] = await Promise.all([
    ada.call("Images.search", { query: "fox" }),
    ada.call("Images.take", { url: `${stock.url}/images/1/large` }),
    ada.call("AskQuenti.findPhotos", { wants: [{ id: "a", query: "owl", width: 400, height: 400 }] }),
  ]);
  assert.deepEqual(
    [search.code, take.code, find.photos],
    ["PROVIDER_ERROR", "PROVIDER_ERROR", [{ id: "a", missing: true }]],
  );
  await Promise.all(stock.requests.map(({ over }) => over));
});
