import assert from "node:assert/strict";
import { test } from "node:test";
import { modelStandIn } from "./support/providers.js";
import { startServer } from "./support/server.js";

const deckTools = `plan_deck add_page add_slide find_graphics add_graphic my_photos add_picture add_text add_shape
  update_object delete_object arrange inspect_page finish fetch_page`.split(/\s+/);

const plan = { id: "c1", name: "plan_deck", input: { title: "Bees" } };
const slides = ["c2", "c3"].map((id) => ({ id, name: "add_slide", input: { objects: [] } }));
const cached = { cache_control: { type: "ephemeral" } };

const dialects = {
  openai: {
    cutOff: "length",
    lastResults: [
      { role: "tool", tool_call_id: "c2", content: "p1" },
      { role: "tool", tool_call_id: "c3", content: "Error: no room" },
    ],
  },
  anthropic: {
    cutOff: "max_tokens",
    lastResults: [
      {
        role: "user",
        content: [
          { type: "tool_result", tool_use_id: "c2", content: "p1", is_error: false },
          { type: "tool_result", tool_use_id: "c3", content: "no room", is_error: true, ...cached },
        ],
      },
    ],
  },
};

async function setUp(dialect, env) {
  const model = await modelStandIn(dialect);
  const server = await startServer({ ...model.env, ASK_QUENTI_RATE_PER_HOUR: "5", ...env });
  const turn = (person, request, reply = { text: "Done." }) => {
    model.reply = reply;
    return person.call("AskQuenti.agentTurn", { runId: "run", ...request });
  };
  return { model, server, turn, ada: await server.person() };
}

for (const [dialect, { cutOff, lastResults }] of Object.entries(dialects)) {
  test(`${dialect}: a run goes over several turns and is charged once`, async () => {
    const { model, server, turn, ada } = await setUp(dialect);
    const { assistant, ...first } = await turn(ada, { prompt: "Bees" }, { text: " Planning. ", calls: [plan] });
    assert.deepEqual(first, { type: "RESULT", stop: "tools", text: "Planning.", calls: [plan] });

    const messages = [{ assistant }, { assistant: null, results: [{ id: "c1", content: "ok" }] }];
    const second = await turn(ada, { prompt: "Wasps", messages }, { calls: slides });
    assert.deepEqual(second.calls, slides);
    const results = [
      { id: "c2", content: "p1" },
      { id: "c3", content: "no room", isError: true },
    ];
    messages.push({ assistant: second.assistant }, { results });

    const cut = await turn(ada, { messages }, { calls: [plan], stop: cutOff });
    assert.deepEqual([cut.stop, cut.calls], ["max_tokens", []]);
    const last = await turn(ada, { messages, language: "Dutch" });
    assert.deepEqual([last.stop, last.text, last.calls], ["done", "Done.", []]);

    const { asked, json, body } = model.requests.at(-1);
    assert.deepEqual(
      [asked.user, asked.tools, asked.maxTokens],
      ["Bees\n\nWrite the whole site in Dutch.", deckTools, 4000],
    );
    assert.match(asked.system, /1920 by 1080[^]*"jakarta"/);
    assert.deepEqual(json.messages.slice(-lastResults.length), lastResults);
    assert.equal(`${body}`.match(/cache_control/g)?.length, dialect === "anthropic" ? 2 : undefined);
    await server.logged(/msg="ask quenti: agent turn" user=\S+ turn=2 stop=tools calls=2 seconds=\d/);

    for (const code of [undefined, "RATE_LIMITED"])
      assert.equal((await ada.call("AskQuenti.generate", { prompt: "a" })).code, code);
  });
}

test("nobody can join, plant or use up another person's run", async () => {
  const { model, server, turn, ada } = await setUp("anthropic", { ASK_QUENTI_RATE_PER_HOUR: "8" });
  const eve = await server.person();
  for (const runId of ["run", `${ada.id}:run`]) await turn(eve, { runId, prompt: "Planted" });
  assert.equal((await ada.refusal("AskQuenti.agentTurn", { runId: "run" })).message, "Tell Quenti what to write.");
  await turn(ada, { prompt: "Bees" });

  for (let count = 1; count < 60; count++) assert.equal((await turn(eve)).stop, "done");
  assert.deepEqual(await turn(eve), {
    type: "ERROR",
    code: "TOO_LONG",
    message: "Quenti took too many steps on this design.",
  });
  assert.match((await turn(ada, {}, { stop: "refusal" })).message, /^Quenti can't make that one/);
  assert.equal(model.requests.at(-1).asked.user, "Bees");
});

test("the tools that need a provider are offered when it is set up, and every schema is sound", async () => {
  const { model, turn, ada } = await setUp("anthropic", {
    ...{ ASK_QUENTI_SEARCH_PROVIDER: "brave", ASK_QUENTI_SEARCH_API_KEY: "key" },
    ...{ ASK_QUENTI_IMAGES_PROVIDER: "pexels", ASK_QUENTI_IMAGES_API_KEY: "key" },
    ...{ IMAGE_GENERATION_PROVIDER: "openai", IMAGE_GENERATION_API_KEY: "key" },
  });
  assert.deepEqual(await ada.call("AskQuenti.status"), {
    available: true,
    photos: true,
    webSearch: true,
    photoSource: "pexels",
  });
  await turn(ada, { prompt: "Bees" });
  const { asked, json } = model.requests.at(-1);
  assert.deepEqual(asked.tools, [...deckTools, "web_search", "find_photos", "generate_image"]);

  const check = ({ type, properties = {}, required = [], items }) => {
    assert.match(type, /^(object|array|string|number|integer)$/);
    for (const name of required) assert.ok(properties[name], name);
    [...Object.values(properties), ...(type === "array" ? [items] : [])].forEach(check);
  };
  for (const tool of json.tools) check(tool.input_schema);
  for (const pair of json.tools[0].input_schema.properties.fonts.enum)
    assert.ok(asked.system.includes(`"${pair}"`), pair);
});
