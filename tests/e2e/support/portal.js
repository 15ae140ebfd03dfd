import assert from "node:assert/strict";
import { exampleApp } from "./apps.js";
import { unique } from "./server.js";
import { zip } from "./zip.js";

export const developerHost = "developers.test";

export const portalSettings = {
  DEVELOPER_URL: `http://${developerHost}`,
  ADMIN_EMAILS: "unverified@example.com , Admin@Example.com",
  APP_KEYS_SECRET: "a secret for the tests' keys only",
};

/** The same person on the developer host. */
export const atPortal = (person) =>
  Object.assign(person.at(person), { headers: { ...person.headers, host: developerHost } });

/** Calls a "Developer" method. */
export const develop = (person, method, payload) => atPortal(person).call(`Developer.${method}`, payload);

/** A newly invited person who owns a new app, whose id is their `appId`. */
export async function developerWithApp(server, admin) {
  const person = Object.assign(await server.person(), { appId: unique("app-") });
  await develop(admin, "invite", { email: ` ${person.email.toUpperCase()} ` });
  assert.equal((await develop(person, "createApp", { appId: person.appId })).type, "RESULT");
  return person;
}

/** The example app as a package of the developer's app. */
export const packageOf = (developer, changes, files) => zip(exampleApp({ id: developer.appId, ...changes }, files));

export const upload = (developer, body, appId = developer.appId) =>
  atPortal(developer).request("POST", `/api/developer/apps/${appId}/upload`, { body });

/** Uploads, submits and approves a version. */
export async function release(developer, admin, version) {
  const ref = { appId: developer.appId, version };
  assert.equal((await upload(developer, packageOf(developer, { version }))).status, 200);
  await develop(developer, "submit", ref);
  assert.equal((await develop(admin, "review", { ...ref, approve: true })).type, "RESULT");
}
