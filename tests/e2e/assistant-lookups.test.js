import assert from "node:assert/strict";
import { test } from "node:test";
import { gzipSync } from "node:zlib";
import { picture, readJpeg } from "./support/media.js";
import { enterNamespace, httpsStandIn } from "./support/namespace.js";
import { standIn } from "./support/net.js";
import { modelStandIn, providerKey, refusing, sendJSON, stockStandIn } from "./support/providers.js";
import { startServer } from "./support/server.js";
import { sanitized } from "./support/wait.js";

await enterNamespace();

const MiB = 2 ** 20;
const inside = await standIn((request, response) => response.end("secret"));
const html = { "content-type": "text/html; charset=utf-8" };
const pages = {
  "/article": [200, html, "<title>Bees</title><nav>Menu</nav><h1>All about bees</h1><p>They <b>buzz</b> &amp; hum"],
  "/one": [301, { location: "/article" }],
  "/two": [302, { location: "https://news.example/one" }],
  "/three": [302, { location: "/two" }],
  "/private": [302, { location: inside.url }],
  "/file": [302, { location: "file:///etc/passwd" }],
  "/latin.html": [200, {}, Buffer.from("<p>Caf\xe9", "latin1")],
  "/latin.txt": [200, { "content-type": "text/plain" }, Buffer.from("<p>Caf\xe9\n", "latin1")],
  "/data": [200, { "content-type": "application/json" }, "{}"],
  "/nested": [200, html, `${"<div><b>".repeat((3 * MiB) / 8 - 1)}the end and what lies beyond`],
  "/bomb": [200, { ...html, "content-encoding": "gzip" }, gzipSync(Buffer.alloc(512 * MiB, "é"))],
  "/corrupt": [200, { ...html, "content-encoding": "gzip" }, "not gzip at all"],
};
await httpsStandIn(["news.example"], ({ url }, response) => {
  const [status, headers, body] = pages[url] ?? [404];
  response.writeHead(status, headers).end(body);
});
const model = await modelStandIn("openai");
const stock = await stockStandIn("unsplash", picture("jpeg", 4000, 3000));
const server = await startServer({ ...model.env, ...stock.env, ASK_QUENTI_IMAGES_PER_HOUR: "8" });

test("pages are read as text, however hostile", async () => {
  const ada = await server.person();
  const read = (path) => ada.call("AskQuenti.fetchPage", { url: ` HTTP://news.example${path}` });
  const article = { url: "https://news.example/article", title: "Bees", text: "All about bees\nThey buzz & hum" };
  assert.deepEqual(await read("/two"), { type: "RESULT", ...article });
  for (const [path, text] of [
    ["/latin.html", "Caf\ufffd"],
    ["/latin.txt", "<p>Caf\n"],
    ["/nested", "the end"],
    ["/bomb", `${"é".repeat(16_000)}\n[The rest of the page was left out.]`],
  ]) {
    assert.equal((await read(path)).text, text, path);
  }
  assert.ok(sanitized || server.memory().peak < 256);
});

test("what cannot be read is explained, and nothing private is reached", async () => {
  const ada = await server.person();
  for (const [url, message] of [
    ...["ftp://news.example", "/article", "http://"].map((url) => [url, "that isn't a web address"]),
    ...["private", "file", "three"].map((path) => [`https://news.example/${path}`, "the page couldn't be reached"]),
    [inside.url, "the page couldn't be reached"],
    ["https://news.example/gone", "the page answered 404"],
    ["https://news.example/data", "that address isn't a text page"],
    ["https://news.example/corrupt", "the page couldn't be read"],
  ]) {
    assert.deepEqual(
      await ada.call("AskQuenti.fetchPage", { url }),
      { type: "ERROR", code: "PROVIDER_ERROR", message },
      url,
    );
  }
  assert.deepEqual(inside.requests, []);

  for (let count = 10; count < 60; count++)
    assert.equal((await ada.call("AskQuenti.webSearch", { query: "a" })).code, "NOT_CONFIGURED");
  assert.equal((await ada.call("AskQuenti.fetchPage", { url: "https://news.example/article" })).code, "RATE_LIMITED");
});

test("both search services give up to eight plain hits", async () => {
  const hits = (key) =>
    Array.from({ length: 20 }, (_, n) => ({
      title: "<b>Bees</b> &amp; co",
      url: `https://a.example/${n}`,
      [key]: "a<p>b",
    }));
  const service = await httpsStandIn(["api.search.brave.com", "searx.example"], (request, response) => {
    if (request.url.endsWith("fail")) return refusing(500)(request, response);
    sendJSON(
      response,
      request.headers.host === "searx.example"
        ? { results: hits("content") }
        : { web: { results: hits("description") } },
    );
  });
  for (const [env, url, token] of [
    [
      { ASK_QUENTI_SEARCH_PROVIDER: "brave", ASK_QUENTI_SEARCH_API_KEY: providerKey },
      "/res/v1/web/search?count=8&q=a%26b+c",
      providerKey,
    ],
    [
      { ASK_QUENTI_SEARCH_PROVIDER: "searxng", ASK_QUENTI_SEARCH_BASE_URL: "https://searx.example/" },
      "/search?format=json&q=a%26b+c",
    ],
  ]) {
    const searching = await startServer({ ...model.env, ...env });
    const ada = await searching.person();
    const { results } = await ada.call("AskQuenti.webSearch", { query: " a&b \n c" });
    assert.deepEqual(
      [results.length, results[7]],
      [8, { title: "Bees & co", url: "https://a.example/7", snippet: "a b" }],
    );
    const request = service.requests.at(-1);
    assert.deepEqual([request.url, request.headers["x-subscription-token"]], [url, token]);

    assert.equal((await ada.refusal("AskQuenti.webSearch", { query: "é".repeat(401) })).message, "Invalid search.");
    assert.equal((await ada.call("AskQuenti.webSearch", { query: "fail" })).message, "The search didn't work.");
    await searching.logged(/msg="ask quenti web search" user=\S+ err="search service answered 500"\n/);
  }
});

const want = (id, query, width = 400, height = 400) => ({ id, query, width, height });

test("frames get different photos, cropped to fit, from the picker's allowance", async () => {
  const ada = await server.person();
  for (const wants of [
    [],
    Array(9).fill(want("a", "fox")),
    [want("a", "fox", 15)],
    [want("a", "fox", 16, 2 ** 32 + 16)],
    [want("", "fox")],
  ]) {
    assert.equal((await ada.refusal("AskQuenti.findPhotos", { wants })).code, "INVALID_ARGUMENT");
  }
  const wants = [want("unfetchable", "Fox"), want("square", " fox "), want("none left", "fox"), want("blank", " ")];
  const { photos } = await ada.call("AskQuenti.findPhotos", { wants, exclude: ["1"] });
  const [{ dataUrl, ...square }] = photos.splice(1, 1);
  assert.deepEqual(
    photos,
    ["unfetchable", "none left", "blank"].map((id) => ({ id, missing: true })),
  );
  assert.deepEqual(square, {
    ...{ id: "square", missing: false, width: 600, height: 600, photoId: "3", alt: "Photo 3", source: "unsplash" },
    ...{ photographer: "Ansel", photographerUrl: "https://stock.example/ansel", pageUrl: "https://stock.example/3" },
  });
  assert.deepEqual(readJpeg(dataUrl).size, [600, 600]);
  assert.deepEqual(stock.requests.map(({ address }) => address.pathname).sort(), [
    "/images/2/small",
    "/images/3/small",
    "/search/photos",
    "/track/3",
  ]);

  const [wide] = (await ada.call("AskQuenti.findPhotos", { wants: [want("wide", "fox", 2000, 1000)] })).photos;
  assert.deepEqual(readJpeg(wide.dataUrl).size, [1800, 900]);
  assert.equal((await ada.call("AskQuenti.findPhotos", { wants })).code, "RATE_LIMITED");
  assert.equal((await ada.call("Images.search", { query: "fox" })).code, "RATE_LIMITED");
});

test("a failed search costs one frame, unless it would fail for all", async () => {
  const ada = await server.person();
  const find = (status) => {
    stock.override = refusing(status);
    return ada.call("AskQuenti.findPhotos", { wants: [want("a", "owl")] });
  };
  assert.deepEqual((await find(500)).photos, [{ id: "a", missing: true }]);
  assert.equal((await find(503)).code, "BUSY");
  assert.match((await find(401)).message, /^Photos aren't working/);
});
