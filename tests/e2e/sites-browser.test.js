import assert from "node:assert/strict";
import { test } from "node:test";
import { launchBrowser, openPage } from "./support/browser.js";
import { startServer } from "./support/server.js";
import { newSite } from "./support/sites.js";

const server = await startServer();
const browser = await launchBrowser();
const [author, victim] = [await server.person(), await server.person()];

test("a hostile page can post a form, and cannot act as its signed-in visitor", async () => {
  const { slug } = await newSite(author);
  const page = await openPage(browser, { client: victim });
  await page.goto(`${server.url}/site/${slug}`);

  const outcomes = await page.evaluate(async (slug) => {
    const post = (body) => ({ method: "POST", headers: { "X-Quenti-Request": "1" }, body: JSON.stringify(body) });
    const attack = [
      `${origin}/api/rpc`,
      post({ service: "Website", method: "publish", payload: { slug: "stolen", html: "x" } }),
    ];
    const loaded = (target) => new Promise((resolve) => (target.onload = resolve));
    const inFrame = (src, fill) => async () => {
      const frame = document.body.appendChild(
        Object.assign(document.createElement("iframe"), { name: fill ? "posted" : "", src }),
      );
      fill?.();
      await loaded(frame);
      return frame.contentWindow.fetch(...attack);
    };
    const postToFrame = () => {
      const members = { method: "post", action: "/embed/youtube", target: "posted" };
      document.body.appendChild(Object.assign(document.createElement("form"), members)).submit();
    };
    const inPopup = (path) => async () => {
      const popup = open(path);
      while (!popup.closed && popup.location.pathname !== path) await new Promise((resolve) => setTimeout(resolve, 20));
      return popup.fetch(...attack);
    };
    const inWorker = (url) => () =>
      new Promise((resolve, reject) => {
        const worker = Object.assign(new Worker(url), { onerror: reject });
        worker.onmessage = ({ data }) => (data ? resolve : reject)();
      });
    const script = `fetch(...${JSON.stringify(attack)}).then(() => postMessage(true), () => postMessage(false))`;

    const ways = {
      form: () => fetch("/api/site-forms", post({ slug, formId: "f", fields: [{ label: "a", value: "b" }] })),
      direct: () => fetch(...attack),
      worker: inWorker(URL.createObjectURL(new Blob([script]))),
      popup: inPopup("/healthz"),
      "popup of a refusal": inPopup("/%00"),
      "frame of a page": inFrame("/healthz"),
      "frame of a site": inFrame("/site/none"),
      "frame of the player": inFrame("/embed/youtube"),
      "frame of a post to the player": inFrame("/site/none", postToFrame),
      "frame of a refusal": inFrame("/%00"),
    };
    const through = [];
    for (const [name, way] of Object.entries(ways))
      await way().then(
        () => through.push(name),
        () => {},
      );
    return through;
  }, slug);

  assert.deepEqual(outcomes, ["form"]);
  assert.deepEqual(await server.sql("SELECT slug FROM published_sites WHERE owner_id = $1", victim.id), []);
  assert.deepEqual(await server.sql("SELECT slug FROM form_submissions"), [{ slug }]);
});

test("the password page leads into a sandboxed code page, however the address is spelt", async () => {
  const site = await newSite(author, {
    code: true,
    html: "<h2></h2><script>document.querySelector('h2').append(origin)</script>",
  });
  await author.call("Website.setPassword", { ...site, password: "sésame" });
  const page = await openPage(browser);
  // The second time, the visitor holds a cookie that this spelling does not get.
  for (let visit = 0; visit < 2; visit++) {
    await page.goto(`${server.url}/site/${site.slug.toUpperCase()}`);
    await page.getByLabel("Password").fill("sésame");
    await page.keyboard.press("Enter");
    assert.equal(await page.textContent("h2"), "null");
    assert.equal(page.url(), `${server.url}/site/${site.slug}`);
  }
  assert.deepEqual(
    page.problems.filter((problem) => !problem.includes("401")),
    [],
  );
});
