import { execFileSync } from "node:child_process";
import { chromium } from "playwright-core";
import { atEnd } from "./cleanup.js";

/** Headless Chromium, closed when the tests end. */
export async function launchBrowser(args = []) {
  const executablePath = execFileSync("sh", ["-c", "command -v chromium"], { encoding: "utf8" }).trim();
  const browser = await chromium.launch({ executablePath, args: ["--disable-gpu", "--disable-quic", ...args] });
  atEnd(() => browser.close());
  return browser;
}

/** A page in a fresh profile, signed in as `client` when one is given. `page.problems` collects its errors. */
export async function openPage(browser, { client, ...options } = {}) {
  const context = await browser.newContext(options);
  if (client) await context.addCookies([...client.cookies].map(([name, value]) => ({ name, value, url: client.url })));
  const page = await context.newPage();
  page.problems = [];
  page.on("pageerror", (error) => page.problems.push(error.message));
  page.on("console", (message) => message.type() === "error" && page.problems.push(message.text()));
  return page;
}
