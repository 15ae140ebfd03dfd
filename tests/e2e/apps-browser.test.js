import assert from "node:assert/strict";
import { test } from "node:test";
import { appsFolder, exampleApp } from "./support/apps.js";
import { launchBrowser, openPage } from "./support/browser.js";
import { standIn } from "./support/net.js";
import { startServer } from "./support/server.js";
import { eventually } from "./support/wait.js";

const server = await startServer({ APPS_DIR: appsFolder(exampleApp()) });
const browser = await launchBrowser();

// In the editor's place. Its frame has no sandbox attribute: the server's policy alone must confine the app.
const editor = await standIn((request, response) =>
  response.setHeader("content-type", "text/html").end(`
    <script>
      const received = [];
      const answers = { "storage.get": { colour: "#aa0000" } };
      const send = (message) => frames[0].postMessage({ quentiApp: 1, ...message }, "*");
      addEventListener("message", ({ data, origin }) => {
        received.push({ ...data, origin });
        if (data.method in answers) send({ id: data.id, ok: true, result: answers[data.method] });
      });
    </script>
    <iframe src="${server.url}/app-frames/quote-card/1.0.0/index.html" width="360" height="440"></iframe>`),
);

async function openApp() {
  const page = await openPage(browser);
  await page.clock.install();
  await page.goto(editor.url);
  const app = page.frames()[1];
  await eventually(async () => (await app.inputValue("#colour")) === "#aa0000");
  const requests = (method) => page.evaluate((name) => received.filter((m) => m.method === name), method);
  const request = (method, index = 0) => eventually(async () => (await requests(method))[index], method);
  const send = (message) => page.evaluate((m) => send(m), message);
  return { page, app, requests, request, send };
}

test("the example app talks to its parent through the app script, and to nobody else", async () => {
  const { page, app, request, send } = await openApp();
  assert.deepEqual(await page.evaluate(() => received), [
    { quentiApp: 1, ready: true, origin: "null" },
    { quentiApp: 1, id: 1, method: "storage.get", params: {}, origin: "null" },
  ]);
  await app.click("#another");
  await app.click("#add");
  const [fetching, adding] = [await request("network.fetch"), await request("design.addImage")];
  assert.deepEqual(fetching.params, { url: "https://quotes.example.com/random" });
  assert.match(adding.params.dataUrl, /^data:image\/png;base64,/);

  // Answers come in any order, and only the parent's, in this protocol, count.
  await app.evaluate((id) => postMessage({ quentiApp: 1, id, ok: false }, "*"), adding.id);
  await send({ quentiApp: 2, id: adding.id, ok: false });
  await send({ id: adding.id, ok: false, message: "Taken for a reply.", theme: "" });
  await send({ id: adding.id, theme: "dark" });
  await send({ id: adding.id, ok: true });
  await app.waitForSelector("[data-theme=dark] :text('Added to your page.')");
  await send({ id: fetching.id, ok: false });
  await app.waitForSelector(":text('The request failed.')");
  assert.deepEqual(page.problems, []);

  const escapes = await app.evaluate(async (url) => {
    const attempts = [
      () => document.cookie,
      () => localStorage,
      () => parent.document,
      () => fetch(url, { mode: "no-cors" }),
    ];
    return (await Promise.allSettled(attempts.map(async (attempt) => attempt()))).map(({ status }) => status);
  }, `${server.url}/healthz`);
  assert.deepEqual(escapes, Array(4).fill("rejected"));
});

test("connecting polls until the account is there, through failed polls", async () => {
  const { page, app, requests, request, send } = await openApp();
  const refused = app.evaluate(() => quenti.account.connect().catch(({ code, message }) => ({ code, message })));
  await send({ id: (await request("account.connect")).id, ok: false, code: "NOT_CONFIGURED", message: "No." });
  assert.deepEqual(await refused, { code: "NOT_CONFIGURED", message: "No." });

  const connecting = app.evaluate(() => quenti.account.connect());
  await send({ id: (await request("account.connect", 1)).id, ok: true });
  const answers = [
    { ok: false },
    { ok: true, result: { connected: false } },
    { ok: true, result: { connected: true } },
  ];
  await eventually(async () => (await page.clock.runFor(2000), (await requests("account.status")).length >= 3));
  for (const [index, answer] of answers.entries())
    await send({ id: (await request("account.status", index)).id, ...answer });
  assert.deepEqual(await connecting, { connected: true });

  const polls = (await requests("account.status")).length;
  await page.clock.runFor(60_000);
  assert.ok((await requests("account.status")).length <= polls + 1);

  // Five minutes of answered polls, and the person is taken not to have connected.
  const before = (await requests("account.status")).length;
  app.evaluate(() => quenti.account.connect().then((answer) => (window.outcome = answer)));
  await send({ id: (await request("account.connect", 2)).id, ok: true });
  await page.clock.runFor(150 * 2000);
  const answerPoll = async (index) =>
    send({ id: (await request("account.status", before + index)).id, ok: true, result: { connected: false } });
  for (let index = 0; index < 149; index++) await answerPoll(index);
  await send({ theme: "answered" });
  await app.waitForSelector("[data-theme=answered]");
  assert.equal(await app.evaluate(() => window.outcome), undefined);
  await answerPoll(149);
  assert.deepEqual(await eventually(() => app.evaluate(() => window.outcome)), { connected: false });
});
