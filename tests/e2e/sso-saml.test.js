import assert from "node:assert/strict";
import { test } from "node:test";
import { whoIs } from "./support/accounts.js";
import { selfSigned } from "./support/certificates.js";
import { standIn } from "./support/net.js";
import { asForm, inMinutes, namespaces, postToConsumer, SamlProvider, success } from "./support/saml.js";
import { startServer, unique } from "./support/server.js";

const idp = new SamlProvider();
const [retired, stranger] = [selfSigned("idp.example.org"), selfSigned("idp.example.org")];

let resolveArtifact;
const backChannel = await standIn((request, response) => response.end(resolveArtifact(request.body.toString())));
const resolver = (index, url) =>
  `<ArtifactResolutionService Binding="urn:oasis:names:tc:SAML:2.0:bindings:SOAP" Location="${url}" index="${index}"/>`;
const metadata = idp
  .metadata({ signingCert: [retired.cert, idp.keyPair.cert], encryptCert: stranger.cert })
  .replace("<SingleLogoutService", `${resolver(0, "http://127.0.0.1:1")}${resolver(258, backChannel.url)}$&`);
const server = await startServer({ SAML_IDP_METADATA_XML: metadata, SAML_SP_ENTITY_ID: "urn:orvane:{now}" });
await idp.meet(server);

const refused = "/login?error=saml_failed";
const assertionIn = (xml) => xml.match(/<saml:Assertion.*<\/saml:Assertion>/s)[0];
const signatureIn = (xml) => xml.match(/<ds:Signature.*?<\/ds:Signature>/s)[0];
const signed = (xml) => idp.sign(xml);
const changed = (pattern, replacement) => (xml) => signed(xml.replace(pattern, replacement));
const newPerson = () => ({ nameId: `${unique()}@example.com` });

async function post(browser, form) {
  const { headers } = await postToConsumer(browser, form);
  return { location: headers.location, user: await whoIs(browser) };
}

/** Starts a sign-in in a new browser, and posts what `prepare` makes of the unsigned answer: XML, or a form. */
async function signIn(prepare, person = newPerson()) {
  const browser = server.visitor();
  const request = await idp.readRequest((await browser.get("/api/auth/saml/start?next=/next")).headers.location);
  const answer = await prepare(idp.response(person, request.id), person.nameId);
  return post(browser, typeof answer === "string" ? asForm(answer) : answer);
}

async function assertRefused(rows) {
  for (const [reason, prepare] of rows) {
    server.log = "";
    assert.deepEqual(await signIn(prepare), { location: refused, user: undefined }, `${prepare}`);
    assert.match((await server.logged(/msg="saml sign-in failed" reason=saml_failed err=.*\n/))[0], new RegExp(reason));
    assert.match(server.log, /^time=.*\n$/);
  }
}

test("the request names us, our consumer and the provider", async () => {
  const { headers } = await server.visitor().get("/api/auth/saml/start");
  assert.ok(headers.location.startsWith(`${idp.signOnUrl}&`));
  assert.match(
    headers["set-cookie"][0],
    /^quenti_saml=.*; Path=\/api\/auth\/saml; Max-Age=600; HttpOnly; SameSite=Lax$/,
  );
  const request = await idp.readRequest(headers.location);
  assert.match(request.id, /^id-[0-9a-f]{40}$/);
  assert.deepEqual(
    [request.issuer, request.destination, request.assertionConsumerServiceUrl],
    ["urn:orvane:{now}", idp.signOnUrl, `${server.url}/api/auth/saml/acs`],
  );
});

test("every sound way of signing and encrypting is accepted", async () => {
  for (const prepare of [
    signed,
    (xml) => idp.sign(xml, "Response"),
    (xml) => idp.sign(signed(xml), "Response"),
    (xml) => idp.sign(xml, "Assertion", retired),
    changed(/NotBefore="[^"]+"/, `NotBefore="${inMinutes(1)}"`),
    (xml) => idp.encrypt(signed(xml)),
    (xml) => idp.encrypt(signed(xml), "2009/xmlenc11#aes128-gcm", "2009/xmlenc11#rsa-oaep"),
    async (xml) => idp.sign(await idp.encrypt(xml), "Response"),
    (xml) => idp.encryptInPlace(signed(xml)),
  ]) {
    const person = newPerson();
    const { location, user } = await signIn(prepare, person);
    assert.deepEqual([location, user?.email], ["/next", person.nameId], `${prepare}\n${server.log}`);
  }
});

test("an answer that the provider did not sign as it stands is refused", () =>
  assertRefused([
    ["unsigned", (xml) => xml],
    ["unsigned", (xml) => idp.encrypt(xml)],
    ["fits no certificate", (xml, email) => signed(xml).replace(email, "victim@example.com")],
    ["fits no certificate", (xml, email) => idp.sign(xml, "Response").replace(email, "victim@example.com")],
    ["fits no certificate", (xml) => idp.sign(xml, "Assertion", stranger)],
    ["fits no certificate", (xml) => signed(xml).replace("rsa-sha256", "hmac-sha256")],
    ["fits no certificate", (xml) => signed(xml).replace("<saml:Subject>", '<saml:Subject xmlns:a="relative">')],
    ["another element", (xml) => signed(xml).replace(/URI="[^"]+"/, 'URI="file:///etc/passwd"')],
    ["RSA-OAEP", async (xml) => (await idp.encrypt(signed(xml))).replace("rsa-oaep-mgf1p", "rsa-1_5")],
    ["cannot decrypt", async (xml) => (await idp.encrypt(signed(xml))).replace("aes256-cbc", "aes256-gcm")],
    ["malformed XML", (xml) => `<!DOCTYPE a [<!ENTITY e SYSTEM "file:///etc/passwd">]>${signed(xml)}`],
    ["too many elements", (xml) => signed(xml).replace("<samlp:Status>", `${"<a/>".repeat(5000)}$&`)],
    ["too many prefixes", (xml) => signed(xml).replace("<ds:Transform ", `$&PrefixList="${"a ".repeat(200)}" `)],
    ["too large", () => ({ SAMLResponse: "A".repeat(513 * 1024) })],
    ["no SAMLResponse", () => ({ RelayState: "x" })],
  ]));

test("a genuine signature lends nothing to a forgery beside or around it", () => {
  /** `arrange` gets the genuine assertion and a forged one, and gives what stands in the former's place. */
  const wrapped = (arrange) => (xml, email) => {
    const genuine = assertionIn(signed(xml));
    const forged = assertionIn(xml).replace(email, "victim@example.com");
    const copy = forged.replace("</saml:Issuer>", `$&${signatureIn(genuine)}`);
    const renamed = (text) => text.replace(' ID="', ' ID="x');
    return xml.replace(assertionIn(xml), arrange({ genuine, forged: renamed(forged), copy, renamed }));
  };
  const aside = (text) => `<samlp:Extensions>${text}</samlp:Extensions>`;
  const inSignature = (outer, inner) => outer.replace("</ds:Signature>", `<ds:Object>${inner}</ds:Object>$&`);
  return assertRefused([
    ["exactly one", wrapped(({ genuine, forged }) => forged + genuine)],
    ["exactly one", wrapped(({ genuine, forged }) => genuine + forged)],
    ["unsigned", wrapped(({ genuine, forged }) => aside(genuine) + forged)],
    ["unsigned", wrapped(({ genuine, forged }) => forged.replace("</saml:Assertion>", `${genuine}$&`))],
    ["duplicate id", wrapped(({ genuine, copy }) => aside(genuine) + copy)],
    ["another element", wrapped(({ genuine, copy, renamed }) => inSignature(renamed(copy), genuine))],
    [
      "another element",
      (xml, email) => {
        const genuine = idp.sign(xml, "Response");
        return inSignature(genuine.replaceAll(' ID="', ' ID="x').replace(email, "victim@example.com"), genuine);
      },
    ],
  ]);
});

test("a signed answer for another time, place or request is refused", () =>
  assertRefused([
    ["expired", changed(/(Data NotOnOrAfter)="[^"]+"/, `$1="${inMinutes(-3)}"`)],
    ["expired", changed(/(NotBefore="[^"]+" NotOnOrAfter)="[^"]+"/, `$1="${inMinutes(-3)}"`)],
    ["not valid yet", changed(/NotBefore="[^"]+"/, `NotBefore="${inMinutes(5)}"`)],
    ["never expires", changed(/NotOnOrAfter="[^"]+"/g, "")],
    ["wrong audience", changed("urn:orvane:", "urn:other:")],
    ["wrong audience", changed(/<saml:AudienceRestriction>.*/, "")],
    ["wrong recipient", changed('Recipient="http', 'Recipient="https')],
    ["wrong destination", changed('Destination="http', 'Destination="https')],
    ["wrong issuer", changed(/(<saml:Assertion.*?)\/entity/s, "$1/other")],
    ["wrong status", changed("status:Success", "status:Requester")],
    ["no bearer", changed("cm:bearer", "cm:holder-of-key")],
    ["wrong InResponseTo", changed(/InResponseTo="id-/g, 'InResponseTo="other-')],
    ["no email or NameID", changed("format:persistent", "format:transient")],
  ]));

test("a comment does not cut a signed name short", async () => {
  const victim = await server.person();
  const person = { nameId: `${victim.email}.evil.example` };
  const { user } = await signIn((xml) => signed(xml).replace(".evil", "<!---->.evil"), person);
  assert.equal(user.email, person.nameId);
});

test("an answer to a request works only in the browser that made it", async () => {
  const { headers } = await server.visitor().get("/api/auth/saml/start");
  const xml = signed(idp.response(newPerson(), (await idp.readRequest(headers.location)).id));
  for (const stolen of [xml, xml.replace(/ InResponseTo="[^"]+"/, "")]) {
    assert.deepEqual(await post(server.visitor(), asForm(stolen)), { location: refused, user: undefined });
  }
});

test("an answer from the provider's portal is accepted, once", async () => {
  const form = asForm(signed(idp.response(newPerson())));
  const outcomes = await Promise.all(Array.from({ length: 8 }, () => post(server.visitor(), form)));
  assert.deepEqual(outcomes.map(({ location }) => location).sort(), ["/", ...Array(7).fill(refused)]);
  assert.equal(outcomes.filter(({ user }) => user).length, 1);
  assert.equal((await signIn(() => signed(idp.response(newPerson())))).location, "/next");
});

test("with transient NameIDs the address names the person", async () => {
  const attributes = { mail: " Grace@example.com ", email: "later@example.com", "urn:oid:2.5.4.3": "Grace Hopper" };
  const friendly = changed('Name="urn:oid:2.5.4.3"', '$& FriendlyName="cn"');
  const visit = () => signIn(friendly, { nameId: unique(), format: "transient", attributes });
  const { user } = await visit();
  assert.deepEqual([user.email, user.name], ["grace@example.com", "Grace Hopper"]);
  assert.deepEqual((await visit()).user, user);
});

test("an artifact is resolved at the service that it names, and the answer judged like any other", async () => {
  const artifact = Buffer.concat([Buffer.from([0, 4, 1, 2]), Buffer.alloc(40, 7)]).toString("base64");
  const byArtifact = (prepare) => (xml) => {
    resolveArtifact = (request) => {
      const [, id, asked] = request.match(/ArtifactResolve .* ID="([^"]+)".*<samlp:Artifact>(.*?)</s);
      assert.equal(asked, artifact);
      return prepare(`<s:Envelope xmlns:s="http://schemas.xmlsoap.org/soap/envelope/"><s:Body>
        <samlp:ArtifactResponse ${namespaces} ID="_${unique()}" InResponseTo="${id}">
          <saml:Issuer>${idp.entityId}</saml:Issuer>${success}${xml}
        </samlp:ArtifactResponse></s:Body></s:Envelope>`);
    };
    return { SAMLart: artifact };
  };
  assert.equal((await signIn(byArtifact(signed))).location, "/next");
  assert.equal((await signIn(byArtifact((xml) => idp.sign(xml, "ArtifactResponse")))).location, "/next");
  await assertRefused([
    ["unsigned", byArtifact((xml) => xml)],
    ["wrong InResponseTo", byArtifact(changed('InResponseTo="id-', 'InResponseTo="other-'))],
    ["does not know", (xml) => byArtifact((envelope) => envelope.replace(xml, ""))(xml)],
  ]);
  assert.equal(backChannel.requests.length, 5);
});
