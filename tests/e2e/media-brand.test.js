import assert from "node:assert/strict";
import { test } from "node:test";
import { dataUrl, picture } from "./support/media.js";
import { enterNamespace, httpsStandIn } from "./support/namespace.js";
import { modelStandIn, refusing, stalling } from "./support/providers.js";
import { startServer } from "./support/server.js";
import { eventually } from "./support/wait.js";

await enterNamespace();

const home = `<!doctype html><title>Acme &amp; Sons | Home</title>
  <meta name="description" content="Anvils since 1949."><meta name="theme-color" content="#123">
  <link rel="stylesheet" href="gone.css"><link rel="stylesheet" href="site.css">
  <link rel="apple-touch-icon" href="/touch.png"><img class="Logo" src="/tiny.png">
  <script>hidden()</script><h1>Drop us a line</h1>`;
const pages = {
  "/en/": ["text/html; charset=utf-8", home],
  "/en/site.css": [
    "text/css",
    "h1{font-family:Odd,Lora;color:#F00} p{font-family:'Inter';color:#eee;fill:#0a0} a{color:#f00}",
  ],
  "/tiny.png": ["image/png", picture("png", 40, 40)],
  "/touch.png": ["image/png", picture("png", 180, 180)],
  "/latin": [
    "text/html",
    Buffer.from('<title>Caf\xe9\0</title><meta name="description" content="Cr\xe8me">', "latin1"),
  ],
  "/empty": ["text/html", "<title>App</title><div id=root></div>"],
  "/data": ["application/json", "{}"],
  "/huge": ["text/html", home.padEnd(2 * 2 ** 20 + 1)],
};
const redirects = {
  "/": "/one",
  "/one": "https://www.acme.example/en/",
  "/far": "/",
  "/private": "http://intranet.example/en/",
  "/port": "http://acme.example:8080/en/",
};
function serveSite({ url }, response) {
  if (redirects[url]) return response.writeHead(302, { location: redirects[url] }).end();
  const [type, body] = pages[url] ?? ["text/html", home];
  response.writeHead(pages[url] ? 200 : 404, { "content-type": type }).end(body);
}
await httpsStandIn(["acme.example", "www.acme.example"], serveSite);
const intranet = await httpsStandIn(["intranet.example"], serveSite, { address: "127.0.0.9" });
const model = await modelStandIn("openai");
const server = await startServer(model.env);

const blank = {
  name: "Brand Kit",
  colors: [],
  fonts: { heading: "", body: "" },
  voice: "",
  about: "",
  useInAsk: true,
  logos: [],
};
const importSite = (person, url) => person.call("BrandKit.importWebsite", { url });
const colors = (count) => Array.from({ length: count }, (_, n) => `#${100000 + n}`);

test("an update changes only what it names, and all of it or nothing", async () => {
  const ada = await server.person();
  assert.deepEqual(await ada.call("BrandKit.get"), { kit: blank });
  await ada.call("BrandKit.update", { fonts: { heading: "Lora", body: "Inter" } });
  await Promise.all(
    [
      { name: " My   kit ", about: null },
      { colors: ["#ABCDEF", " #abcdef ", "#123456"] },
      { fonts: { heading: " L'Été 2 " } },
      { voice: "é".repeat(1500) },
      { about: "a\0b", useInAsk: false },
    ].map((update) => ada.call("BrandKit.update", update)),
  );
  for (const [update, message] of [
    [{ name: " " }, /a name of up to 80/],
    [{ colors: [...colors(30), "#abc"] }, /hex codes/],
    [{ colors: colors(25) }, /up to 24 colours/],
    [{ fonts: { body: "a;b" } }, /font name/],
    [{ voice: "é".repeat(1501) }, /under 1,500/],
    [{ about: "a".repeat(601) }, /under 600/],
  ]) {
    assert.match((await ada.refusal("BrandKit.update", { useInAsk: true, ...update })).message, message);
  }
  assert.deepEqual((await ada.call("BrandKit.get")).kit, {
    ...{ name: "My kit", colors: ["#abcdef", "#123456"], fonts: { heading: "L'Été 2", body: "" } },
    ...{ voice: "é".repeat(1500), about: "a\ufffdb", useInAsk: false, logos: [] },
  });
});

test("logos are up to forty of one's own photos", async () => {
  const [ada, bob] = [await server.person(), await server.person()];
  const { id: photoId } = await ada.call("Photos.addPhotoData", {
    name: "Mark",
    dataUrl: dataUrl("image/svg+xml", "<svg/>"),
  });
  await ada.call("Photos.setPhotoVisibility", { id: photoId, visibility: "public" });
  assert.equal((await bob.call("BrandKit.addLogo", { photoId })).code, "NOT_FOUND");
  await ada.call("BrandKit.addLogo", { photoId });
  const logo = { id: photoId, name: "Mark", width: 512, height: 512, thumbnail: `/api/photos/${photoId}/thumbnail` };
  assert.deepEqual(await ada.call("BrandKit.addLogo", { photoId }), {
    type: "RESULT",
    kit: { ...blank, logos: [logo] },
  });
  assert.deepEqual(await ada.call("BrandKit.removeLogo", { photoId }), { kit: blank });
  assert.deepEqual(await ada.refusal("BrandKit.removeLogo", { photoId: "x" }), {
    code: "INVALID_ARGUMENT",
    message: "Invalid logo.",
  });

  const photos = await server.sql(
    `INSERT INTO photos(owner_id, name, width, height, mime, sha256, object_key, thumb_key)
     SELECT $1, '', 1, 1, '', n, '', '' FROM generate_series(1, 42) n RETURNING id`,
    bob.id,
  );
  const answers = await Promise.all(photos.map(({ id }) => bob.call("BrandKit.addLogo", { photoId: id })));
  assert.deepEqual(
    answers.flatMap(({ code }) => code ?? []),
    ["TOO_MANY", "TOO_MANY"],
  );
});

test("an import fills an empty kit from a site", async () => {
  const ada = await server.person();
  model.reply = { text: 'Sure:\n```json\n{"about": " We make anvils. ", "voice": "Blunt.", "extra": 1}\n```' };
  const { kit, found } = await importSite(ada, " acme.example ");
  assert.deepEqual(found, { colors: 3, fonts: 2, logo: true, words: true, missingFonts: ["Odd"] });
  assert.deepEqual(
    { ...kit, logos: kit.logos.map(({ name, width }) => [name, width]) },
    {
      ...{ name: "Acme & Sons", colors: ["#112233", "#ff0000", "#00aa00"], fonts: { heading: "Lora", body: "Inter" } },
      ...{ about: "We make anvils.", voice: "Blunt.", useInAsk: true, logos: [["Acme & Sons logo", 180]] },
    },
  );
  const { user, maxTokens } = model.requests.at(-1).asked;
  assert.deepEqual([user, maxTokens], ["<page>\nAnvils since 1949.\nAcme & Sons | Home Drop us a line\n</page>", 400]);

  const again = await importSite(ada, "http://acme.example/en/");
  assert.deepEqual(again, { type: "RESULT", kit, found: { ...found, colors: 0, fonts: 0, words: false } });
});

test("an edit made during an import is kept, and a failing model costs only the voice", async (t) => {
  const ada = await server.person();
  let fail;
  model.override = (...exchange) => (fail = () => refusing(500)(...exchange));
  t.after(() => (model.override = null));
  const importing = importSite(ada, "acme.example");
  await eventually(() => fail);
  await ada.call("BrandKit.update", { name: "Mine", colors: ["#ff0000", ...colors(22)], fonts: { body: "Syne" } });
  fail();

  const { kit } = await importing;
  assert.deepEqual(kit.colors, ["#ff0000", ...colors(22), "#112233"]);
  assert.deepEqual(
    [kit.name, kit.fonts, kit.about, kit.voice],
    ["Mine", { heading: "Lora", body: "Syne" }, "Anvils since 1949.", ""],
  );
  await server.logged(/level=ERROR msg="brand kit import" user=\S+ kind=FAILED status=500/);
});

test("an import shares the assistant's allowance and slots, and does without a voice when either is gone", async () => {
  const shared = await modelStandIn("openai");
  const strict = await startServer({ ...shared.env, ASK_QUENTI_RATE_PER_HOUR: "1" });
  const [ada, bob, ...others] = await Promise.all(Array.from({ length: 10 }, () => strict.person()));
  const write = (person, options) => person.call("AskQuenti.generate", { prompt: "Write" }, options);
  const voiceFor = async (person) => (await importSite(person, "acme.example")).kit.voice;

  shared.reply = { text: '{"voice": "Blunt."}' };
  assert.equal(await voiceFor(ada), "Blunt.");
  assert.equal((await write(ada)).code, "RATE_LIMITED");
  await importSite(ada, "acme.example");
  assert.equal(shared.requests.length, 1);

  shared.override = stalling;
  const leaving = new AbortController();
  const held = Promise.allSettled(others.map((person) => write(person, { signal: leaving.signal })));
  await eventually(() => shared.requests.length === 9);
  assert.equal(await voiceFor(bob), "");
  leaving.abort();
  await held;
});

test("a site that is not UTF-8 imports", async () => {
  model.reply = { text: "I cannot tell." };
  const { kit } = await importSite(await server.person(), "acme.example/latin");
  assert.deepEqual([kit.name, kit.about], ["Caf\ufffd\ufffd", "Cr\ufffdme"]);
});

test("addresses that lead nowhere, or inside, change nothing", async () => {
  const ada = await server.person();
  for (const url of [
    "localhost",
    "ftp://acme.example",
    "acme.example:8080",
    "https://u@acme.example",
    `a.example/${"a".repeat(2048)}`,
  ]) {
    assert.equal((await ada.refusal("BrandKit.importWebsite", { url })).code, "INVALID_ARGUMENT", url);
  }
  const unread = /UNREACHABLE That website couldn't be read/;
  for (const [url, outcome] of [
    ...["private", "port", "far", "huge", "missing"].map((path) => [`acme.example/${path}`, unread]),
    ...["intranet.example", "http://127.0.0.9", "nowhere.example"].map((address) => [address, unread]),
    ["acme.example/data", /UNREACHABLE That address isn't a web page/],
    ["acme.example/empty", /NOTHING_FOUND/],
    ["acme.example", /RATE_LIMITED/],
  ]) {
    const { code, message } = await importSite(ada, url);
    assert.match(`${code} ${message}`, outcome, url);
  }
  await server.logged(/msg="brand kit import" user=\S+ host=acme\.example err="?status 404 Not Found/);
  assert.deepEqual(intranet.requests, []);
  assert.deepEqual(await ada.call("BrandKit.get"), { kit: blank });
  const unverified = await server.person({ verified: false });
  assert.equal((await unverified.refusal("BrandKit.importWebsite", { url: "acme.example" })).code, "NOT_PERMITTED");
});
