import assert from "node:assert/strict";
import { test } from "node:test";
import jsQR from "jsqr";
import { PNG } from "pngjs";
import { launchBrowser, openPage } from "./support/browser.js";
import { startServer } from "./support/server.js";
import { eventually, sleep } from "./support/wait.js";

// The phones use another origin than the editor, as they do on a local network; the sites are below it.
const server = await startServer((url) => ({
  LIVE_URL: url.replace("127.0.0.1", "localhost"),
  SITES_DOMAIN: "sites.localhost",
}));
const ada = await server.person({ verified: false });
const browser = await launchBrowser();

const openPhone = () => openPage(browser, { viewport: { width: 390, height: 780 }, isMobile: true, hasTouch: true });
const shows = (page, text) => page.getByText(text, { exact: true }).waitFor();
const tap = (page, name) => page.getByRole("button", { name, exact: true }).tap();
const faultsOf = (page) => page.problems.filter((problem) => !problem.startsWith("Failed to load resource"));

test("a listener joins by code, asks, and is still there after a reload", async () => {
  const { sessionId, code, joinUrl } = await ada.call("Live.start", { title: " Our <b>year</b> " });
  const phone = await openPhone();
  await phone.goto(joinUrl);
  for (const [typed, message] of [
    ["abc", "Codes have 8 letters and numbers."],
    ["00000000", "No live presentation has that code. Check it and try again."],
  ]) {
    await phone.fill("#code", typed);
    await tap(phone, "Join");
    await shows(phone, message);
  }
  await phone.fill("#code", "");
  await phone.locator("#code").pressSequentially(code.toLowerCase());
  assert.equal(await phone.inputValue("#code"), `${code.slice(0, 4)} ${code.slice(4)}`);
  await tap(phone, "Join");
  await shows(phone, "Our <b>year</b>");

  await phone.fill("#question", "Why <i>now</i>?");
  await shows(phone, "15 / 300");
  await tap(phone, "Send");
  await shows(phone, "Sent! The presenter can see your question.");
  await ada.call("Live.update", { sessionId, allowAnonymous: false });
  await phone.fill("#question", "And then?");
  for (const message of ["The presenter asks for your name with each question.", "Add your name to send a question."]) {
    await tap(phone, "Send");
    await shows(phone, message);
  }
  await phone.fill("#name", "Grace  Hopper");
  await tap(phone, "Send");
  await shows(phone, "0 / 300");

  await phone.goto(joinUrl);
  await phone.waitForURL(`${joinUrl}?code=${code}`);
  assert.deepEqual(await phone.locator("li .text").allTextContents(), ["And then?", "Why <i>now</i>?"]);
  const { participants, questions } = await ada.call("Live.state", { sessionId });
  assert.deepEqual([participants, questions.map(({ name }) => name)], [1, ["", "Grace Hopper"]]);
  await tap(phone, "Join a different presentation");
  assert.equal(phone.url(), joinUrl);
  assert.deepEqual(await ada.call("Live.end", { sessionId }), {});
  assert.deepEqual(faultsOf(phone), []);
});

test("the phone that scans the code steers the presentation, each tap once and in order", async () => {
  const { sessionId, url, qrSvg } = await ada.call("Remote.start", { title: "Our year" });
  const screen = await openPage(browser, { viewport: { width: 400, height: 400 } });
  await screen.setContent(qrSvg);
  const picture = PNG.sync.read(await screen.screenshot());
  assert.equal(jsQR(new Uint8ClampedArray(picture.data), picture.width, picture.height).data, url);

  const sync = (members) => ada.call("Remote.sync", { sessionId, page: 1, pages: 9, notes: " Smile ", ...members });
  await sync();
  const phone = await openPhone();
  await phone.goto(url.split("#")[0]);
  await shows(phone, "Scan to connect");
  await phone.evaluate((address) => void (location.href = address), url);
  for (const text of ["Connected (1)", "Page 2 / 9", "Smile"]) await shows(phone, text);

  // A slow first tap would be overtaken if taps did not wait for each other.
  await phone.route("**/command", (route) => sleep(500).then(() => route.continue()), { times: 1 });
  for (const name of [
    "Next",
    "Previous",
    "Next",
    "Magic",
    "Confetti",
    "Settings",
    "Larger notes",
    "Go to the first page",
  ])
    await tap(phone, name);
  await phone.locator("#notes").evaluate((notes) => {
    const at = (clientX) => [new Touch({ identifier: 1, target: notes, clientX })];
    notes.dispatchEvent(new TouchEvent("touchstart", { touches: at(200) }));
    notes.dispatchEvent(new TouchEvent("touchend", { changedTouches: at(120) }));
  });
  const commands = [];
  await eventually(async () => commands.push(...(await sync()).commands) >= 6);
  assert.deepEqual(
    commands.map((command) => Object.values(command).join(" ")),
    ["1 next", "2 prev", "3 next", "4 magic confetti", "5 first", "6 next"],
  );
  assert.equal(await phone.locator("#notes").evaluate((notes) => getComputedStyle(notes).fontSize), "22px");

  assert.deepEqual((await sync({ paused: true })).commands, []);
  await shows(phone, "The presenter paused remote controls.");
  assert.ok(await phone.isDisabled("#next"));
  await tap(phone, "Disconnect");
  await shows(phone, "You stopped controlling this presentation.");
  await phone.context().setOffline(true);
  await tap(phone, "Reconnect");
  await shows(phone, "Reconnecting…");
  await phone.context().setOffline(false);
  await ada.call("Remote.stop", { sessionId });
  await shows(phone, "Remote session ended");
  assert.deepEqual(faultsOf(phone), []);
});

test("the phones' routes refuse malformed bodies, and count each address apart", async () => {
  const [participantId, deviceId] = ["listener", "my-phone"];
  for (const [path, limit, sound, malformed] of [
    ["live/join", 20, { participantId }, [{ participantId: "short" }, { code: "x".repeat(4096) }, { name: "" }]],
    ["live/questions", 20, { participantId, text: "?" }, [{ participantId: "with space" }]],
    ["remote/state", 240, { deviceId }, [{ deviceId: "" }]],
    [
      "remote/command",
      240,
      { deviceId, kind: "next", effect: "other" },
      [{ kind: "last" }, { kind: "magic" }, { effect: "blur" }],
    ],
  ]) {
    const phone = server.visitor();
    const status = async (members, from = phone) => (await from.post(`/api/${path}`, { ...sound, ...members })).status;
    for (const members of malformed) assert.equal(await status(members), 400, path);
    for (let sent = malformed.length; sent < limit; sent++) assert.equal(await status(), 404, path);
    assert.deepEqual([await status(), await status({}, server.visitor())], [429, 404], path);
  }
});
