// The reference for the hub: the least that passes each message on to everyone in the sender's room.
import { WebSocketServer } from "ws";

const rooms = new Map();
const server = new WebSocketServer({ host: "127.0.0.1", port: 0, backlog: 4096 }).on("connection", (socket) => {
  socket
    .on("error", () => {})
    .on("message", (bytes) => {
      const { t, designId } = JSON.parse(bytes);
      if (t === "join") return rooms.set(designId, [...(rooms.get(designId) ?? []), socket]);
      for (const other of rooms.get(designId)) other.send(bytes, { binary: false });
    });
});
process.on("message", () => setTimeout(() => process.send(`ws://127.0.0.1:${server.address().port}`), 100));
