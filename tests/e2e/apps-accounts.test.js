import assert from "node:assert/strict";
import { createDecipheriv, createHash } from "node:crypto";
import { test } from "node:test";
import { appsFolder, exampleApp, listed, personWithApp } from "./support/apps.js";
import { enterNamespace, httpsStandIn } from "./support/namespace.js";
import { startServer } from "./support/server.js";
import { eventually, sleep } from "./support/wait.js";

await enterNamespace();

/** What the provider answers next: [status, body], or a promise of that. */
let grant;
const provider = await httpsStandIn(["id.example.com", "graph.instagram.com"], async (request, response) => {
  const [status, body] = await grant(request);
  response.writeHead(status).end(JSON.stringify(body));
});
const api = await httpsStandIn(["api.example.com"], (request, response) => response.end(request.headers.authorization));

const variants = { plain: {}, basic: { clientAuth: "basic", tokenFormat: "json" }, photos: { style: "instagram" } };
const oauth = { authorizeUrl: `${provider.url}/in?kept=1&state=x`, tokenUrl: `${provider.url}/token` };
const apps = Object.entries(variants).map(([id, variant]) =>
  exampleApp({
    id,
    secrets: ["OAUTH_CLIENT_ID", "OAUTH_CLIENT_SECRET"],
    network: [{ host: "api.example.com", headers: { Authorization: "Bearer {{account:token}}" } }],
    oauth: { ...oauth, scopes: ["read", "write"], params: { prompt: "consent" }, ...variant },
  }),
);
const credentials = Object.keys(variants).flatMap((id) => [
  [`APP_SECRET_${id.toUpperCase()}_OAUTH_CLIENT_ID`, "client"],
  [`APP_SECRET_${id.toUpperCase()}_OAUTH_CLIENT_SECRET`, "hush"],
]);
const APP_KEYS_SECRET = "k".repeat(32);
const server = await startServer({
  APPS_DIR: appsFolder(...apps),
  APP_KEYS_SECRET,
  ...Object.fromEntries(credentials),
});

const appId = "plain";
const sha256 = (text) => createHash("sha256").update(text).digest();
const formOf = (request) => Object.fromEntries(new URLSearchParams(`${request.body}`));
const titleOf = (page) => [page.status, page.text.match(/<h1>(.*)<\/h1>/)[1]];
const fetchAs = (person, options) => person.call("Apps.fetch", { appId, url: api.url }, options);

/** The paths of a new connection: where it starts, and where the provider sends the person back to. */
async function begin(person, id = appId) {
  const { search } = new URL((await person.call("Apps.accountConnect", { appId: id })).url);
  return { start: `/api/apps/connect${search}`, done: `/api/apps/connect/done${search}&code=the-code` };
}

async function connected(tokens, id = appId) {
  const person = await personWithApp(server, id);
  if (tokens) grant = () => [200, tokens];
  assert.equal((await person.get((await begin(person, id)).done)).status, 200);
  return person;
}
const aboutToExpire = { access_token: "old", refresh_token: "renew", expires_in: 30 };

async function storedTokens(person, id = appId) {
  const [row] = await server.sql("SELECT ciphertext FROM app_accounts WHERE user_id = $1", person.id);
  if (!row) return null;
  const cipher = createDecipheriv("aes-256-gcm", sha256(APP_KEYS_SECRET), row.ciphertext.subarray(0, 12));
  cipher.setAAD(Buffer.from(`account/${person.id}/${id}`)).setAuthTag(row.ciphertext.subarray(-16));
  return JSON.parse(Buffer.concat([cipher.update(row.ciphertext.subarray(12, -16)), cipher.final()]));
}

/** Makes the provider hold its next answer back. Gives a promise of the function that sends it. */
const heldGrant = () => new Promise((asked) => (grant = () => new Promise(asked)));

test("a person connects with PKCE, and the app uses the token without seeing it", async () => {
  const ada = await personWithApp(server, appId);
  assert.equal((await fetchAs(ada)).code, "NOT_CONNECTED");
  const { start, done } = await begin(ada);
  const { state, code_challenge, ...asked } = Object.fromEntries(
    new URL((await ada.get(start)).headers.location).searchParams,
  );
  const shared = { client_id: "client", redirect_uri: `${server.url}/api/apps/connect/done` };
  assert.ok(start.endsWith(state));
  assert.deepEqual(asked, {
    ...{ ...shared, kept: "1", prompt: "consent", scope: "read write" },
    ...{ response_type: "code", code_challenge_method: "S256" },
  });

  grant = () => [200, { access_token: "t0ken", expires_in: "soon" }];
  assert.deepEqual(titleOf(await ada.get(done)), [200, "Your account is connected"]);
  const { code_verifier, ...form } = formOf(provider.requests.at(-1));
  assert.equal(sha256(code_verifier).toString("base64url"), code_challenge);
  assert.deepEqual(form, { ...shared, client_secret: "hush", grant_type: "authorization_code", code: "the-code" });
  assert.deepEqual(await storedTokens(ada), { access: "t0ken" });

  assert.equal((await fetchAs(ada)).text, "Bearer [hidden]");
  assert.equal(api.requests.at(-1).headers.authorization, "Bearer t0ken");
  const entry = await listed(ada, appId);
  assert.deepEqual([entry.account, entry.connected], ["id.example.com", true]);
  await ada.call("Apps.uninstall", { appId });
  assert.equal(await storedTokens(ada), null);
});

test("a state works once, for fifteen minutes, for the person who asked", async () => {
  const [ada, mallory] = [await personWithApp(server, appId), await personWithApp(server, appId)];
  const expired = [400, "This link has expired"];
  const { start, done } = await begin(ada);
  for (const path of [start, done]) {
    assert.deepEqual(titleOf(await mallory.get(path)), [403, "This link is for another account"]);
    assert.equal((await server.visitor().get(path)).headers.location, `/login?next=${encodeURIComponent(path)}`);
  }
  grant = () => [200, { access_token: "t0ken" }];
  const pages = await Promise.all(Array.from({ length: 10 }, () => ada.get(done)));
  assert.deepEqual(pages.map((page) => page.status).sort(), [200, ...Array(9).fill(400)]);

  const declined = (await begin(ada)).done;
  assert.deepEqual(titleOf(await ada.get(declined.replace(/&code.*/, ""))), [200, "Your account wasn't connected"]);
  assert.deepEqual(titleOf(await ada.get(declined)), expired);

  grant = () => [401, {}];
  assert.equal((await ada.get((await begin(ada)).done)).status, 502);
  const late = await begin(ada);
  await server.sql("UPDATE app_connect_states SET expires_at = expires_at - interval '15 minutes'");
  assert.deepEqual(titleOf(await ada.get(late.start)), expired);
});

test("twenty fetches at once cause one refresh", async () => {
  const ada = await connected(aboutToExpire);
  const [grants, fetches] = [provider.requests.length, api.requests.length];
  grant = () => sleep(200, [200, { access_token: "new", expires_in: 3600 }]);
  await Promise.all(Array.from({ length: 20 }, () => fetchAs(ada)));
  assert.deepEqual(
    provider.requests.slice(grants).map((request) => formOf(request).refresh_token),
    ["renew"],
  );
  assert.deepEqual(
    api.requests.slice(fetches).map((request) => request.headers.authorization),
    Array(20).fill("Bearer new"),
  );
  assert.equal((await storedTokens(ada)).refresh, "renew");
});

test("what the person does during a refresh sticks", async () => {
  const ada = await connected(aboutToExpire);
  let [fetching, answer] = [fetchAs(ada), await heldGrant()];
  await ada.call("Apps.accountDisconnect", { appId });
  answer([200, { access_token: "revived" }]);
  assert.equal((await fetching).code, "NOT_CONNECTED");
  assert.equal(await storedTokens(ada), null);

  const bob = await connected(aboutToExpire);
  [fetching, answer] = [fetchAs(bob), await heldGrant()];
  grant = () => [200, { access_token: "anew" }];
  await bob.get((await begin(bob)).done);
  answer([400, {}]);
  assert.equal((await fetching).status, 200);
  assert.deepEqual(await storedTokens(bob), { access: "anew" });
});

test("a rotated token is kept when the tab closes during the refresh", async () => {
  const ada = await connected(aboutToExpire);
  const tab = new AbortController();
  const [fetching, answer] = [fetchAs(ada, { signal: tab.signal }), await heldGrant()];
  tab.abort();
  await assert.rejects(fetching);
  await sleep(200);
  answer([200, { access_token: "new", refresh_token: "rotated" }]);
  await eventually(async () => (await storedTokens(ada)).refresh === "rotated");
});

test("only the provider's refusal costs the account", async () => {
  const ada = await connected(aboutToExpire);
  for (const status of [408, 429, 500, 302]) {
    grant = () => [status, {}];
    assert.equal((await ada.call("Apps.accountStatus", { appId })).code, "PROVIDER_ERROR", `${status}`);
  }
  grant = () => [400, {}];
  assert.deepEqual(await ada.call("Apps.accountStatus", { appId }), { type: "RESULT", connected: false });
  assert.equal(await storedTokens(ada), null);
  assert.doesNotMatch(server.log, /hush|renew|t0ken|the-code/);
});

test("credentials go as Basic and the body as JSON when the manifest says so", async () => {
  await connected({ access_token: "t0ken" }, "basic");
  const { headers, body } = provider.requests.at(-1);
  assert.deepEqual(
    [headers.authorization, headers["content-type"]],
    [`Basic ${btoa("client:hush")}`, "application/json"],
  );
  assert.deepEqual(Object.keys(JSON.parse(body)), ["code", "code_verifier", "grant_type", "redirect_uri"]);
});

test("Instagram's short-lived token is traded for one that renews itself at half its life", async () => {
  const answers = [
    { data: [{ access_token: "short" }] },
    { access_token: "long", expires_in: 100 },
    { access_token: "longer", expires_in: 7200 },
  ];
  grant = () => [200, answers.shift()];
  const ada = await connected(null, "photos");
  assert.equal((await ada.call("Apps.accountStatus", { appId: "photos" })).connected, true);
  assert.deepEqual(
    provider.requests.slice(-2).map((request) => request.headers.host + request.url),
    [
      "graph.instagram.com/access_token?access_token=short&client_secret=hush&grant_type=ig_exchange_token",
      "graph.instagram.com/refresh_access_token?access_token=long&grant_type=ig_refresh_token",
    ],
  );
  const { expires, ...tokens } = await storedTokens(ada, "photos");
  assert.deepEqual(tokens, { access: "longer", refresh: "longer" });
  assert.ok(Math.abs(Date.parse(expires) - Date.now() - 3600_000) < 60_000);
});
