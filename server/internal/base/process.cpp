#include "base/process.h"

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>

#include <csignal>
#include <cstdlib>

namespace orvane {
namespace {

sigset_t stopSignalSet() {
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    return signals;
}

}  // namespace

std::string rawEnv(const std::string& name) {
    const char* value = std::getenv(name.c_str());
    return value != nullptr ? value : "";
}

unsigned processorCount() {
    cpu_set_t allowed;
    return sched_getaffinity(0, sizeof allowed, &allowed) == 0 ? static_cast<unsigned>(CPU_COUNT(&allowed)) : 1;
}

void prepareProcess() {
    const sigset_t signals = stopSignalSet();
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    (void)std::signal(SIGPIPE, SIG_IGN);

    if (rlimit descriptors{}; getrlimit(RLIMIT_NOFILE, &descriptors) == 0) {
        descriptors.rlim_cur = descriptors.rlim_max;
        setrlimit(RLIMIT_NOFILE, &descriptors);
    }
}

StopSignals::StopSignals()
    : watcher_([this] {
          const sigset_t signals = stopSignalSet();
          int received = 0;
          sigwait(&signals, &received);
          stop_.request_stop();
      }) {}

StopSignals::~StopSignals() {
    if (!stop_.stop_requested()) pthread_kill(watcher_.native_handle(), SIGINT);
    watcher_.join();
}

void StopSignals::wait() const {
    while (context().sleep(1h)) {
    }
}

}  // namespace orvane
