// A SAML identity provider on samlify, which reads our metadata and requests, and signs and encrypts.
import { createCipheriv, publicEncrypt, randomBytes, randomUUID, X509Certificate } from "node:crypto";
import samlify from "samlify";
import { selfSigned } from "./certificates.js";

// It insists on a schema validator, and ships none.
samlify.setSchemaValidator({ validate: async () => "skipped" });

const urn = "urn:oasis:names:tc:SAML:2.0";
export const namespaces = `xmlns:samlp="${urn}:protocol" xmlns:saml="${urn}:assertion"`;
export const success = `<samlp:Status><samlp:StatusCode Value="${urn}:status:Success"/></samlp:Status>`;

/** The time this many minutes from now. */
export const inMinutes = (minutes) => new Date(Date.now() + minutes * 60_000).toISOString();

function responseXml({ issuer, audience, consumer, requestId, nameId, format = "persistent", attributes = {} }) {
  const answering = requestId ? ` InResponseTo="${requestId}"` : "";
  const head = () => `ID="_${randomUUID()}" Version="2.0" IssueInstant="${inMinutes(0)}"`;
  const attribute = ([name, value]) =>
    `<saml:Attribute Name="${name}"><saml:AttributeValue>${value}</saml:AttributeValue></saml:Attribute>`;
  return `<samlp:Response ${namespaces} ${head()} Destination="${consumer}"${answering}>
    <saml:Issuer>${issuer}</saml:Issuer>
    ${success}
    <saml:Assertion ${head()}>
      <saml:Issuer>${issuer}</saml:Issuer>
      <saml:Subject>
        <saml:NameID Format="${urn}:nameid-format:${format}">${nameId}</saml:NameID>
        <saml:SubjectConfirmation Method="${urn}:cm:bearer">
          <saml:SubjectConfirmationData NotOnOrAfter="${inMinutes(5)}" Recipient="${consumer}"${answering}/>
        </saml:SubjectConfirmation>
      </saml:Subject>
      <saml:Conditions NotBefore="${inMinutes(0)}" NotOnOrAfter="${inMinutes(5)}">
        <saml:AudienceRestriction><saml:Audience>${audience}</saml:Audience></saml:AudienceRestriction>
      </saml:Conditions>
      <saml:AttributeStatement>${Object.entries(attributes).map(attribute).join("")}</saml:AttributeStatement>
    </saml:Assertion>
  </samlp:Response>`;
}

export class SamlProvider {
  entityId = "https://idp.example.org/entity";
  signOnUrl = "https://idp.example.org/sso?tenant=7";
  keyPair = selfSigned("idp.example.org");

  #entity(settings) {
    const service = (path) => [{ Binding: `${urn}:bindings:HTTP-Redirect`, Location: path }];
    return samlify.IdentityProvider({
      entityID: this.entityId,
      signingCert: this.keyPair.cert,
      privateKey: this.keyPair.key,
      singleSignOnService: service(this.signOnUrl),
      singleLogoutService: service("https://idp.example.org/logout"),
      ...settings,
    });
  }

  metadata(settings) {
    return this.#entity(settings).getMetadata();
  }

  /** Registers the server by its metadata. */
  async meet(server) {
    this.peer = samlify.ServiceProvider({ metadata: (await server.visitor().get("/api/auth/saml/metadata")).text });
  }

  /** The authentication request that a sign-on address carries: { id, issuer, xml, … }. */
  async readRequest(address) {
    const query = Object.fromEntries(new URL(address).searchParams);
    const { extract, samlContent } = await this.#entity().parseLoginRequest(this.peer, "redirect", { query });
    return { ...extract.request, issuer: extract.issuer, xml: samlContent };
  }

  /** An unsigned Response about `person`: { nameId, format, attributes }. */
  response(person, requestId) {
    const { entityMeta } = this.peer;
    const [audience, consumer] = [entityMeta.getEntityID(), entityMeta.getAssertionConsumerService("post")];
    return responseXml({ issuer: this.entityId, audience, consumer, requestId, ...person });
  }

  /** Signs the element of that name. */
  sign(xml, element = "Assertion", { key, cert } = this.keyPair) {
    const path = `//*[local-name(.)='${element}']`;
    return samlify.SamlLib.constructSAMLSignature({
      rawSamlMessage: xml,
      referenceTagXPath: path,
      privateKey: key,
      signingCert: cert.replace(/-----.+-----|\s/g, ""),
      signatureAlgorithm: "http://www.w3.org/2001/04/xmldsig-more#rsa-sha256",
      signatureConfig: { prefix: "ds", location: { reference: `${path}/*[local-name(.)='Issuer']`, action: "after" } },
      isBase64Output: false,
    });
  }

  /** Encrypts the assertion for the certificate in the server's metadata. */
  async encrypt(xml, cipher = "2001/04/xmlenc#aes256-cbc", wrapping = "2001/04/xmlenc#rsa-oaep-mgf1p") {
    const entity = this.#entity({
      isAssertionEncrypted: true,
      dataEncryptionAlgorithm: `http://www.w3.org/${cipher}`,
      keyEncryptionAlgorithm: `http://www.w3.org/${wrapping}`,
    });
    return Buffer.from(await samlify.SamlLib.encryptAssertion(entity, this.peer, xml), "base64").toString();
  }

  /** As other providers do it: the plain text leans on its parent's prefixes, and OAEP uses SHA-256. */
  encryptInPlace(xml) {
    const { publicKey } = new X509Certificate(
      Buffer.from(this.peer.entityMeta.getX509Certificate("encryption"), "base64"),
    );
    const [key, iv] = [randomBytes(24), randomBytes(16)];
    const cipher = createCipheriv("aes-192-cbc", key, iv);
    const value = (bytes) => `<CipherData><CipherValue>${bytes.toString("base64")}</CipherValue></CipherData>`;
    const [xenc, xenc11] = ["http://www.w3.org/2001/04/xmlenc#", "http://www.w3.org/2009/xmlenc11#"];
    return xml.replace(
      /<saml:Assertion.*<\/saml:Assertion>/s,
      (assertion) => `<saml:EncryptedAssertion xmlns="${xenc}">
        <EncryptedData>
          <EncryptionMethod Algorithm="${xenc}aes192-cbc"/>
          ${value(Buffer.concat([iv, cipher.update(assertion), cipher.final()]))}
        </EncryptedData>
        <EncryptedKey>
          <EncryptionMethod Algorithm="${xenc11}rsa-oaep">
            <DigestMethod xmlns="http://www.w3.org/2000/09/xmldsig#" Algorithm="${xenc}sha256"/>
            <MGF xmlns="${xenc11}" Algorithm="${xenc11}mgf1sha256"/>
          </EncryptionMethod>
          ${value(publicEncrypt({ key: publicKey, oaepHash: "sha256" }, key))}
        </EncryptedKey>
      </saml:EncryptedAssertion>`,
    );
  }
}

/** Posts a form to the consumer as a provider's page does, and returns the reply. */
export function postToConsumer(client, form) {
  const headers = { "x-quenti-request": undefined, origin: "https://idp.example.org" };
  return client.request("POST", "/api/auth/saml/acs", { form, headers });
}

export const asForm = (xml) => ({ SAMLResponse: Buffer.from(xml).toString("base64").replace(/.{76}/g, "$&\r\n") });
