#pragma once

#include <string>
#include <thread>

#include "base/context.h"

namespace orvane {

/// An environment variable exactly as it is set; empty when it is not.
std::string rawEnv(const std::string& name);

/// The processors that this process may run on.
unsigned processorCount();

/// What both programs do first, before any thread exists: block the stop signals for `StopSignals`,
/// survive writes to closed sockets, and allow as many descriptors as the system grants.
void prepareProcess();

/// Turns the first interrupt or terminate signal into the end of a context; later ones change nothing.
class StopSignals {
public:
    StopSignals();
    ~StopSignals();

    Context context() const { return Context(stop_.get_token()); }
    /// Returns once a signal has come.
    void wait() const;

private:
    std::stop_source stop_;
    std::thread watcher_;
};

}  // namespace orvane
