import { newDesign } from "./designs.js";
import { unique } from "./server.js";

export const invalid = (message) => ({ code: "INVALID_ARGUMENT", message });

/** The base64 of `size` bytes that begin as a JPEG does. */
export const jpegOf = (size) => Buffer.alloc(size, "ffd8ff", "hex").toString("base64");

/** Publishes a new design at a new address. Returns { designId, slug }, as most methods name a site. */
export async function newSite(owner, content = {}) {
  const site = { designId: await newDesign(owner), slug: unique("site-") };
  await owner.call("Website.publish", { ...site, html: "<p>Home</p>", ...content });
  return site;
}
