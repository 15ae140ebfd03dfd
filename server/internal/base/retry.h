#pragma once

#include "base/context.h"

namespace orvane {

/// Repeats `attempt` once a second until it succeeds, for up to 30 seconds: the time that a peer which is
/// started together with us gets to come up. Gives the last outcome.
template <class Attempt>
auto awaitPeer(const Context& ctx, Attempt attempt) {
    const Context patience = ctx.withTimeout(30s);
    while (true) {
        auto outcome = attempt();
        if (outcome || patience.done() || !ctx.sleep(1s)) return outcome;
    }
}

}  // namespace orvane
