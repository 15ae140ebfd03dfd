import assert from "node:assert/strict";
import { X509Certificate } from "node:crypto";
import http from "node:http";
import { test } from "node:test";
import { launchBrowser, openPage } from "./support/browser.js";
import { selfSigned } from "./support/certificates.js";
import { enterNamespace, httpsStandIn } from "./support/namespace.js";
import { standIn } from "./support/net.js";
import { Program } from "./support/program.js";
import { asForm, postToConsumer, SamlProvider } from "./support/saml.js";
import { newStorage, startServer } from "./support/server.js";
import { eventually } from "./support/wait.js";

await enterNamespace();
const storage = await newStorage();
const idp = new SamlProvider();
const oidcClient = { OIDC_CLIENT_ID: "orvane", OIDC_CLIENT_SECRET: "secret" };
const withSaml = { SAML_IDP_METADATA_XML: idp.metadata() };
const allOff = { ok: true, google: false, oidc: false, saml: false, oidcLabel: "", samlLabel: "" };

const start = (env) => startServer({ ...storage, ...env });
const providers = async (server) => (await server.visitor().get("/api/auth/providers")).json;

const peer = await standIn((request, response) => {
  const endpoints = { authorization_endpoint: peer.url, token_endpoint: peer.url, jwks_uri: peer.url };
  if (request.url.endsWith("openid-configuration"))
    return response.end(JSON.stringify({ issuer: peer.url, ...endpoints }));
  if (request.url === "/large") return response.end(idp.metadata().replace("><", `>${" ".repeat(2 ** 21)}<`));
  response.writeHead(503).end();
});

test("without their settings all three are off", async () => {
  const server = await start({ GOOGLE_CLIENT_ID: "only half", ...oidcClient });
  await server.logged(/google sign-in disabled/);
  assert.deepEqual(await providers(server), allOff);
  const visitor = server.visitor();
  for (const path of ["google/start", "google/callback", "oidc/start", "oidc/callback", "saml/start"]) {
    const { status, headers } = await visitor.get(`/api/auth/${path}`);
    assert.deepEqual([status, headers.location], [303, `/login?error=${path.split("/")[0]}_unavailable`]);
  }
  assert.equal((await postToConsumer(visitor, {})).headers.location, "/login?error=saml_unavailable");
  assert.equal((await visitor.get("/api/auth/saml/metadata")).status, 404);
});

test("an unreachable Google stops start-up", async () => {
  const program = new Program("server", { ...storage, GOOGLE_CLIENT_ID: "orvane", GOOGLE_CLIENT_SECRET: "secret" });
  assert.equal(await program.ended(), 1);
  assert.match(program.log, /msg="server stopped" err="google discovery: /);
});

test("a silent OpenID Connect provider does not hold SAML up, and turns only itself off", async () => {
  const metadata = await standIn((_, response) => response.end(idp.metadata()));
  const silent = await standIn(async (request) => {
    await eventually(() => metadata.requests.length > 0);
    request.socket.destroy();
  });
  const server = await start({ ...oidcClient, OIDC_ISSUER: silent.url, SAML_IDP_METADATA_URL: metadata.url });
  await server.logged(/level=ERROR msg="oidc sso disabled" err="OIDC_ISSUER: oidc discovery: /);
  assert.deepEqual(await providers(server), { ...allOff, saml: true, samlLabel: "Continue with SAML" });
});

test("an issuer that calls itself otherwise is not used", async () => {
  const server = await start({ ...oidcClient, OIDC_ISSUER: `${peer.url}/other` });
  await server.logged(/msg="oidc sso disabled" err="OIDC_ISSUER: oidc discovery: the provider gives its issuer as/);
  assert.deepEqual(await providers(server), allOff);
});

test("a failed SAML set-up turns only SAML off, and says why", async () => {
  const [rsa, ec] = [selfSigned("orvane"), selfSigned("orvane", "ec")];
  for (const [reason, env] of [
    ["SAML_IDP_METADATA_URL: fetch IdP metadata: ", { SAML_IDP_METADATA_URL: "https://nowhere.example.org/" }],
    ["SAML_IDP_METADATA_URL: IdP metadata HTTP 503", { SAML_IDP_METADATA_URL: peer.url }],
    ["SAML_IDP_METADATA_URL: parse IdP metadata: ", { SAML_IDP_METADATA_URL: `${peer.url}/large` }],
    ["SAML_IDP_METADATA_XML: ", { SAML_IDP_METADATA_XML: "<html/>", SAML_IDP_METADATA_URL: peer.url }],
    ["SAML_SP_CERT / SAML_SP_KEY: ", { ...withSaml, SAML_SP_CERT: rsa.cert, SAML_SP_KEY: idp.keyPair.key }],
    ["SAML_SP_KEY must be an RSA key", { ...withSaml, SAML_SP_CERT: ec.cert, SAML_SP_KEY: ec.key }],
  ]) {
    const server = await start({ ...oidcClient, OIDC_ISSUER: peer.url, ...env });
    await server.logged(new RegExp(`level=ERROR msg="saml sso disabled" err="${reason}`));
    assert.deepEqual(await providers(server), { ...allOff, oidc: true, oidcLabel: "Continue with SSO" });
    assert.equal(await server.stop(), 0);
  }
});

test("the metadata shows the configured certificate, or a new one unless the pair is whole", async () => {
  async function certificateWith(env) {
    const { headers, text } = await (await start({ ...withSaml, ...env })).visitor().get("/api/auth/saml/metadata");
    assert.equal(headers["content-type"], "application/samlmetadata+xml");
    return new X509Certificate(Buffer.from(text.match(/<X509Certificate>(.*?)</)[1], "base64"));
  }
  const { key, cert } = selfSigned("orvane");
  assert.equal((await certificateWith({ SAML_SP_CERT: cert, SAML_SP_KEY: key })).toString(), cert);
  const made = await certificateWith({ SAML_SP_CERT: cert });
  assert.deepEqual([made.subject, made.serialNumber, made.verify(made.publicKey)], ["CN=Orvane SAML SP", "01", true]);
  assert.equal((new Date(made.validTo) - new Date(made.validFrom)) / 3_600_000, 3650 * 24 + 1);
});

test("a provider without the redirect binding cannot be asked", async () => {
  const server = await start({ SAML_IDP_METADATA_XML: idp.metadata().replaceAll("HTTP-Redirect", "HTTP-POST") });
  assert.equal((await server.visitor().get("/api/auth/saml/start")).headers.location, "/login?error=saml_failed");
  await server.logged(/level=WARN msg="saml start"/);
});

test("a browser brings its SAML attempt back from another site", async () => {
  const site = await httpsStandIn(["orvane.example.com"], ({ url, method, headers, body }, response) => {
    const relay = (reply) => reply.pipe(response.writeHead(reply.statusCode, reply.headers));
    http.request(server.url + url, { method, headers }, relay).end(body);
  });
  await httpsStandIn(["idp.example.org"], async (request, response) => {
    if (!request.url.startsWith("/sso")) return response.end();
    const { id, assertionConsumerServiceUrl } = await idp.readRequest(`https://idp.example.org${request.url}`);
    const { SAMLResponse } = asForm(idp.sign(idp.response({ nameId: "ada@example.com" }, id)));
    response.setHeader("content-type", "text/html").end(`<form method="post" action="${assertionConsumerServiceUrl}">
      <textarea name="SAMLResponse">${SAMLResponse}</textarea><button>Continue</button></form>`);
  });
  const server = await start({ ...withSaml, PUBLIC_URL: site.url });
  await idp.meet(server);

  const page = await openPage(await launchBrowser(["--no-proxy-server"]), { ignoreHTTPSErrors: true });
  await page.goto(`${site.url}/api/auth/saml/start?next=/api/auth/me`);
  await page.click("button");
  await page.waitForURL(`${site.url}/**`);
  assert.match(await page.textContent("body"), /"email":"ada@example.com"/);
});
