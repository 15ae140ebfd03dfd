// Stand-ins for the paid services. Each refuses, as its original would, a request that is not in its wire format,
// and has `env`, the settings that point a server at it. While `override(request, response)` is set, it answers in
// place of the stand-in.
import assert from "node:assert/strict";
import { once } from "node:events";
import { standIn } from "./net.js";

/** The key of every stand-in. */
export const providerKey = "sk-0f1e2d3c4b5a69788796a5b4c3d2e1f0";

export function sendJSON(response, value, status = 200) {
  response.writeHead(status, { "content-type": "application/json" }).end(JSON.stringify(value));
}

/** An override that answers with `status`, quoting the key as careless gateways do. */
export const refusing =
  (status, words = "no") =>
  (request, response) =>
    sendJSON(response, { error: `${words}: ${providerKey}` }, status);

/** An override that never answers. */
export const stalling = () => {};

/**
 * `check(request)` throws at a malformed request; `answer(request, response)` answers the others. Requests get
 * `address` (a URL), `json`, and `over`, a promise of the end of their answer or their connection.
 */
async function provider(prefix, name, check, answer) {
  const peer = await standIn((request, response) => {
    request.address = new URL(request.url, peer.url);
    request.over = once(response, "close");
    try {
      if (request.headers["content-type"] === "application/json") request.json = JSON.parse(request.body);
      check(request);
    } catch (error) {
      console.error(`${name} refuses ${request.method} ${request.url}: ${error.message}`);
      return sendJSON(response, { error: error.message }, 400);
    }
    return (peer.override ?? answer)(request, response);
  });
  peer.env = { [`${prefix}_PROVIDER`]: name, [`${prefix}_API_KEY`]: providerKey, [`${prefix}_BASE_URL`]: peer.url };
  return peer;
}

const dialects = {
  openai: {
    check({ url, headers, json }) {
      assert.equal(url, "/chat/completions");
      assert.equal(headers.authorization, `Bearer ${providerKey}`);
      const [system, user, ...history] = json.messages;
      assert.deepEqual([system.role, user.role], ["system", "user"]);
      for (const tool of json.tools ?? [])
        assert.equal(`${tool.type} ${tool.function.parameters.type}`, "function object");
      const calls = history.flatMap((message) => message.tool_calls ?? []).map(({ id }) => id);
      const results = history.filter(({ role }) => role !== "assistant").map((message) => message.tool_call_id);
      assert.deepEqual(results, calls);
      return { system: system.content, user: user.content, tools: json.tools?.map((tool) => tool.function.name) };
    },
    whole({ text = null, calls, stop = calls ? "tool_calls" : "stop" }) {
      const tool_calls = calls?.map(({ id, name, input }) => ({
        id,
        type: "function",
        function: { name, arguments: JSON.stringify(input) },
      }));
      return { choices: [{ finish_reason: stop, message: { role: "assistant", content: text, tool_calls } }] };
    },
    opening: `: keep-alive\n\ndata: ${JSON.stringify({ choices: [{ delta: { role: "assistant", content: null } }] })}\n\n`,
    piece: (content) => `data: ${JSON.stringify({ choices: [{ delta: { content } }] })}\n\n`,
    error: (message) => `data: ${JSON.stringify({ error: { message } })}\n\n`,
    closing: "data: [DONE]\n\n",
  },
  anthropic: {
    check({ url, headers, json }) {
      assert.equal(url, "/v1/messages");
      assert.deepEqual([headers["x-api-key"], headers["anthropic-version"]], [providerKey, "2023-06-01"]);
      json.messages.forEach(({ role }, index) => assert.equal(role, index % 2 ? "assistant" : "user"));
      for (const tool of json.tools ?? []) assert.equal(tool.input_schema.type, "object");
      const blocks = json.messages.slice(1).flatMap(({ content }) => content);
      const ids = (type, key) => blocks.filter((block) => block.type === type).map((block) => block[key]);
      assert.deepEqual(ids("tool_result", "tool_use_id"), ids("tool_use", "id"));
      const system = json.system[0].text ?? json.system;
      return { system, user: json.messages[0].content, tools: json.tools?.map((tool) => tool.name) };
    },
    whole: ({ text, calls, stop = calls ? "tool_use" : "end_turn" }) => ({
      stop_reason: stop,
      content: [
        ...(text ? [{ type: "text", text }] : []),
        ...(calls ?? []).map((call) => ({ type: "tool_use", ...call })),
      ],
    }),
    opening:
      'event: message_start\r\ndata: {"type":"message_start"}\r\n\r\nevent: ping\r\ndata: {"type":"ping"}\r\n\r\n',
    piece: (text) =>
      `event: content_block_delta\ndata: ${JSON.stringify({ type: "content_block_delta", delta: { type: "text_delta", text } })}\n\n`,
    error: (message) =>
      `event: error\ndata: ${JSON.stringify({ type: "error", error: { type: "api_error", message } })}\n\n`,
    closing: 'event: message_stop\ndata: {"type":"message_stop"}\n\n',
  },
};

/**
 * A language model of the dialect "openai" or "anthropic". It answers with `reply`: { text, calls, stop }. `wire` writes
 * that dialect's events, and each request has `asked`: { system, user, tools, maxTokens }.
 */
export async function modelStandIn(dialect) {
  const wire = dialects[dialect];
  const check = (request) => {
    assert.deepEqual([request.method, request.json.model], ["POST", "test-model"]);
    assert.equal(request.headers.accept === "text/event-stream", request.json.stream === true);
    request.asked = { ...wire.check(request), maxTokens: request.json.max_tokens };
    assert.ok(request.asked.system && request.asked.user && request.asked.maxTokens > 0);
  };
  const peer = await provider("ASK_QUENTI", dialect, check, (request, response) => {
    if (!request.json.stream) return sendJSON(response, wire.whole(peer.reply));
    response.end(wire.opening + wire.piece(peer.reply.text) + wire.closing);
  });
  peer.env.ASK_QUENTI_MODEL = "test-model";
  return Object.assign(peer, { wire, reply: { text: "{}" } });
}

/** "pexels" or "unsplash". Every search finds the photos 1, 2 and 3; they are all `image`, but 2 cannot be fetched. */
export async function stockStandIn(name, image) {
  const isPexels = name === "pexels";
  const check = ({ address, headers }) => {
    if (address.pathname.startsWith("/images/")) return assert.equal(headers.authorization, undefined);
    assert.equal(headers.authorization, isPexels ? providerKey : `Client-ID ${providerKey}`);
    if (!isPexels) assert.equal(headers["accept-version"], "v1");
    assert.match(address.pathname, isPexels ? /^\/v1\/search$/ : /^\/search\/photos$|^\/track\//);
  };
  const peer = await provider("ASK_QUENTI_IMAGES", name, check, ({ address }, response) => {
    if (address.pathname.startsWith("/images/2/")) return response.writeHead(404).end();
    if (address.pathname.startsWith("/images/")) return response.end(image);
    const hits = [1, 2, 3].map((id) => {
      const [small, large] = ["small", "large"].map((size) => `${peer.url}/images/${id}/${size}`);
      const [alt, page, by] = [`Photo ${id}`, `https://stock.example/${id}`, "https://stock.example/ansel"];
      if (isPexels) {
        return {
          id,
          alt,
          url: page,
          photographer: "Ansel",
          photographer_url: by,
          src: { large: small, large2x: large },
        };
      }
      const links = { html: page, download_location: `${peer.url}/track/${id}` };
      const user = { name: "Ansel", links: { html: by } };
      return {
        id: `${id}`,
        alt_description: null,
        description: alt,
        urls: { regular: small, raw: large },
        links,
        user,
      };
    });
    sendJSON(response, isPexels ? { photos: hits } : { results: hits });
  });
  return peer;
}

/** The image models of "openai" or "gemini", all of which make `image`. */
export function generatorStandIn(name, image) {
  const data = image.toString("base64");
  const gemini = (id, method) => ({ name: `models/${id}`, supportedGenerationMethods: [method] });
  const answers = {
    "GET /v1/models": { data: ["dall-e-2", "gpt-4o", "gpt-image-1", "dall-e-3"].map((id) => ({ id })) },
    "POST /v1/images/generations": { data: [{ b64_json: data }] },
    "POST /v1/images/edits": { data: [{ b64_json: data }] },
    "GET /v1beta/models?pageSize=200": {
      models: [
        gemini("imagen-3.0-generate-002", "predict"),
        gemini("gemini-2.0-flash", "generateContent"),
        gemini("gemini-2.5-flash-image", "generateContent"),
      ],
    },
    "POST /v1beta/models/imagen-3.0-generate-002:predict": { predictions: [{ bytesBase64Encoded: data }] },
    "POST /v1beta/models/gemini-2.5-flash-image:generateContent": {
      candidates: [{ content: { parts: [{ text: "Here." }, { inlineData: { mimeType: "image/png", data } }] } }],
    },
  };
  const check = ({ method, url, headers }) => {
    assert.ok(answers[`${method} ${url}`]);
    if (name === "gemini") return assert.equal(headers["x-goog-api-key"], providerKey);
    assert.equal(headers.authorization, `Bearer ${providerKey}`);
  };
  return provider("IMAGE_GENERATION", name, check, ({ method, url }, response) =>
    sendJSON(response, answers[`${method} ${url}`]),
  );
}
