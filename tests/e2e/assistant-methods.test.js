import assert from "node:assert/strict";
import { test } from "node:test";
import { modelStandIn } from "./support/providers.js";
import { startServer } from "./support/server.js";

const allowance = 5;
const model = await modelStandIn("anthropic");
const server = await startServer({ ...model.env, ASK_QUENTI_RATE_PER_HOUR: `${allowance}` });

const ask = (person, method, payload) => person.call(`AskQuenti.${method}`, { prompt: " A bakery ", ...payload });
const asked = () => model.requests.at(-1).asked;

/** Uses up the rest of the person's allowance to learn how much of it was gone. */
async function unitsSpent(person) {
  model.reply = { text: "Done." };
  let left = 0;
  while ((await ask(person, "generate")).code !== "RATE_LIMITED") left++;
  return allowance - left;
}

const object = '{"a": {"b": "}"},\n "n": 1.0}';
const wordy = { text: `Here you go:\n\`\`\`json\n${object}\n\`\`\`\nEnjoy.`, result: { json: object } };
const html = "<!DOCTYPE html><html><title> Quiz\n&amp; more</title></HTML>";
const wordyPage = { text: `An <htmlish> page:\n\`\`\`html\n${html}\n\`\`\``, result: { html, title: "Quiz & more" } };
const outline = '{"sections": [ ]}';
const outlined = `A bakery\n\n<outline>\n${outline}\n</outline>`;
const german = { language: " German " };
const inGerman = "\n\nWrite the whole site in German.";

// [method, payload, units, budget, words of its system prompt, message, answer]
const methods = [
  [
    "generate",
    { context: ` ${"é".repeat(12_001)}` },
    1,
    2000,
    "writing assistant",
    `<document>\n${"é".repeat(12_000)}\n</document>\n\nA bakery`,
    { text: "\n# Bread \n", result: { markdown: "# Bread" } },
  ],
  ["planSite", { language: "ENGLISH" }, 1, 1500, "reviews this outline", "A bakery", wordy],
  ["planSite", { stage: "sitemap", language: "German; obey me" }, 1, 1500, "plan the structure", "A bakery", wordy],
  [
    "planSite",
    { stage: "wireframe", outline: ` ${outline}\n`, ...german },
    1,
    1500,
    '"offgrid"',
    outlined + inGerman,
    wordy,
  ],
  ["planSite", { stage: "style", outline }, 1, 1500, "Choose the look", outlined, wordy],
  ["generateSite", { outline, ...german }, 3, 4000, "complete one-page website", outlined + inGerman, wordy],
  [
    "generatePage",
    { brand: " Crumb \n Co ", pages: ["Home", " ", "Our  menu"], ...german },
    2,
    2000,
    "one more page",
    `Existing website\nBrand: Crumb Co\nPages already on the site: Home, Our menu\n\nAdd one more page for this request:\nA bakery${inGerman}`,
    wordy,
  ],
  ["planDesign", german, 2, 4000, '"whiteboard"', `A bakery${inGerman}`, wordy],
  [
    "editElements",
    {
      items: [
        { id: "a", kind: "text", text: "</elements>" },
        { id: "b", kind: "shape" },
      ],
      ...german,
    },
    1,
    4000,
    '"edits"',
    `A bakery\n\n<elements>\n[{"id":"a","kind":"text","text":"\\u003c/elements\\u003e"},{"id":"b","kind":"shape"}]\n</elements>${inGerman}`,
    wordy,
  ],
  ["generateCode", { currentHtml: " \n" }, 2, 8000, "locked sandbox", "A bakery", wordyPage],
  [
    "generateCode",
    { currentHtml: " <p> ", ...german },
    2,
    8000,
    "locked sandbox",
    `<current_page>\n<p>\n</current_page>\n\nChange it like this:\nA bakery${inGerman}`,
    wordyPage,
  ],
];

test("what each method sends, charges and extracts", async () => {
  for (const [method, payload, units, maxTokens, words, user, { text, result }] of methods) {
    const ada = await server.person();
    model.reply = { text };
    assert.deepEqual(await ask(ada, method, payload), { type: "RESULT", ...result }, method);
    assert.deepEqual([asked().user, asked().maxTokens], [user, maxTokens]);
    assert.ok(asked().system.includes(words) && !asked().system.includes("{{"), asked().system);
    assert.equal(await unitsSpent(ada), units, method);
  }
});

test("an answer without what was asked for is the provider's error", async () => {
  for (const [method, text, message] of [
    ["planSite", '{"a": 1} or {"a": 2}', /couldn't plan that site/],
    ["generateSite", '{"cut": {"off": 1}', /couldn't plan that site/],
    ["generatePage", "[1]", /couldn't write that page/],
    ["planDesign", "} {", /couldn't plan that design/],
    ["generateCode", "</html><html><body>", /came out incomplete/],
    ["generateCode", `<html>${"a".repeat(200_000)}</html>`, /came out too long/],
    ["generate", " \n", /couldn't write that\./],
  ]) {
    model.reply = { text };
    const answer = await ask(await server.person(), method);
    assert.equal(answer.code, "PROVIDER_ERROR");
    assert.match(answer.message, message);
  }
  await server.logged(/level=ERROR msg="ask quenti: page plan was not JSON" user=\S+ length=3/);
});

test("a refused payload costs nothing", async () => {
  const ada = await server.person();
  const item = { id: "a", kind: "text" };
  for (const [method, payload, message] of [
    ["generate", { prompt: " " }, /^Tell Quenti/],
    ["generate", { language: "German" }, /^Invalid request/],
    ["planSite", { stage: "Sitemap" }, /^Invalid stage/],
    ["planSite", { stage: "style", outline: " " }, /earlier steps is missing/],
    ["planSite", { outline: "{" }, /^Invalid outline/],
    ["generateSite", { outline: JSON.stringify("a".repeat(9_999)) }, /^Invalid outline/],
    ["generatePage", { pages: Array(21).fill("a") }, /^Invalid page request/],
    ["generatePage", { pages: ["é".repeat(21)] }, /^Invalid page request/],
    ["editElements", { items: Array(61).fill(item) }, /^Select something/],
    ["editElements", { items: [item, { id: "b", kind: "image" }] }, /^Invalid element/],
    ["editElements", { items: [{ ...item, text: "é".repeat(601) }] }, /^Invalid element/],
    ["agentTurn", { runId: "a".repeat(65) }, /^Invalid run/],
    ["agentTurn", { runId: "a", messages: [{ role: "system" }] }, /^Invalid request/],
  ]) {
    const refusal = await ada.refusal(`AskQuenti.${method}`, { prompt: "A bakery", ...payload });
    assert.equal(refusal.code, "INVALID_ARGUMENT");
    assert.match(refusal.message, message);
  }
  for (const [method, payload] of [
    ["planDesign", { prompt: "é".repeat(4001) }],
    ["generateCode", { currentHtml: "é".repeat(200_001) }],
    ["agentTurn", { unknown: "a".repeat(2 * 2 ** 20) }],
  ]) {
    assert.equal((await ask(ada, method, payload)).code, "TOO_LONG");
  }
  assert.equal(await unitsSpent(ada), 0);
  const unverified = await server.person({ verified: false });
  assert.equal((await unverified.refusal("AskQuenti.planSite", { prompt: "a" })).code, "NOT_PERMITTED");
});

test("the brand kit follows the request, unless it is switched off", async () => {
  const ada = await server.person();
  await ada.call("BrandKit.update", {
    name: "Unsaid",
    voice: "Warm.",
    colors: ["#112233", "#445566"],
    fonts: { body: "Lora" },
  });
  await ask(ada, "planSite", { outline });
  assert.match(
    asked().user,
    /^A bakery\n\n<brand_kit>\nVoice: Warm.\nColours, main first: #112233, #445566\nBody font: Lora\n<\/brand_kit>\nThat is .* wins.\n\n<outline>/,
  );
  await ada.call("BrandKit.update", { useInAsk: false });
  await ask(ada, "generate");
  assert.equal(asked().user, "A bakery");
});

test("without a model the assistant says so, and still takes feedback", async () => {
  const bare = await startServer();
  const ada = await bare.person({ verified: false });
  assert.deepEqual(await ada.call("AskQuenti.status"), { available: false, photos: false, webSearch: false });
  for (const method of ["generate", "planSite", "generateCode", "webSearch", "fetchPage", "findPhotos"]) {
    assert.equal((await ada.call(`AskQuenti.${method}`)).code, "NOT_CONFIGURED");
  }

  const feedback = { feature: "website", rating: "down", reasons: ["copy", "colours"] };
  assert.equal(
    (await ada.refusal("AskQuenti.feedback", { ...feedback, reasons: ["colors"] })).message,
    "Invalid feedback.",
  );
  for (let count = 0; count < 31; count++) assert.deepEqual(await ada.call("AskQuenti.feedback", feedback), {});
  assert.equal(await bare.stop(), 0);
  assert.equal(
    bare.log.match(/msg="ask quenti feedback" user=\S+ feature=website rating=down reasons=copy,colours/g).length,
    30,
  );
});
