/*
 * Joins two people, a and b, to one room and plays the input's lines as their messages. After each
 * line the clock moves, the hub does its periodic work, and one item from the sender's outbox is
 * checked. The room must be gone once both have left.
 */
#include "base/text.h"
#include "fuzzer.h"
#include "realtime/hub.h"

// Each line is a message from one of two people in a room, in turn; "TICKET" stands for the sender's.
void orvane::fuzz(std::string_view input) {
    ManualClock clock;
    realtime::Hub hub("secret", clock);
    std::vector<std::pair<std::shared_ptr<realtime::Conn>, std::string>> people;
    for (const std::string name : {"a", "b"}) {
        // Each line moves the clock by 2 seconds, so from the 32nd line on these tickets are past
        // their expiry.
        const realtime::RoomTicket claims{.userId = name, .designId = "d", .exp = unixSeconds(clock.now()) + 60};
        const auto& [conn, ticket] = people.emplace_back(hub.add(name, [](http::Urgency) {}), sign("secret", claims));
        hub.receive(*conn, json::encode(json::Object{{"t", "join"}, {"clientId", name}, {"ticket", ticket}}));
    }
    for (size_t turn = 0; const std::string_view line : split(input, "\n")) {
        const auto& [conn, ticket] = people[turn++ % people.size()];
        hub.receive(*conn, replaceAll(line, "TICKET", ticket));
        clock.advance(2s);
        hub.sweep();
        hub.sendDueLists();
        const http::Outgoing outgoing = conn->outbox.next();
        std::optional<std::string> frame;
        if (const auto* text = std::get_if<std::string>(&outgoing)) frame = *text;
        if (const auto* pieces = std::get_if<http::Pieces>(&outgoing)) {
            // An empty list of pieces still counts as a frame, and would fail the check below.
            frame.emplace();
            for (const auto& piece : pieces->texts) *frame += *piece;
        }
        if (frame) INVARIANT(json::isValid(*frame) && isValidUtf8(*frame));
    }
    for (const auto& [conn, ticket] : people) hub.remove(*conn);
    INVARIANT(hub.stats()["rooms"] == 0);
}
