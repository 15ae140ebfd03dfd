import { readdirSync, readFileSync } from "node:fs";
import { temporaryFolder } from "./cleanup.js";

const example = new URL("../../../docs/example-app/", import.meta.url);

/** The files of the example app as { name: content }, with `changes` made to its manifest. */
export function exampleApp(changes = {}, extraFiles = {}) {
  const files = Object.fromEntries(readdirSync(example).map((name) => [name, readFileSync(new URL(name, example))]));
  const manifest = { ...JSON.parse(files["manifest.json"]), ...changes };
  return { ...files, "manifest.json": JSON.stringify(manifest), ...extraFiles };
}

/** A folder for APPS_DIR that holds the apps. */
export function appsFolder(...apps) {
  const entries = apps.flatMap((files) => {
    const { id, version } = JSON.parse(files["manifest.json"]);
    return Object.entries(files).map(([name, content]) => [`${id}/${version}/${name}`, content]);
  });
  return temporaryFolder(Object.fromEntries(entries));
}

/** A new person who has installed the app. */
export async function personWithApp(server, appId) {
  const person = await server.person();
  await person.call("Apps.install", { appId });
  return person;
}

/** The app's entry in the person's list, if it is there. */
export async function listed(person, appId) {
  return (await person.call("Apps.list")).apps.find((app) => app.id === appId);
}
