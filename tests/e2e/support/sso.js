// One server with all three outside providers. Needs `enterNamespace()`.
import assert from "node:assert/strict";
import { whoIs } from "./accounts.js";
import { openIdProvider } from "./openid.js";
import { asForm, postToConsumer, SamlProvider } from "./saml.js";
import { startServer, unique } from "./server.js";

export const publicUrl = "https://orvane.example.com";

/** The claims of somebody new. */
export function newPerson(claims) {
  return { sub: unique(), email: `${unique()}@example.com`, email_verified: true, name: "Ada Lovelace", ...claims };
}

/** { server, google, oidc, saml, signIn }. */
export async function startWithProviders() {
  const secret = "s3cret with:odd+signs%";
  const client = (name, method) => ({
    client_id: `orvane-${name}`,
    client_secret: secret,
    redirect_uris: [`${publicUrl}/api/auth/${name}/callback`],
    token_endpoint_auth_method: method,
  });
  const peers = {
    google: await openIdProvider("accounts.google.com", client("google", "client_secret_basic")),
    oidc: await openIdProvider("login.example.org", client("oidc", "client_secret_post")),
    saml: new SamlProvider(),
  };
  const server = await startServer({
    PUBLIC_URL: publicUrl,
    GOOGLE_CLIENT_ID: "orvane-google",
    GOOGLE_CLIENT_SECRET: secret,
    OIDC_ISSUER: peers.oidc.issuer,
    OIDC_CLIENT_ID: "orvane-oidc",
    OIDC_CLIENT_SECRET: secret,
    SAML_IDP_METADATA_XML: peers.saml.metadata(),
    SAML_BUTTON_LABEL: "Acme sign-in",
  });
  await peers.saml.meet(server);

  async function answerSaml(browser, address, { sub, email, name }) {
    const { id } = await peers.saml.readRequest(address);
    const xml = peers.saml.response({ nameId: sub, attributes: { email, name } }, id);
    return postToConsumer(browser, asForm(peers.saml.sign(xml)));
  }

  /**
   * A whole sign-in in a new browser: { location, user, start, browser }. `meddle(callback, browser)` may change the
   * address of an OpenID Connect callback, or the cookies, before it is visited.
   */
  async function signIn(provider, person, { next = "", meddle } = {}) {
    const browser = server.visitor();
    const start = await browser.get(`/api/auth/${provider}/start?${new URLSearchParams({ next })}`);
    let reply;
    if (provider === "saml") {
      reply = await answerSaml(browser, start.headers.location, person);
    } else {
      const callback = await peers[provider].authorize(start.headers.location, person);
      await meddle?.(callback, browser);
      reply = await browser.get(callback.pathname + callback.search);
    }
    const user = await whoIs(browser);
    assert.deepEqual([start.status, reply.status], [303, 303]);
    assert.deepEqual([...browser.cookies.keys()], user ? ["quenti_session"] : []);
    return { location: reply.headers.location, user, start, browser };
  }
  return { server, ...peers, signIn };
}
