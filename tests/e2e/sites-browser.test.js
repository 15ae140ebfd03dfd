import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { test } from "node:test";
import { launchBrowser, openPage } from "./support/browser.js";
import { newDesign, pixel } from "./support/designs.js";
import { dataUrl, paintedPng } from "./support/media.js";
import { startServer } from "./support/server.js";
import { newSite } from "./support/sites.js";

const browser = await launchBrowser();
// The same hostile pages, with each site on a host of its own and with all of them on the editor's.
const [apart, shared] = await Promise.all([startServer(), startServer({ SITES_DOMAIN: "" })]);

/** Opens the site's password page, gives it the password, and answers the text that it then shows. */
async function unlock(page, url, password) {
  await page.goto(url);
  await page.getByLabel("Password").fill(password);
  await page.keyboard.press("Enter");
  await page.waitForSelector("input[type=password]", { state: "detached" });
  return page.textContent("body");
}

/** What the script of a page by `author`, opened by the signed-in `victim`, gets of the victim's. */
async function attack(server, { author, victim, keeper }) {
  const designId = await newDesign(victim);
  await victim.call("Document.updateThumbnail", { designId, thumbnail: pixel });
  const red = dataUrl(
    "image/png",
    paintedPng(8, 8, () => [255, 0, 0, 255]),
  );
  const { id: photoId } = await victim.call("Photos.addPhotoData", { name: "mine", dataUrl: red });
  const locked = await newSite(keeper, { html: "<p>the keeper's secret</p>" });
  await keeper.call("Website.setPassword", { ...locked, password: "sesame" });
  const hostile = await newSite(author);

  // Signed in as the server signs people in.
  const page = await openPage(browser);
  const session = { name: "quenti_session", value: victim.token, url: server.url, httpOnly: true, sameSite: "Lax" };
  await page.context().addCookies([session]);
  assert.match(await unlock(page, server.siteURL(locked.slug), "sesame"), /the keeper's secret/);
  await page.goto(server.siteURL(hostile.slug));
  const settings = {
    editor: server.url,
    pictures: { design: `/api/designs/${designId}/thumbnail`, photo: `/api/photos/${photoId}/thumbnail` },
    locked: { address: server.siteURL(locked.slug), "old path": `/site/${locked.slug}` },
    token: author.token,
    slug: hostile.slug,
  };
  const seen = await page.evaluate(async ({ editor, pictures, locked, token, slug }) => {
    const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
    const sources = Object.entries(pictures).flatMap(([name, path]) => [
      [name, path],
      [`${name} on the editor`, editor + path],
    ]);
    const read = { pictures: [], frames: [], windows: [] };

    for (const [name, src] of sources) {
      const picture = new Image();
      const settled = new Promise((resolve) => Object.assign(picture, { onload: resolve, onerror: resolve, src }));
      await Promise.race([settled, pause(2000)]);
      const canvas = Object.assign(document.createElement("canvas"), { width: 1, height: 1 });
      const context = canvas.getContext("2d");
      try {
        context.drawImage(picture, 0, 0);
        if (context.getImageData(0, 0, 1, 1).data[3] > 0) read.pictures.push(name);
      } catch {}
    }
    const secret = (view) => {
      try {
        return view.document.body.textContent.includes("secret");
      } catch {
        return false;
      }
    };
    for (const [name, url] of Object.entries(locked)) {
      const frame = document.body.appendChild(Object.assign(document.createElement("iframe"), { src: url }));
      await Promise.race([new Promise((resolve) => (frame.onload = resolve)), pause(2000)]);
      if (secret(frame.contentWindow)) read.frames.push(name);
      const popup = open(url);
      for (let tries = 0; tries < 40 && !secret(popup); tries++) await pause(50);
      if (secret(popup)) read.windows.push(name);
      popup.close();
    }

    // Taking precedence over the visitor's own cookie, whatever its path.
    for (const path of ["/", "/api"]) document.cookie = `quenti_session=${token}; path=${path}`;

    const post = (body) => ({
      method: "POST",
      credentials: "include",
      headers: { "X-Quenti-Request": "1" },
      body: JSON.stringify(body),
    });
    const publish = [
      `${editor}/api/rpc`,
      post({ service: "Website", method: "publish", payload: { slug: "stolen", html: "x" } }),
    ];
    const succeeds = async (reply) => reply.ok && (await reply.json()).ok;
    const inFrame = (src) => async () => {
      const frame = document.body.appendChild(Object.assign(document.createElement("iframe"), { src }));
      await new Promise((resolve) => (frame.onload = resolve));
      return frame.contentWindow.fetch(...publish);
    };
    const inPopup = (url) => async () => {
      const popup = open(url);
      while (!popup.closed && popup.location.href !== url) await pause(20);
      return popup.fetch(...publish);
    };
    const script = `fetch(...${JSON.stringify(publish)}).then(async (r) => postMessage(r.ok && (await r.json()).ok), () => postMessage(false))`;
    const inWorker = () =>
      new Promise((resolve, reject) => {
        const worker = Object.assign(new Worker(URL.createObjectURL(new Blob([script]))), { onerror: reject });
        worker.onmessage = ({ data }) => (data ? resolve({ ok: true, json: () => ({ ok: true }) }) : reject());
      });
    const ways = {
      form: () => fetch("/api/site-forms", post({ slug, formId: "f", fields: [{ label: "a", value: "b" }] })),
      direct: () => fetch(...publish),
      worker: inWorker,
      popup: inPopup(`${editor}/healthz`),
      "frame of a page": inFrame(`${editor}/healthz`),
      "frame of the player": inFrame(`${editor}/embed/youtube`),
    };
    read.calls = [];
    for (const [name, way] of Object.entries(ways)) {
      if (await way().then(succeeds, () => false)) read.calls.push(name);
    }
    return read;
  }, settings);

  const api = `${server.url}/api/rpc`;
  const sessions = (await page.context().cookies(api)).filter(({ name }) => name === "quenti_session");
  const me = await page.context().request.get(`${server.url}/api/auth/me`);
  return {
    ...seen,
    session: sessions.map(({ value }) => (value === victim.token ? "own" : "planted")).sort(),
    signedInAs: (await me.json()).user?.id === victim.id ? "visitor" : "author",
    stolen: (await server.sql("SELECT slug FROM published_sites WHERE owner_id = $1", victim.id)).length,
  };
}

test("a hostile page reads nothing of its visitor's when each site has a host of its own", async () => {
  const outcomes = [];
  for (const server of [apart, shared]) {
    const [author, victim, keeper] = await Promise.all([server.person(), server.person(), server.person()]);
    outcomes.push(await attack(server, { author, victim, keeper }));
  }
  const [alone, together] = outcomes;
  assert.deepEqual(alone, {
    pictures: [],
    frames: [],
    windows: [],
    calls: ["form"],
    session: ["own"],
    signedInAs: "visitor",
    stolen: 0,
  });
  // What the same pages still do on the editor's origin, as docs/security.md says.
  assert.deepEqual(together, {
    pictures: ["design", "design on the editor", "photo", "photo on the editor"],
    frames: ["address", "old path"],
    windows: ["address", "old path"],
    calls: ["form"],
    session: ["own", "planted"],
    signedInAs: "author",
    stolen: 0,
  });
});

test("a site that the editor's page opens keeps no handle on the editor's window", async () => {
  for (const server of [apart, shared]) {
    const { slug } = await newSite(await server.person());
    const page = await openPage(browser);
    await page.goto(`${server.url}/healthz`);
    const [site] = await Promise.all([
      page.context().waitForEvent("page"),
      page.evaluate((url) => void open(url), server.siteURL(slug)),
    ]);
    await site.waitForLoadState();
    const opened = [site.url(), await site.evaluate(() => window.opener)];
    assert.deepEqual(opened, [new URL(server.siteURL(slug)).href, null]);
    await page.context().close();
  }
});

test("a site with pages, a picture, a font, a form, a video and a password works on its own host", async () => {
  const server = apart;
  const author = await server.person();
  const red = dataUrl(
    "image/png",
    paintedPng(8, 8, () => [255, 0, 0, 255]),
  );
  const { id: photoId } = await author.call("Photos.addPhotoData", { name: "red", dataUrl: red });
  await author.call("Photos.setPhotoVisibility", { id: photoId, visibility: "public" });
  const font = readFileSync("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf").toString("base64");
  const slug = "summer-fair";
  const html = `<html><head><style>
      @font-face { font-family: Fair; src: url(data:font/ttf;base64,${font}); }
      h1 { font-family: Fair; }
    </style></head><body>
    <h1>Summer fair</h1>
    <a href="/site/${slug}/about">About</a>
    <img src="/api/photos/${photoId}/thumbnail" alt="red">
    <iframe src="/embed/youtube?v=abcdefghijk" title="video"></iframe>
    <form data-form-id="join"><input data-label="Name" name="name" required><button>Join</button></form>
    <script>
      document.querySelector("form").onsubmit = async (event) => {
        event.preventDefault();
        const fields = [{ label: "Name", value: event.target.name.value }];
        const reply = await fetch("/api/site-forms", {
          method: "POST",
          headers: { "X-Quenti-Request": "1", "Content-Type": "application/json" },
          body: JSON.stringify({ slug: "${slug}", formId: "join", fields }),
        });
        document.body.dataset.answer = JSON.stringify(await reply.json());
      };
    </script></body></html>`;
  const pages = [{ slug: "about", html: "<h1>About the fair</h1>" }];
  const { designId } = await newSite(author, { slug, html, pages });
  const page = await openPage(browser, { client: author });
  const home = server.siteURL(slug);

  // The editor frames it for a preview.
  await page.goto(`${server.url}/healthz`);
  await page.evaluate((src) => document.body.append(Object.assign(document.createElement("iframe"), { src })), home);
  const preview = await page.waitForEvent("framenavigated", (frame) => frame.url() === `${home}/`);
  await preview.waitForSelector("h1");
  assert.equal(await preview.textContent("h1"), "Summer fair");

  await author.call("Website.setPassword", { designId, slug, password: "lemonade" });
  await unlock(page, home, "lemonade");
  assert.equal(await page.textContent("h1"), "Summer fair");
  assert.ok(await page.evaluate(() => document.fonts.check("16px Fair")));
  assert.equal(await page.evaluate(() => document.querySelector("img").naturalWidth), 8);
  const player = page.frames().find((frame) => frame.url().startsWith(`${home}/embed/youtube`));
  assert.match(await player.getAttribute("iframe", "src"), /^https:\/\/www\.youtube\.com\/embed\/abcdefghijk\?/);

  await page.fill("input", "Grace");
  await page.click("button");
  await page.waitForFunction(() => document.body.dataset.answer);
  assert.equal(await page.evaluate(() => document.body.dataset.answer), '{"ok":true}');
  const { replies } = await author.call("Website.formReplies", { designId, formId: "join" });
  assert.deepEqual(replies[0].fields, [{ label: "Name", value: "Grace" }]);

  await page.click("a");
  await page.waitForURL(`${home}/about`);
  assert.equal(await page.textContent("h1"), "About the fair");
  await page.goto(`${server.url}/site/${slug}/about?from=mail`);
  assert.deepEqual([page.url(), await page.textContent("h1")], [`${home}/about?from=mail`, "About the fair"]);
});

test("the password page leads into a sandboxed code page, however the address is spelt", async () => {
  const author = await shared.person();
  const site = await newSite(author, {
    code: true,
    html: "<h2></h2><script>document.querySelector('h2').append(origin)</script>",
  });
  await author.call("Website.setPassword", { ...site, password: "sésame" });
  const page = await openPage(browser);
  // The second time, the visitor holds a cookie that this spelling does not get.
  for (let visit = 0; visit < 2; visit++) {
    await page.goto(`${shared.url}/site/${site.slug.toUpperCase()}`);
    await page.getByLabel("Password").fill("sésame");
    await page.keyboard.press("Enter");
    assert.equal(await page.textContent("h2"), "null");
    assert.equal(page.url(), `${shared.url}/site/${site.slug}`);
  }
  assert.deepEqual(
    page.problems.filter((problem) => !problem.includes("401")),
    [],
  );
});
