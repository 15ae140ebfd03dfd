import assert from "node:assert/strict";
import { test } from "node:test";
import { blankPng, dataUrl, picture, readJpeg } from "./support/media.js";
import { generatorStandIn, providerKey, refusing, sendJSON, stalling } from "./support/providers.js";
import { startServer } from "./support/server.js";
import { eventually } from "./support/wait.js";

const made = blankPng(2000, 1000);
const current = picture("jpeg", 32, 32);
const reference = dataUrl("image/jpeg", current);

async function setUp(name, env = {}) {
  const peer = await generatorStandIn(name, made);
  const server = await startServer({ ...peer.env, ...env });
  const ada = await server.person();
  const generate = (request, options) => ada.call("Images.generate", { prompt: " A fox ", ...request }, options);
  const models = async () => (await ada.call("Images.status")).generation.models.map(Object.values);
  return { peer, server, ada, generate, models };
}

test("OpenAI's models make and edit pictures", async () => {
  const { peer, ada, generate, models } = await setUp("openai");
  assert.deepEqual(await models(), [
    ["gpt-image-1", "GPT Image 1", true],
    ["dall-e-3", "DALL·E 3", false],
    ["dall-e-2", "DALL·E 2", false],
  ]);
  assert.equal((await ada.call("Images.search", { query: "fox" })).code, "NOT_CONFIGURED");

  for (const [model, aspect, sent] of [
    ["gpt-image-1", "landscape", { size: "1536x1024" }],
    ["gpt-image-1", "wide", { size: "1024x1024" }],
    ["dall-e-3", "portrait", { size: "1024x1792", response_format: "b64_json" }],
    ["dall-e-2", "portrait", { size: "1024x1024", response_format: "b64_json" }],
  ]) {
    const { dataUrl: jpeg, ...result } = await generate({ model, aspect });
    assert.deepEqual(peer.requests.at(-1).json, { model, prompt: "A fox", n: 1, ...sent });
    assert.deepEqual(
      [result, readJpeg(jpeg).colorAt(9, 9)],
      [{ type: "RESULT", width: 1600, height: 800, model }, "000"],
    );
  }
  assert.equal(peer.requests.filter(({ method }) => method === "GET").length, 1);

  await generate({ model: "gpt-image-1", aspect: "portrait", reference });
  const { url, body, headers } = peer.requests.at(-1);
  const { image, ...fields } = Object.fromEntries(await new Response(body, { headers }).formData());
  assert.deepEqual(
    [url, fields],
    ["/v1/images/edits", { model: "gpt-image-1", prompt: "A fox", n: "1", size: "1024x1536" }],
  );
  assert.deepEqual(
    [image.name, image.type, Buffer.from(await image.arrayBuffer())],
    ["reference.jpg", "image/jpeg", current],
  );
});

test("Google's models make pictures, or are found to have refused", async () => {
  const { peer, generate, models } = await setUp("gemini");
  const [[gemini], [imagen], ...others] = await models();
  assert.deepEqual([gemini, imagen, others], ["gemini-2.5-flash-image", "imagen-3.0-generate-002", []]);

  assert.equal((await generate({ model: imagen, aspect: "portrait" })).width, 1600);
  assert.deepEqual(peer.requests.at(-1).json, {
    instances: [{ prompt: "A fox" }],
    parameters: { sampleCount: 1, aspectRatio: "9:16" },
  });
  assert.equal((await generate({ model: gemini, aspect: "landscape", reference })).width, 1600);
  const inlineData = { mimeType: "image/jpeg", data: current.toString("base64") };
  assert.deepEqual(peer.requests.at(-1).json, {
    contents: [{ parts: [{ text: "A fox Wide landscape composition (16:9)." }, { inlineData }] }],
    generationConfig: { responseModalities: ["TEXT", "IMAGE"] },
  });

  peer.override = (request, response) =>
    sendJSON(response, { candidates: [{ content: { parts: [{ text: "No." }] } }] });
  for (const model of [gemini, imagen]) assert.equal((await generate({ model })).code, "BLOCKED");
});

test("bad requests cost nothing, and each failure of the provider has its code", async () => {
  const { peer, server, ada, generate, models } = await setUp("openai", { IMAGE_GENERATION_PER_HOUR: "8" });
  peer.override = refusing(500);
  assert.deepEqual(
    (await models()).map(([id]) => id),
    ["gpt-image-1", "dall-e-3"],
  );

  const model = "gpt-image-1";
  for (const [request, message] of [
    [{ prompt: "é".repeat(1001) }, /up to 1,000 characters/],
    [{ model: "dall-e-2" }, /listed models/],
    [{ model: "dall-e-3", reference }, /can't work from the current picture/],
    [{ reference: dataUrl("image/gif", picture("gif", 8, 8)) }, /couldn't be read/],
    [{ reference: dataUrl("image/png", blankPng(8000, 5001)) }, /couldn't be read/],
    [{ reference: dataUrl("image/png", Buffer.alloc(6 * 2 ** 20 + 1)) }, /too large to send/],
  ]) {
    assert.match((await ada.refusal("Images.generate", { prompt: "A fox", model, ...request })).message, message);
  }

  const making = (bytes) => (request, response) =>
    sendJSON(response, { data: [{ b64_json: bytes.toString("base64") }] });
  for (const [override, code, logged] of [
    [refusing(404), "PROVIDER_ERROR", /kind=CONFIG status=404/],
    [refusing(529), "BUSY", /kind=BUSY status=529/],
    [refusing(400, "our safety system"), "BLOCKED", /kind=BLOCKED status=400/],
    [refusing(400), "PROVIDER_ERROR", /kind=FAILED status=400/],
    [making(Buffer.alloc(0)), "PROVIDER_ERROR", /no picture in the answer/],
    [making(Buffer.from("no picture")), "PROVIDER_ERROR", /kind=UNREADABLE/],
    [making(Buffer.concat([made], 20 * 2 ** 20 + 1)), "PROVIDER_ERROR", /oversized picture/],
    [making(Buffer.concat([made], 31 * 2 ** 20)), "PROVIDER_ERROR", /unreadable response/],
  ]) {
    peer.override = override;
    assert.equal((await generate({ model })).code, code);
    await server.logged(logged);
  }
  assert.equal((await generate({ model })).code, "RATE_LIMITED");
  assert.ok(!server.log.includes(providerKey));
});

test("four pictures are made at a time, and slots come back after a disconnect or a time-out", async () => {
  const model = "my-model";
  const { peer, generate } = await setUp("openai", {
    IMAGE_GENERATION_MODELS: model,
    IMAGE_GENERATION_TIMEOUT_SECONDS: "10",
  });
  peer.override = stalling;
  const leaving = new AbortController();
  const left = assert.rejects(generate({ model }, { signal: leaving.signal }));
  await eventually(() => peer.requests.length === 1);
  const waiting = [generate({ model }), generate({ model }), generate({ model })];
  await eventually(() => peer.requests.length === 4);
  assert.match((await generate({ model })).message, /^Lots of pictures/);

  peer.override = null;
  leaving.abort();
  await Promise.all([left, peer.requests[0].over]);
  const afterLeaving = eventually(async () => (await generate({ model })).type === "RESULT");
  assert.equal(await Promise.race([afterLeaving, ...waiting]), true);

  for (const { code } of await Promise.all(waiting)) assert.equal(code, "TIMEOUT");
  for (const { type } of await Promise.all([1, 2, 3, 4].map(() => generate({ model })))) assert.equal(type, "RESULT");
});

test("a picture that takes longer than a response usually may is still delivered", async () => {
  const model = "gpt-image-1";
  const { peer, generate } = await setUp("openai", {
    IMAGE_GENERATION_MODELS: model,
    IMAGE_GENERATION_TIMEOUT_SECONDS: "180",
  });
  const answer = { data: [{ b64_json: made.toString("base64") }] };
  peer.override = (request, response) => setTimeout(() => sendJSON(response, answer), 125_000);
  const { type, width } = await generate({ model });
  assert.deepEqual([type, width], ["RESULT", 1600]);
});
