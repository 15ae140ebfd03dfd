const noteSizes = [15, 17, 19, 22, 26, 30, 36];
const defaultSizeIndex = 2;
const pollPause = { visible: 1000, hidden: 4000, afterTap: 250 };
const requestLimit = 5000;
const problemSpan = 4000;
const swipeDistance = 70;

const token = location.hash.slice(1);
const element = (id) => document.getElementById(id);
const onTap = (id, action) => element(id).addEventListener("click", action);

/** Stores `value` when one is given, and gives what is stored. A browser that refuses storage keeps nothing. */
function stored(key, value) {
  try {
    if (value !== undefined) localStorage.setItem(key, value);
    return localStorage.getItem(key) ?? "";
  } catch {
    return "";
  }
}

function ownDeviceId() {
  if (/^[A-Za-z0-9_-]{8,64}$/.test(stored("remote.device"))) return stored("remote.device");
  const id = [...crypto.getRandomValues(new Uint8Array(16))].map((byte) => byte.toString(16).padStart(2, "0")).join("");
  stored("remote.device", id);
  return id;
}

const deviceId = ownDeviceId();

/** Gives the reply, or { error: { code, message } }. */
async function post(path, fields) {
  const response = await fetch(path, {
    method: "POST",
    cache: "no-store",
    body: JSON.stringify({ token, deviceId, ...fields }),
    headers: { "Content-Type": "application/json", "X-Quenti-Request": "1" },
    signal: AbortSignal.timeout?.(requestLimit),
  }).catch(() => null);
  const reply = await response?.json().catch(() => null);
  if (reply?.ok) return reply;
  return { error: { code: response?.status, message: "Can’t reach the presentation.", ...reply?.error } };
}

// What is shown

let view = "";
/** The last answer to a poll; null before the first. */
let state = null;

function showView(name) {
  view = name;
  for (const section of document.querySelectorAll(".view")) section.hidden = section.id !== `${name}-view`;
  for (const sheet of document.querySelectorAll("dialog")) sheet.close();
}

/** Leaves equal text alone, so that a poll does not disturb a selection or a screen reader. */
function showText(id, text) {
  if (element(id).textContent === text) return;
  element(id).textContent = text;
  element(id).scrollTop = 0;
}

function showStatus(text, { connected = false } = {}) {
  showText("status", text);
  element("status").classList.toggle("connected", connected);
}

let problemTimer;

function showProblem(message) {
  clearTimeout(problemTimer);
  if (message) problemTimer = setTimeout(showProblem, problemSpan, "");
  showText("problem", message);
  element("problem").hidden = !message;
}

function showState() {
  const { page, pages, paused, title } = state;
  const notes = state.notes.trim();
  showText("page", `Page ${page + 1} / ${pages}`);
  showText("title", title);
  showText("notes", notes || "No notes for this page.");
  element("notes").classList.toggle("empty", !notes);
  element("paused").hidden = !paused;
  element("previous").disabled = paused || page <= 0;
  element("next").disabled = paused || page >= pages - 1;
  element("open-magic").disabled = element("first").disabled = paused;
}

let sizeIndex = defaultSizeIndex;

function setNoteSize(index) {
  sizeIndex = index in noteSizes ? index : defaultSizeIndex;
  stored("remote.size", sizeIndex);
  element("notes").style.fontSize = `${noteSizes[sizeIndex]}px`;
  element("smaller").disabled = sizeIndex === 0;
  element("larger").disabled = sizeIndex === noteSizes.length - 1;
}

// Polling

let pollTimer;
/** Changes with everything that makes the answer to an earlier poll out of date. */
let epoch = 0;

function pollAfter(pause) {
  epoch++;
  clearTimeout(pollTimer);
  pollTimer = setTimeout(poll, pause);
}

async function poll() {
  if (view !== "main") return;
  const askedIn = epoch;
  const reply = await post("/api/remote/state");
  if (askedIn !== epoch || view !== "main") return;
  if (reply.error?.code === "NOT_FOUND") return showView("ended");
  if (reply.error) {
    showStatus("Reconnecting…");
  } else {
    state = reply;
    showStatus(`Connected (${state.connected})`, { connected: true });
    showState();
  }
  pollAfter(document.hidden ? pollPause.hidden : pollPause.visible);
}

function connect() {
  showView("main");
  showStatus("Connecting…");
  showProblem("");
  pollAfter(0);
}

// Commands

/** Taps go out one at a time, so that they arrive in order. None is repeated: it may have arrived. */
const waiting = [];

function send(command) {
  if (!state || state.paused) return;
  navigator.vibrate?.(12);
  if (waiting.push(command) === 1) sendWaiting();
}

async function sendWaiting() {
  while (waiting.length > 0) {
    const { error, page } = await post("/api/remote/command", waiting[0]);
    // Taps that queued up behind a failure would surprise the presenter if they arrived later.
    waiting.splice(0, error ? waiting.length : 1);
    if (!error) state.page = page;
    if (error?.code === "PAUSED") state.paused = true;
    showProblem(error && !state.paused ? error.message : "");
    showState();
    pollAfter(pollPause.afterTap);
  }
}

function watchSwipes(area) {
  let start = null;
  area.addEventListener("touchstart", ({ touches }) => (start = touches.length === 1 ? touches[0] : null), {
    passive: true,
  });
  area.addEventListener("touchend", ({ changedTouches: [end] }) => {
    if (!start) return;
    const [across, down] = [end.clientX - start.clientX, end.clientY - start.clientY];
    start = null;
    if (Math.abs(across) > Math.max(swipeDistance, Math.abs(down))) send({ kind: across < 0 ? "next" : "prev" });
  });
}

onTap("previous", () => send({ kind: "prev" }));
onTap("next", () => send({ kind: "next" }));
onTap("first", () => send({ kind: "first" }));
for (const button of document.querySelectorAll("[data-effect]")) {
  button.addEventListener("click", () => send({ kind: "magic", effect: button.dataset.effect }));
}
watchSwipes(element("notes"));

for (const sheet of document.querySelectorAll("dialog")) {
  onTap(`open-${sheet.id}`, () => sheet.showModal());
  // The form fills the sheet, so a tap on the dialog itself is one on its backdrop.
  onTap(sheet.id, ({ target }) => target === sheet && sheet.close());
}
onTap("smaller", () => setNoteSize(sizeIndex - 1));
onTap("larger", () => setNoteSize(sizeIndex + 1));
onTap("disconnect", () => showView("disconnected"));
onTap("reconnect", connect);

document.addEventListener("visibilitychange", () => document.hidden || pollAfter(0));
addEventListener("hashchange", () => location.reload());

setNoteSize(Number.parseInt(stored("remote.size"), 10));
/^[A-Za-z0-9]{32}$/.test(token) ? connect() : showView("scan");
