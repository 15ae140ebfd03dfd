import assert from "node:assert/strict";
import { test } from "node:test";
import { appsFolder, exampleApp } from "./support/apps.js";
import { temporaryFolder } from "./support/cleanup.js";
import { atPortal, develop, developerHost, portalSettings } from "./support/portal.js";
import { startServer } from "./support/server.js";

const WEB_DIR = temporaryFolder({ "developers.html": "Portal at __SITE_URL__", "login.html": "", "assets/a.js": "" });
const server = await startServer({
  ...portalSettings,
  WEB_DIR,
  APPS_DIR: appsFolder(exampleApp()),
  MARKETPLACE_PUBLISH: "true",
});
const ada = await server.person();

test("each host serves only its own paths and methods", async () => {
  for (const [request, main, portal] of [
    ["GET /docs/manifest", 404, 200],
    ["HEAD /docs", 404, 404],
    ["GET /developers.html", 404, 404],
    ["GET /login", 200, 303],
    ["GET /signin", 404, 303],
    ["GET /assets/a.js", 200, 200],
    ["GET /api/auth/me", 200, 200],
    ["GET /api/auth/developer-start", 303, 404],
    ["GET /api/marketplace/v1/index.json", 200, 404],
    ["GET /app-frames/quote-card/1.0.0/index.html", 200, 404],
    ["GET /assets/%2e%2e/app-frames/quote-card/1.0.0/index.html", 404, 404],
    ["POST /api/auth/desktop-code", 200, 404],
    ["POST /api/developer/apps/mine/upload", 404, 403],
    ["POST /api/%64eveloper/apps/mine/upload", 404, 403],
  ]) {
    const statusAt = async (client) => (await client.request(...request.split(" "))).status;
    assert.deepEqual([await statusAt(ada), await statusAt(atPortal(ada))], [main, portal], request);
  }
  const page = await ada.get("/", { headers: { host: developerHost.toUpperCase() } });
  assert.equal(page.text, `Portal at http://${developerHost}`);

  assert.equal((await ada.refusal("Developer.status")).code, "UNKNOWN_METHOD");
  assert.equal((await atPortal(ada).refusal("Apps.list")).code, "UNKNOWN_METHOD");
  const from = (origin) => atPortal(ada).rpc("Developer.status", {}, { headers: { origin } });
  assert.ok((await from(`http://${developerHost}`)).ok);
  assert.equal((await from("http://elsewhere.test")).error.code, "CSRF");
});

test("without a developer host there is no portal", async () => {
  const person = await (await startServer()).person();
  assert.equal((await person.get("/api/auth/developer-start")).status, 404);
  assert.equal((await atPortal(person).refusal("Developer.status")).code, "UNKNOWN_METHOD");
});

/** A signed-out browser on the developer host, and the address that the main host sends it back to for Ada. */
async function handOff() {
  const browser = atPortal(server.visitor());
  const start = (await browser.get("/signin")).headers.location.replace(server.url, "");
  assert.equal((await server.visitor().get(start)).headers.location, `/login?next=${encodeURIComponent(start)}`);
  return { browser, done: (await ada.get(start)).headers.location.replace(`http://${developerHost}`, "") };
}

async function signsIn(browser, done) {
  const { status, headers } = await browser.get(done);
  assert.deepEqual([status, headers.location], [303, "/"]);
  return browser.cookies.has("quenti_session");
}

test("the hand-off signs in only the browser that began it", async () => {
  const [{ browser, done }, other] = [await handOff(), await handOff()];
  assert.equal(await signsIn(other.browser, done), false);
  assert.equal(await signsIn(atPortal(server.visitor()), done.replace(/state=.*/, "state=")), false);
  assert.equal(await signsIn(browser, done), true);
  assert.deepEqual([...browser.cookies.keys()], ["quenti_session"]);
  assert.equal((await develop(browser, "status")).email, ada.email);

  await server.sql("UPDATE desktop_codes SET expires_at = now()");
  assert.equal(await signsIn(other.browser, other.done), false);
  await server.logged(/msg="developer sign-in"/);
});

test("a code that is used several times at once makes one session", async () => {
  const { browser, done } = await handOff();
  const outcomes = await Promise.all(Array.from({ length: 8 }, () => signsIn(browser.at(server), done)));
  assert.equal(outcomes.filter(Boolean).length, 1);
});
