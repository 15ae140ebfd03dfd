/*
 * Starts a program with posix_spawn and polls it until it exits or the context ends. spawn sets up
 * the child's folder, streams, signals and process group; runProgram then holds the pid, and
 * relies on that group when it has to kill.
 */
#include "video/subprocess.h"

#include <fcntl.h>
#include <fmt/core.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include "base/handle.h"

namespace orvane::video {
namespace {

constexpr Duration pollInterval = 10ms;

/// The child leads a process group of its own.
Result<pid_t> spawn(std::vector<std::string>& command, const std::string& folder) {
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
    const ScopeExit release([&] {
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
    });

    int failure = posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
    for (const int descriptor : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
        if (failure == 0) failure = posix_spawn_file_actions_addopen(&actions, descriptor, "/dev/null", O_RDWR, 0);
    }
    // File actions run in the order they were added, so this closes what is above stderr after the
    // three streams are open.
    if (failure == 0) failure = posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);

    sigset_t signals;
    sigemptyset(&signals);
    posix_spawnattr_setsigmask(&attributes, &signals);
    sigfillset(&signals);
    posix_spawnattr_setsigdefault(&attributes, &signals);
    // The group attribute is left at its default of 0, which makes the child's own pid the group's
    // id; kill(-child) below depends on that.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);

    std::vector<char*> arguments;
    arguments.reserve(command.size() + 1);
    for (std::string& argument : command) arguments.push_back(argument.data());
    arguments.push_back(nullptr);
    char* environment[] = {nullptr};

    pid_t child = 0;
    if (failure == 0) failure = posix_spawn(&child, arguments[0], &actions, &attributes, arguments.data(), environment);
    if (failure == 0) return child;
    // posix_spawn returns its error number and need not set errno, which fromErrno reads.
    errno = failure;
    return Error::fromErrno("start " + command.front());
}

}  // namespace

Result<> runProgram(const Context& ctx, std::vector<std::string> command, const std::string& folder) {
    const pid_t child = TRY(spawn(command, folder));
    int status = 0;
    for (pid_t ended = 0; (ended = waitpid(child, &status, WNOHANG)) != child;) {
        if (ended < 0) return Error::fromErrno("wait for " + command.front());
        // A failed sleep means the context ended, and its error becomes the result.
        if (const auto waited = ctx.sleep(pollInterval); !waited) {
            kill(-child, SIGKILL);
            // The killed child stays a zombie until it is waited for, and a signal may interrupt
            // the wait.
            TEMP_FAILURE_RETRY(waitpid(child, &status, 0));
            return waited;
        }
    }
    if (WIFSIGNALED(status)) return Error(fmt::format("{} ended by signal {}", command.front(), WTERMSIG(status)));
    // The raw status holds the exit code in its upper byte: exit(1) gives 256, and WEXITSTATUS
    // turns that back into 1.
    if (status != 0) return Error(fmt::format("{} ended with status {}", command.front(), WEXITSTATUS(status)));
    return {};
}

}  // namespace orvane::video
