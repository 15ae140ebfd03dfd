/*
 * Opens, reads and writes files through owned descriptors, makes temporary folders, and waits for
 * descriptors under a `Context`. Both ways to open a `File` end in `adopt`, which examines the
 * open descriptor and not the path, so what was checked is what gets read. Reads and writes loop,
 * because the system may transfer less than asked or be interrupted by a signal.
 */
#include "base/files.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <filesystem>

#include "base/encoding.h"

namespace orvane {
namespace {

Result<Descriptor> openPath(std::string_view path, int flags) {
    // `c_str()` would end at the NUL and name a shorter path than the caller gave.
    if (path.contains('\0')) return Error("path holds NUL");
    // O_CLOEXEC keeps the descriptor out of programs that the process starts. The mode counts only
    // when O_CREAT makes the file.
    Descriptor descriptor(::open(std::string(path).c_str(), flags | O_CLOEXEC, 0600));
    if (!descriptor) return Error::fromErrno("open");
    return descriptor;
}

}  // namespace

Descriptor::~Descriptor() {
    if (number_ >= 0) ::close(number_);
}

Result<File> File::open(std::string_view path) {
    // Without O_NONBLOCK, opening a named pipe would wait for a writer.
    return adopt(TRY(openPath(path, O_RDONLY | O_NONBLOCK)));
}

Result<File> File::openBeneath(std::string_view folder, std::string_view path) {
    if (path.contains('\0')) return Error("path holds NUL");
    // O_PATH gives a starting point for the lookup without needing permission to read the folder.
    const Descriptor root = TRY(openPath(folder, O_PATH | O_DIRECTORY));
    const std::string name(path);
    // The kernel applies these limits at each step of the lookup, so a link or folder swapped in
    // meanwhile cannot lead outside. An absolute path fails too.
    const open_how how{.flags = O_RDONLY | O_NONBLOCK | O_CLOEXEC, .resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS};
    Descriptor descriptor(static_cast<int>(syscall(SYS_openat2, root.get(), name.c_str(), &how, sizeof how)));
    if (!descriptor) return Error::fromErrno("open");
    return adopt(std::move(descriptor));
}

Result<File> File::adopt(Descriptor descriptor) {
    struct stat status{};
    if (fstat(descriptor.get(), &status) != 0) return Error::fromErrno("stat");
    if (!S_ISREG(status.st_mode)) return Error("not a regular file");
    return File{std::move(descriptor), static_cast<uint64_t>(status.st_size), fromUnixSeconds(status.st_mtime)};
}

Result<std::string> File::read(uint64_t offset, size_t count) const {
    std::string bytes(count, '\0');
    size_t filled = 0;
    while (filled < count) {
        // pread leaves the descriptor's own position alone, so reads of one `File` from several
        // threads do not disturb each other.
        const ssize_t got =
            pread(descriptor.get(), &bytes[filled], count - filled, static_cast<off_t>(offset + filled));
        if (got == 0) break;
        // After EINTR `filled` is unchanged, and the same range is asked for again.
        if (got < 0 && errno != EINTR) return Error::fromErrno("read");
        if (got > 0) filled += static_cast<size_t>(got);
    }
    bytes.resize(filled);
    return bytes;
}

Result<std::string> File::readAll() const {
    // The size is only a hint: files under /proc and /sys report none.
    std::string bytes = TRY(read(0, size));
    // Goes on until an empty piece marks the end, so a file that has grown since `adopt` is read
    // in full too.
    while (true) {
        const std::string more = TRY(read(bytes.size(), 4 * KiB));
        if (more.empty()) return bytes;
        bytes += more;
    }
}

Result<std::string> readFile(std::string_view path) { return TRY(File::open(path)).readAll(); }

Result<> writeFile(std::string_view path, std::string_view bytes) {
    // The temporary descriptor lives until the end of this statement, so it stays open while
    // `writeAll` runs.
    return writeAll(TRY(openPath(path, O_WRONLY | O_CREAT | O_TRUNC)), bytes);
}

Result<> writeAll(const Descriptor& descriptor, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t written = ::write(descriptor.get(), bytes.data(), bytes.size());
        if (written < 0 && errno != EINTR) return Error::fromErrno("write");
        if (written > 0) bytes.remove_prefix(static_cast<size_t>(written));
    }
    return {};
}

std::string temporaryRoot() {
    const char* folder = std::getenv("TMPDIR");
    return folder != nullptr && *folder != '\0' ? folder : "/tmp";
}

Result<TemporaryFolder> TemporaryFolder::create(std::string_view namePrefix, std::string_view parent) {
    std::string path = std::string(parent).append("/").append(namePrefix).append("XXXXXX");
    if (path.contains('\0')) return Error("path holds NUL");
    // mkdtemp replaces the six X in place, so `path` then holds the real name, and gives the
    // folder mode 0700.
    if (mkdtemp(path.data()) == nullptr) return Error::fromErrno("create temporary folder");
    return TemporaryFolder(std::move(path));
}

TemporaryFolder::~TemporaryFolder() {
    std::error_code ignored;
    // The path is empty after a move, which leaves the removal to the new owner. The error code
    // keeps a failed removal from throwing out of the destructor.
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
}

Result<short> waitForDescriptor(const Context& ctx, int descriptor, short events) {
    // Most waits are over at once, so the descriptor that lets a cancellation interrupt the wait is
    // made only for those that last.
    constexpr int briefMilliseconds = 20;
    // poll skips an entry whose descriptor is negative. The first call passes just one entry, and
    // the second gets its descriptor later.
    std::array<pollfd, 2> watched{{{descriptor, events, 0}, {-1, POLLIN, 0}}};
    // A descriptor that is ready at once is reported even if the context has ended. A timeout or
    // an error falls through to the longer wait.
    if (poll(watched.data(), 1, std::min(briefMilliseconds, ctx.pollMilliseconds())) > 0) return watched[0].revents;

    const Descriptor wake(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!wake) return Error::fromErrno("eventfd");
    watched[1].fd = wake.get();
    // Declared after `wake`, so it is destroyed first, and its destructor waits for a callback
    // still running on another thread; the eventfd is thus open whenever the callback writes. If
    // the stop was requested before this line, the callback runs right here.
    const std::stop_callback onCancel(ctx.stopToken(), [&wake] { eventfd_write(wake.get(), 1); });
    while (true) {
        // A cancellation only wakes the poll; this check turns it into the error. It also runs
        // again after each capped poll of a minute, and after a signal.
        TRY(ctx.check());
        const int ready = poll(watched.data(), watched.size(), ctx.pollMilliseconds());
        if (ready < 0 && errno != EINTR) return Error::fromErrno("poll");
        // poll also reports POLLERR, POLLHUP and POLLNVAL unasked, so the result can hold bits
        // outside `events`.
        if (ready > 0 && watched[0].revents != 0) return watched[0].revents;
    }
}

}  // namespace orvane
