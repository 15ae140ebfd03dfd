const codeLength = 8;
const keptQuestions = 50;
const requestLimit = 15_000;

const element = (id) => document.getElementById(id);

// A browser that refuses storage throws. The page then remembers only until it is closed.
const remembered = new Map();

function recall(key) {
  try {
    return localStorage.getItem(key);
  } catch {
    return remembered.get(key);
  }
}

/** Null forgets the key. */
function remember(key, value) {
  try {
    value === null ? localStorage.removeItem(key) : localStorage.setItem(key, value);
  } catch {
    remembered.set(key, value);
  }
}

let participantId = recall("live.participant") ?? "";
if (!/^[A-Za-z0-9_-]{8,64}$/.test(participantId)) {
  const bytes = crypto.getRandomValues(new Uint8Array(16));
  participantId = Array.from(bytes, (byte) => byte.toString(16).padStart(2, "0")).join("");
  remember("live.participant", participantId);
}

/** Posts with `button` held down, and gives the reply's envelope whatever happens. */
async function post(path, fields, button) {
  button.disabled = true;
  const reply = await fetch(path, {
    method: "POST",
    headers: { "Content-Type": "application/json", "X-Quenti-Request": "1" },
    body: JSON.stringify({ participantId, ...fields }),
    signal: AbortSignal.timeout?.(requestLimit),
  })
    .then((response) => response.json())
    .catch(() => null);
  button.disabled = false;
  return reply?.ok ? reply : { error: { message: "Something went wrong. Try again.", ...reply?.error } };
}

function showView(id) {
  for (const view of ["join-view", "ask-view"]) element(view).hidden = view !== id;
}

// Joining

let joinedCode = "";

const cleanCode = (text) =>
  text
    .toUpperCase()
    .replace(/[^A-Z0-9]/g, "")
    .slice(0, codeLength);
const grouped = (code) => code.replace(/^(.{4})(?=.)/, "$1 ");

function formatCodeField() {
  const field = element("code");
  const caret = grouped(cleanCode(field.value.slice(0, field.selectionStart))).length;
  field.value = grouped(cleanCode(field.value));
  field.setSelectionRange(caret, caret);
  element("join-error").textContent = "";
}

async function join() {
  const code = cleanCode(element("code").value);
  if (code.length !== codeLength) {
    element("join-error").textContent = "Codes have 8 letters and numbers.";
    return;
  }
  const reply = await post("/api/live/join", { code }, element("join"));
  element("join-error").textContent = reply.error?.message ?? "";
  if (reply.error) return;

  joinedCode = code;
  remember("live.code", code);
  history.replaceState(null, "", `/live?code=${code}`);
  element("title").textContent = reply.title || "Presentation";
  element("name").value = recall("live.name") ?? "";
  showNameRule({ required: !reply.allowAnonymous });
  showOutcome({});
  showCount();
  showOwnQuestions(ownQuestions(code));
  showView("ask-view");
}

function leave() {
  joinedCode = "";
  remember("live.code", null);
  history.replaceState(null, "", "/live");
  element("code").value = "";
  showView("join-view");
  element("code").focus();
}

// Asking

function showNameRule({ required }) {
  element("name").required = required;
  element("name-rule").textContent = required ? "(required)" : "(optional)";
}

function showOutcome({ error = "", sent = "" }) {
  element("ask-error").textContent = error;
  element("sent").textContent = sent;
}

function showCount() {
  element("counter").textContent = `${[...element("question").value].length} / 300`;
}

function ownQuestions(code) {
  try {
    return JSON.parse(recall(`live.mine.${code}`)).filter((question) => question?.text);
  } catch {
    return [];
  }
}

function showOwnQuestions(questions) {
  const items = questions.map(({ text, name, at }) => {
    const item = element("question-item").content.cloneNode(true);
    const time = new Date(at).toLocaleTimeString([], { hour: "numeric", minute: "2-digit" });
    item.querySelector(".text").textContent = text;
    item.querySelector(".hint").textContent = `${name || "Anonymous"} · ${time}`;
    return item;
  });
  element("questions").replaceChildren(...items.reverse());
  element("mine").hidden = items.length === 0;
}

async function ask() {
  const [code, name, text] = [joinedCode, element("name").value.trim(), element("question").value.trim()];
  if (!text) return element("question").focus();
  if (!name && element("name").required) {
    showOutcome({ error: "Add your name to send a question." });
    return element("name").focus();
  }
  showOutcome({});
  const reply = await post("/api/live/questions", { code, name, text }, element("send"));
  if (reply.error?.code === "NAME_REQUIRED") showNameRule({ required: true });
  if (reply.error) return showOutcome({ error: reply.error.message });

  const questions = [...ownQuestions(code), reply.question].slice(-keptQuestions);
  remember("live.name", name);
  remember(`live.mine.${code}`, JSON.stringify(questions));
  element("question").value = "";
  showCount();
  showOwnQuestions(questions);
  showOutcome({ sent: "Sent! The presenter can see your question." });
}

for (const [id, action] of Object.entries({ "join-form": join, "ask-form": ask })) {
  element(id).addEventListener("submit", (event) => {
    event.preventDefault();
    action();
  });
}
element("code").addEventListener("input", formatCodeField);
element("question").addEventListener("input", () => {
  showCount();
  showOutcome({});
});
element("leave").addEventListener("click", leave);

showView("join-view");
const knownCode = new URLSearchParams(location.search).get("code") || recall("live.code");
if (knownCode) {
  element("code").value = grouped(cleanCode(knownCode));
  join();
}
