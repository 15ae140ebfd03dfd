const card = document.getElementById("card");
const colour = document.getElementById("colour");
const notice = document.getElementById("status");

let quotation = { text: "Well begun is half done.", author: "Proverb" };

function draw() {
  const pen = card.getContext("2d");
  pen.fillStyle = colour.value;
  pen.fillRect(0, 0, card.width, card.height);
  pen.fillStyle = "white";
  pen.textAlign = "center";
  pen.font = "72px serif";
  pen.fillText(`“${quotation.text}”`, card.width / 2, 330, card.width - 120);
  pen.font = "44px sans-serif";
  pen.fillText(quotation.author, card.width / 2, 440, card.width - 120);
}

/** Every request can fail, and the error's message is written to be shown. */
async function attempt(action) {
  try {
    notice.textContent = (await action()) ?? "";
  } catch (error) {
    notice.textContent = error.message;
  }
}

const on = (id, event, action) => document.getElementById(id).addEventListener(event, () => attempt(action));

on("another", "click", async () => {
  // The server adds the API key that the manifest declares. This page never sees it.
  const answer = await quenti.network.fetch({ url: "https://quotes.example.com/random" });
  if (answer.status !== 200) return "No quotation came. Try again.";
  quotation = JSON.parse(answer.text);
  draw();
});

on("add", "click", async () => {
  await quenti.design.addImage({ dataUrl: card.toDataURL("image/png") });
  return "Added to your page.";
});

on("colour", "change", async () => {
  draw();
  await quenti.storage.set({ colour: colour.value });
});

on("source", "click", async () => {
  await quenti.links.open("https://www.example.com/quotations");
});

draw();
attempt(async () => {
  colour.value = (await quenti.storage.get()).colour ?? colour.value;
  draw();
});
