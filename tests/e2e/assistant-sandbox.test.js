import assert from "node:assert/strict";
import { test } from "node:test";
import { launchBrowser, openPage } from "./support/browser.js";
import { readJpeg } from "./support/media.js";
import { standIn } from "./support/net.js";
import { startServer } from "./support/server.js";

const server = await startServer();
const outside = await standIn((request, response) =>
  response.writeHead(200, { "access-control-allow-origin": "*" }).end(),
);
const editor = await standIn((request, response) =>
  response.writeHead(200, { "content-type": "text/html" }).end(`<!doctype html>
    <script>messages = []; onmessage = (event) => messages.push(event.data)</script>
    <iframe src="${server.url}/code-frame/v1"></iframe><iframe srcdoc="A stranger"></iframe>`),
);

const generated = `<!doctype html><html><body style="margin: 0; background: #00f">
  <div style="width: 640px; height: 410px; background: #f00">Score</div><img src="${outside.url}/picture">
  <script>
    const parent = "names that the sandbox uses", send = "are the page's own";
    localStorage.setItem("best", 7);
    sessionStorage.name = "Ada";
    const attempt = async (action) => { try { await action(); return "allowed"; } catch { return "refused"; } };
    window.attempts = Promise.all([
      () => document.cookie,
      () => top.document.body,
      () => fetch("${outside.url}/fetch"),
      () => fetch("${server.url}/api/auth/me", { credentials: "include", mode: "no-cors" }),
      () => open("${outside.url}/window").focus(),
    ].map(attempt));
    Promise.reject("unhandled");
    throw new Error("uncaught");
  </script></body></html>`;

test("the sandbox runs one page for its parent, away from cookies and the network", async () => {
  const page = await openPage(await launchBrowser(), { client: await server.person() });
  await page.goto(editor.url);
  const [frame, stranger] = page.mainFrame().childFrames();
  const post = (message, from = page) => from.evaluate((data) => top.frames[0].postMessage(data, "*"), message);
  const received = async (key) =>
    (await page.waitForFunction((name) => messages.find((message) => name in message), key)).jsonValue();

  assert.deepEqual(await received("ready"), { quentiCode: 1, ready: true });
  await post({ quentiCode: 1, html: "From another window" }, stranger);
  await post({ html: "Without the marker" });
  await post({ quentiCode: 1, html: generated });
  await post({ quentiCode: 1, html: "A second page" });
  await post({ quentiCode: 1, ping: 42 });
  assert.deepEqual(await received("pong"), { quentiCode: 1, pong: 42 });

  assert.equal(await frame.innerText("div"), "Score");
  assert.deepEqual(await frame.evaluate("attempts"), Array(5).fill("refused"));
  assert.deepEqual(
    await frame.evaluate(() => [localStorage.best, sessionStorage.getItem("name"), localStorage.length]),
    ["7", "Ada", 1],
  );

  await post({ quentiCode: 1, picture: true });
  const { size, colorAt } = readJpeg((await received("picture")).picture);
  assert.deepEqual([size, colorAt(220, 140), colorAt(400, 280)], [[480, 308], "f00", "00f"]);
  const errors = await page.evaluate(() => messages.flatMap(({ error }) => error ?? []));
  assert.deepEqual(errors, ["Uncaught Error: uncaught", "unhandled"]);
  assert.deepEqual(outside.requests, []);
});
