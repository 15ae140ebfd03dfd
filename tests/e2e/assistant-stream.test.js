import assert from "node:assert/strict";
import { createInterface } from "node:readline";
import { describe, test } from "node:test";
import { addObject, edit, newDesign } from "./support/designs.js";
import { modelStandIn, providerKey, refusing, sendJSON, stalling } from "./support/providers.js";
import { startServer } from "./support/server.js";
import { eventually, sleep } from "./support/wait.js";

const path = "/api/ask-quenti/stream";
const delta = (text) => ({ type: "delta", text });
const linesOf = async (person, prompt) =>
  (await person.post(path, { prompt })).text.trimEnd().split("\n").map(JSON.parse);

async function setUp(dialect, env = {}) {
  const model = await modelStandIn(dialect);
  const server = await startServer({ ...model.env, ASK_QUENTI_RATE_PER_HOUR: "1000", ...env });
  return { model, wire: model.wire, server, ada: await server.person() };
}

for (const dialect of ["openai", "anthropic"]) {
  test(`${dialect}: text reaches the client while the provider is still writing`, async () => {
    const { model, wire, ada } = await setUp(dialect);
    let upstream;
    model.override = async (request, response) => {
      upstream = response;
      for (const byte of Buffer.from(wire.opening + wire.piece(" Café 💡"))) {
        response.write(Buffer.of(byte));
        await sleep(1);
      }
    };
    const response = await ada.open("POST", path, { json: { prompt: "Write" } });
    assert.deepEqual(
      ["content-type", "cache-control", "x-accel-buffering"].map((name) => response.headers[name]),
      ["application/x-ndjson; charset=utf-8", "no-store", "no"],
    );
    const lines = createInterface(response)[Symbol.asyncIterator]();
    assert.deepEqual(JSON.parse((await lines.next()).value), delta(" Café 💡"));

    const long = "x".repeat(200_000);
    upstream.write(wire.piece(long) + wire.closing + wire.piece("after the end"));
    const rest = [];
    for await (const line of lines) rest.push(JSON.parse(line));
    assert.deepEqual(rest, [delta(long), { type: "done" }]);
  });
}

describe("each way in which a provider fails has its code", { concurrency: true }, () => {
  const failed = ["PROVIDER_ERROR", "Quenti couldn't write that. Please try again."];
  const misconfigured = [
    "PROVIDER_ERROR",
    "Ask Quenti isn't working on this server right now. Tell your administrator.",
  ];
  const busy = ["BUSY", "The writing model is busy. Try again in a moment."];
  const late = ["TIMEOUT", "Quenti took too long to answer. Try a shorter request."];

  for (const dialect of ["openai", "anthropic"]) {
    test(dialect, async () => {
      const { model, wire, server, ada } = await setUp(dialect, { ASK_QUENTI_TIMEOUT_SECONDS: "5" });
      const sending = (text) => (request, response) => response.end(text);
      const hello = wire.piece("Hello");
      // The prompt names the fault: [the provider's behaviour, outcome, what a stream delivers first]
      const faults = {
        unauthorized: [refusing(401), misconfigured],
        overloaded: [refusing(529), busy],
        broken: [refusing(500), failed],
        moved: [(request, response) => response.writeHead(307, { location: request.url }).end(), failed],
        empty: [sending(wire.opening + wire.closing), failed],
        garbled: [sending(`${hello}data: {"cut\n\n`), failed, "Hello"],
        reported: [sending(hello + wire.error(`${"x".repeat(180)} ${providerKey}`) + wire.closing), failed, "Hello"],
        severed: [(request, response) => response.write(hello, () => response.destroy()), failed, "Hello"],
        endless: [sending(`${hello}:${" ".repeat(32 * 2 ** 20)}\n${wire.closing}`), failed, "Hello"],
        oversized: [(request, response) => sendJSON(response, wire.whole({ text: "x".repeat(4 * 2 ** 20) })), failed],
      };
      const stalls = {
        silent: [stalling, late],
        stuck: [(request, response) => response.write(`${hello}data: {"cu`), late, "Hello"],
      };
      model.override = (request, response) => ({ ...faults, ...stalls })[request.asked.user][0](request, response);

      const check = async ([prompt, [, [code, message], first]]) => {
        const [lines, whole] = await Promise.all([linesOf(ada, prompt), ada.call("AskQuenti.generate", { prompt })]);
        assert.deepEqual(lines, [...(first ? [delta(first)] : []), { type: "error", code, message }], prompt);
        assert.deepEqual(whole, { type: "ERROR", code, message }, prompt);
      };
      for (const fault of Object.entries(faults)) await check(fault);
      await Promise.all(Object.entries(stalls).map(check));

      await server.logged(/level=ERROR msg="ask quenti" user=\S+ kind=TIMEOUT status=200/);
      assert.match(server.log, /kind=CONFIG status=401 detail=.*no: \[key\]/);
      assert.ok(!server.log.includes(providerKey.slice(0, 10)));

      model.override = sending(hello.trimEnd());
      assert.deepEqual(await linesOf(ada, "no closing mark"), [delta("Hello"), { type: "done" }]);
    });
  }
});

test("a refused stream is an error reply before admission, and one line after it", async () => {
  const { server, ada } = await setUp("openai", { ASK_QUENTI_RATE_PER_HOUR: "1" });
  assert.equal((await server.visitor().post(path, { prompt: "Write" })).status, 401);
  assert.equal((await ada.post(path, { prompt: "Write", extra: 1 })).status, 400);
  assert.deepEqual(await linesOf(ada, " "), [
    { type: "error", code: "INVALID_ARGUMENT", message: "Tell Quenti what to write." },
  ]);
  const unverified = await server.person({ verified: false });
  assert.deepEqual(
    (await linesOf(unverified, "Write")).map(({ type, code }) => [type, code]),
    [["error", "NOT_PERMITTED"]],
  );
  assert.deepEqual(await linesOf(ada, "Write"), [delta("{}"), { type: "done" }]);
  assert.deepEqual(
    (await linesOf(ada, "Write")).map(({ code }) => code),
    ["RATE_LIMITED"],
  );
});

test("eight calls run at a time, hold up no edit, and end with their clients", async (t) => {
  const { model, server, ada } = await setUp("openai");
  const generate = (options) => ada.call("AskQuenti.generate", { prompt: "Write" }, options);
  const designId = await newDesign(ada);
  async function medianEditTime(phase) {
    const times = [];
    for (let count = 0; count < 41; count++) {
      const start = performance.now();
      await edit(ada, designId, addObject(phase + count));
      times.push(performance.now() - start);
    }
    return times.sort((a, b) => a - b)[20];
  }
  const alone = await medianEditTime("alone");

  model.override = stalling;
  const leaving = new AbortController();
  const { signal } = leaving;
  const held = [1, 2, 3, 4].flatMap(() => [generate({ signal }), ada.post(path, { prompt: "Write" }, { signal })]);
  await eventually(() => model.requests.length === 8);
  assert.deepEqual(await generate(), {
    type: "ERROR",
    code: "BUSY",
    message: "Ask Quenti is busy right now. Try again in a moment.",
  });
  const beside = await medianEditTime("beside");
  t.diagnostic(`an edit takes ${alone.toFixed(1)} ms alone and ${beside.toFixed(1)} ms beside eight held calls`);
  assert.ok(beside < 5 * alone + 50);

  leaving.abort();
  await Promise.allSettled(held);
  await Promise.all(model.requests.map(({ over }) => over));
  // Every slot is free once eight more calls reach the provider together.
  model.override = (request, response) =>
    eventually(() => model.requests.length === 16).then(() => refusing(429)(request, response));
  await Promise.all(held.map(() => eventually(async () => /writing model/.test((await generate()).message))));
  assert.doesNotMatch(server.log, /kind=(TIMEOUT|FAILED)/);
});
