#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "askquenti/conversation.h"
#include "base/clock.h"

/// The agent builds a deck with tools that the editor carries out, one turn at a time.
namespace orvane::askquenti {

/// What this server is set up for, beyond the tools that always work.
struct Abilities {
    bool webSearch = false;
    bool stockPhotos = false;
    bool pictureGeneration = false;
};

/// The tools to offer, each from its file in tools/.
std::vector<Tool> agentTools(const Abilities& abilities);

/// The turns for one deck. The editor keeps their history.
struct AgentRun {
    const std::string firstMessage;
    const Instant started;
    std::atomic<int64_t> turns = 0;
};

/// The runs that have been paid for. A run id names a run only among its own person's. In memory; safe from any
/// thread.
class AgentRuns {
public:
    explicit AgentRuns(const Clock& clock) : clock_(clock) {}

    /// Null when there is none.
    std::shared_ptr<AgentRun> find(const std::string& userId, const std::string& runId) const;
    /// Replaces a run of the same id, and forgets every run that began more than an hour ago.
    std::shared_ptr<AgentRun> start(const std::string& userId, const std::string& runId, std::string firstMessage);

private:
    const Clock& clock_;
    mutable std::mutex mutex_;
    std::map<std::pair<std::string, std::string>, std::shared_ptr<AgentRun>> runs_;
};

}  // namespace orvane::askquenti
