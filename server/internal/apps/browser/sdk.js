// The app script, version 1. An app has no network and no storage of its own: it asks the editor, which is
// its parent window, through `window.quenti`. A failed request rejects with an Error that has a `code`.
(() => {
  "use strict";

  const protocol = 1;
  const pollInterval = 2000;
  const maxPolls = 150;

  const pending = new Map();
  const themeListeners = [];
  let lastId = 0;

  // The editor may be a web page or the desktop app; the server's frame policy says who may be the parent.
  const post = (message) => window.parent.postMessage({ quentiApp: protocol, ...message }, "*");

  function request(method, params) {
    return new Promise((resolve, reject) => {
      const id = ++lastId;
      post({ id, method, params: params ?? {} });
      pending.set(id, { resolve, reject });
    });
  }

  function settle({ id, ok, result, message, code }) {
    const waiting = pending.get(id);
    if (!waiting) return;
    pending.delete(id);
    if (ok) waiting.resolve(result);
    else waiting.reject(Object.assign(new Error(message || "The request failed."), { code }));
  }

  function applyTheme(theme) {
    document.documentElement.dataset.theme = theme;
    for (const listener of [...themeListeners]) {
      try {
        listener(theme);
      } catch (error) {
        reportError(error);
      }
    }
  }

  // The person signs in elsewhere, so the only way to learn of it is to keep asking.
  function untilConnected() {
    return new Promise((resolve) => {
      let answered = 0;
      const timer = setInterval(async () => {
        let connected;
        try {
          connected = Boolean((await request("account.status"))?.connected);
        } catch {
          return;
        }
        if (!connected && ++answered < maxPolls) return;
        clearInterval(timer);
        resolve({ connected });
      }, pollInterval);
    });
  }

  window.quenti = {
    design: {
      /** Adds { dataUrl }, or { url } on a hotlink host, to the page. Needs "design:addImage". */
      addImage: (picture) => request("design.addImage", picture),
      /**
       * Adds { provider: "youtube", videoId } or { provider: "file", url } with its `posterDataUrl`, and
       * optionally `title`, `autoplay`, `loop`, `muted` and `controls`. Needs "design:addEmbed".
       */
      addEmbed: (video) => request("design.addEmbed", video),
      /** Puts a picture in place of the selected one. Needs "design:replaceImage". */
      replaceImage: (picture) => request("design.replaceImage", picture),
      /** Gives { type: "image" | "other" | "none" }. Needs "design:readSelection". */
      getSelection: () => request("design.getSelection"),
      /** Gives { pages: [{ id, name, width, height }], current }. Needs "design:shareImages" or "design:sendVideo". */
      getPages: () => request("design.getPages"),
      /** Asks the person, then gives { urls } of up to 20 pages as JPEG, valid for an hour. Needs "design:shareImages". */
      sharePages: (options) => request("design.sharePages", options),
      /** Asks the person, then posts pages as a video, with `metadata`, to `url`. Needs "design:sendVideo". */
      sendVideo: (options) => request("design.sendVideo", options),
    },
    network: {
      /** Sends { url, method?, headers?, body? } to a declared host; gives { status, contentType, text, dataUrl }. */
      fetch: (options) => request("network.fetch", options),
    },
    storage: {
      /** Gives the object that the app saved for this person. */
      get: () => request("storage.get"),
      /** Replaces it with an object of up to 64 KB. */
      set: (value) => request("storage.set", { value }),
    },
    links: {
      /** Opens an address on a host of the manifest's `links` in the person's browser. */
      open: (url) => request("links.open", { url }),
    },
    account: {
      /** Gives { connected }. */
      status: () => request("account.status"),
      /** Call it from a click. Opens the provider's sign-in, and gives { connected } within about five minutes. */
      connect: () => request("account.connect").then(untilConnected),
      disconnect: () => request("account.disconnect"),
    },
    /** Calls `listener(theme)` whenever the editor sends its theme. */
    onTheme(listener) {
      themeListeners.push(listener);
    },
  };

  window.addEventListener("message", ({ source, data }) => {
    if (source !== window.parent || typeof data !== "object" || data?.quentiApp !== protocol) return;
    // A message about the theme is never a reply, even one whose theme is empty.
    if (!("theme" in data)) settle(data);
    else if (data.theme) applyTheme(data.theme);
  });

  post({ ready: true });
})();
