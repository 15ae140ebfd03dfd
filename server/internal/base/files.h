#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "base/clock.h"
#include "base/context.h"
#include "base/result.h"

/// Paths holding NUL are refused everywhere here, never truncated.
namespace orvane {

/// Owns a file descriptor.
class Descriptor {
public:
    explicit Descriptor(int number = -1) : number_(number) {}
    Descriptor(Descriptor&& other) noexcept : number_(std::exchange(other.number_, -1)) {}
    Descriptor& operator=(Descriptor other) noexcept {
        std::swap(number_, other.number_);
        return *this;
    }
    ~Descriptor();

    int get() const { return number_; }
    explicit operator bool() const { return number_ >= 0; }

private:
    int number_;
};

/// A regular file, open for reading.
struct File {
    Descriptor descriptor;
    uint64_t size = 0;
    Time modified;

    /// Fails for a folder or any other thing that is not a regular file.
    static Result<File> open(std::string_view path);
    /// Like `open`, for a relative path that neither ".." nor a symbolic link can lead out of `folder`.
    static Result<File> openBeneath(std::string_view folder, std::string_view path);
    static Result<File> adopt(Descriptor descriptor);

    /// Up to `count` bytes from `offset`; fewer only at the end of the file.
    Result<std::string> read(uint64_t offset, size_t count) const;
    Result<std::string> readAll() const;
};

Result<std::string> readFile(std::string_view path);
/// Creates or replaces the file, readable by its owner only.
Result<> writeFile(std::string_view path, std::string_view bytes);
Result<> writeAll(const Descriptor& descriptor, std::string_view bytes);

/// "TMPDIR", or "/tmp".
std::string temporaryRoot();

/// A new private folder, removed with its contents when this is destroyed.
class TemporaryFolder {
public:
    static Result<TemporaryFolder> create(std::string_view namePrefix, std::string_view parent = temporaryRoot());
    TemporaryFolder(TemporaryFolder&& other) noexcept : path_(std::exchange(other.path_, {})) {}
    ~TemporaryFolder();

    const std::string& path() const { return path_; }

private:
    explicit TemporaryFolder(std::string path) : path_(std::move(path)) {}
    std::string path_;
};

/// Waits until `descriptor` has one of the `poll` `events` and returns those it has, or fails when the
/// context ends.
Result<short> waitForDescriptor(const Context& ctx, int descriptor, short events);

}  // namespace orvane
