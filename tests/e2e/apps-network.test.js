import assert from "node:assert/strict";
import { test } from "node:test";
import { appsFolder, exampleApp, personWithApp } from "./support/apps.js";
import { enterNamespace, httpsStandIn, issueCertificate } from "./support/namespace.js";
import { startServer } from "./support/server.js";

await enterNamespace();

function answer(request, response) {
  const query = new URL(request.url, "https://any").searchParams;
  if (query.has("to")) return response.writeHead(307, { location: query.get("to") }).end();
  if (query.has("hops")) {
    const left = query.get("hops") - 1;
    return response.writeHead(302, { location: left ? `?hops=${left}` : "/" }).end();
  }
  response.writeHead(Number(query.get("status") ?? 200), {
    "content-type": query.get("type") ?? "Application/JSON; a=b",
  });
  const { url, headers } = request;
  response.end(query.has("size") ? Buffer.alloc(Number(query.get("size")), "a") : JSON.stringify({ url, headers }));
}
const api = await httpsStandIn(["api.example.com"], answer);
const cdn = await httpsStandIn(["cdn.example.com", "limited.example.com", "undeclared.example.com"], answer);
const inside = await httpsStandIn(["inside.example.com"], answer, { address: "127.0.0.1" });
const impostor = await httpsStandIn(["impostor.example.com"], answer, { certificate: issueCertificate(["a.example"]) });

const appId = "quote-card";
const key = "s3cret key/+1";
const withKey = { headers: { "x-api-key": "Key {{secret:API_KEY}}" }, query: { key: "{{secret:API_KEY}}" } };
const manifest = {
  permissions: ["design:sendVideo"],
  secrets: ["API_KEY", "UNSET"],
  network: [
    ...["api", "inside", "impostor"].map((name) => ({ host: `${name}.example.com`, ...withKey })),
    { host: "cdn.example.com" },
    { host: "limited.example.com", perHour: 3, cacheSeconds: 600 },
    { host: "unset.example.com", query: { key: "{{secret:UNSET}}" } },
  ],
};
const server = await startServer({
  APPS_DIR: appsFolder(exampleApp(manifest), exampleApp({ ...manifest, id: "twin", permissions: [] })),
  APP_SECRET_QUOTE_CARD_API_KEY: key,
});
const ada = await personWithApp(server, appId);
await ada.call("Apps.install", { appId: "twin" });
const fetchAs = (url, more) => ada.call("Apps.fetch", { appId, url, ...more });

test("secrets are added on the way out and hidden on the way back", async () => {
  const headers = { accept: "text/x", Authorization: "mine", Cookie: "a=b", "Content-Type": "text/y" };
  const result = await fetchAs(`${api.url}/a?z=1&key=mine&status=404`, { method: "post", headers, body: "hello" });
  const sent = api.requests.at(-1);
  assert.deepEqual(
    [sent.method, sent.url, `${sent.body}`],
    ["POST", "/a?key=s3cret+key%2F%2B1&status=404&z=1", "hello"],
  );
  const { "accept-encoding": encoding, "content-length": length, ...rest } = sent.headers;
  assert.deepEqual(rest, {
    ...{ host: "api.example.com", accept: "text/x", "content-type": "text/y" },
    ...{ "x-api-key": `Key ${key}`, "user-agent": "PictaloomApps/1" },
  });

  assert.deepEqual([result.status, result.contentType], [404, "application/json"]);
  const echo = JSON.parse(result.text);
  assert.deepEqual([echo.url, echo.headers["x-api-key"]], ["/a?key=[hidden]&status=404&z=1", "Key [hidden]"]);
});

test("a redirect is admitted anew, and carries neither secret nor body", async () => {
  const to = `${cdn.url}/b?key=${encodeURIComponent(key)}&page=2`;
  await fetchAs(`${api.url}/?${new URLSearchParams({ to })}`, { method: "POST", body: "hello" });
  const { method, url, body, headers } = cdn.requests.at(-1);
  assert.deepEqual([method, url, body.length, headers["x-api-key"]], ["GET", "/b?page=2", 0, undefined]);
  assert.equal((await fetchAs(`${api.url}/?hops=3`)).status, 200);
  assert.equal((await fetchAs(`${api.url}/?hops=4`)).code, "HOST_NOT_ALLOWED");
});

test("whatever the manifest does not allow is refused before it is sent", async () => {
  const before = cdn.requests.length;
  for (const [code, url, more] of [
    ["HOST_NOT_ALLOWED", "https://undeclared.example.com/"],
    ["HOST_NOT_ALLOWED", "https://cdn.example.com@undeclared.example.com/"],
    ["HOST_NOT_ALLOWED", "https://user@cdn.example.com/"],
    ["HOST_NOT_ALLOWED", "https://cdn.example.com:443/"],
    ["HOST_NOT_ALLOWED", "http://cdn.example.com/"],
    ["HOST_NOT_ALLOWED", `${api.url}/?to=https://undeclared.example.com/`],
    ["HOST_NOT_ALLOWED", `${api.url}/?to=http://cdn.example.com/`],
    ["HOST_NOT_ALLOWED", cdn.url, { method: "DELETE" }],
    ...["a\r\nX-Injected: 1", "a\nb", "a\0b"].map((accept) => ["HOST_NOT_ALLOWED", cdn.url, { headers: { accept } }]),
    ["NOT_CONFIGURED", "https://unset.example.com/"],
    ["NOT_CONFIGURED", api.url, { appId: "twin" }],
    ["NOT_INSTALLED", cdn.url, { appId: "unknown" }],
    ["PROVIDER_ERROR", inside.url],
    ["PROVIDER_ERROR", `${api.url}/?to=${inside.url}`],
    ["PROVIDER_ERROR", impostor.url],
  ]) {
    assert.equal((await fetchAs(url, more)).code, code, url);
  }
  await ada.refusal("Apps.fetch", { appId, url: cdn.url, method: "POST", body: "a".repeat(65537) });
  assert.deepEqual([cdn.requests.length, inside.requests.length, impostor.requests.length], [before, 0, 0]);
  await server.logged(/msg="app fetch".*is not public[^]*msg="app fetch".*impostor/);
  assert.doesNotMatch(server.log, /s3cret/);
});

test("only text and pictures of up to 12 MiB come back", async () => {
  const picture = await fetchAs(`${cdn.url}/?type=image/png&size=2`);
  assert.deepEqual([picture.dataUrl, picture.text], ["data:image/png;base64,YWE=", ""]);
  assert.equal((await fetchAs(`${cdn.url}/?type=text/csv&size=${12 << 20}`)).text.length, 12 << 20);
  for (const query of ["type=image/svg%2Bxml", "type=application/pdf", `size=${(12 << 20) + 1}`]) {
    assert.equal((await fetchAs(`${cdn.url}/?${query}`)).code, "BLOCKED", query);
  }
});

test("cached answers spare the host's hourly figure, and each app has its own of both", async () => {
  const before = cdn.requests.length;
  const outcomes = [];
  for (const path of ["/", "/", "/?status=500", "/?status=500", "/other", "/"]) {
    const { status, code } = await fetchAs(`https://limited.example.com${path}`);
    outcomes.push(status ?? code);
  }
  assert.deepEqual(outcomes, [200, 200, 500, 500, "BUSY", 200]);
  assert.equal((await fetchAs("https://limited.example.com/", { appId: "twin" })).status, 200);
  assert.equal(cdn.requests.length - before, 4);
});

test("a person's app makes 600 requests an hour, refused ones included", async () => {
  const grace = await personWithApp(server, appId);
  await grace.call("Apps.install", { appId: "twin" });
  const astray = async (person, id) => (await person.call("Apps.fetch", { appId: id, url: "https://a.example" })).code;
  for (let made = 0; made < 600; ++made) assert.equal(await astray(grace, appId), "HOST_NOT_ALLOWED");
  assert.deepEqual(
    [await astray(grace, appId), await astray(grace, "twin"), await astray(ada, appId)],
    ["RATE_LIMITED", "HOST_NOT_ALLOWED", "HOST_NOT_ALLOWED"],
  );
});

test("a video goes out as multipart/related, within the allowance of shares", async () => {
  const video = { appId, url: api.url, metadata: { title: "Mine" }, contentType: "video/webm", data: btoa("frames") };
  assert.equal((await ada.call("Apps.sendVideo", video)).status, 200);
  const { headers, body } = api.requests.at(-1);
  const [, boundary] = headers["content-type"].match(/^multipart\/related; boundary=([0-9a-f]{32})$/);
  assert.equal(
    `${body}`.replaceAll(boundary, "B"),
    '--B\r\nContent-Type: application/json; charset=UTF-8\r\n\r\n{"title":"Mine"}\r\n' +
      "--B\r\nContent-Type: video/webm\r\n\r\nframes\r\n--B--\r\n",
  );

  for (const [change, message] of [
    [{ contentType: "video/quicktime" }, "A video must be an MP4 or WebM."],
    [{ metadata: null }, "That request is too large."],
    [{ data: "" }, "That video can't be read."],
  ]) {
    assert.equal((await ada.refusal("Apps.sendVideo", { ...video, ...change })).message, message);
  }
  const tooLong = { ...video, data: Buffer.alloc((45 << 20) + 1).toString("base64") };
  assert.equal((await ada.call("Apps.sendVideo", tooLong)).code, "TOO_LARGE");
  assert.equal((await ada.call("Apps.sendVideo", { ...video, appId: "twin" })).code, "NOT_ALLOWED");
  const astray = async () => (await ada.call("Apps.sendVideo", { ...video, url: "https://a.example" })).code;
  for (let sent = 1; sent < 120; ++sent) assert.equal(await astray(), "HOST_NOT_ALLOWED");
  assert.equal(await astray(), "RATE_LIMITED");
});
