#include "marketplace/package.h"

#include <fmt/core.h>
#include <sys/stat.h>
#include <zip.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <filesystem>

#include "base/files.h"
#include "base/handle.h"
#include "base/text.h"
#include "outbound/client.h"

namespace orvane::marketplace {
namespace {

namespace fs = std::filesystem;

using Archive = Handle<zip_t, zip_discard>;
using Source = Handle<zip_source_t, zip_source_free>;

constexpr ErrorKind errTooManyFiles{"too many files"};

constexpr zip_int64_t maxMembers = 300;
constexpr size_t maxPathSize = 1024;
/// A draft runs before anyone has reviewed it, and each placeholder in its manifest can grow to a whole key.
constexpr size_t maxManifestSize = 64 * KiB;
constexpr uint32_t deflateLevel = 6;

Error zipError(zip_error_t* error) { return Error(zip_error_strerror(error)).wrap("zip"); }
Error zipError(const Archive& archive) { return zipError(zip_get_error(archive.get())); }
Error notAllowed(std::string_view name) { return Error("file " + quote(name) + " is not allowed"); }

std::string_view tailOf(std::string_view bytes, size_t size) {
    return bytes.substr(bytes.size() - std::min(bytes.size(), size));
}

/// In linear time, which `std::string_view::find` does not promise.
bool occursMoreThan(int64_t times, std::string_view needle, std::string_view bytes) {
    for (; times >= 0; --times) {
        const void* found = bytes.empty() ? nullptr : memmem(bytes.data(), bytes.size(), needle.data(), needle.size());
        if (found == nullptr) return false;
        bytes = {static_cast<const char*>(found) + needle.size(), bytes.data() + bytes.size()};
    }
    return true;
}

/// The bytes outlive it.
Source sourceOver(std::string_view bytes) {
    Source source(zip_source_buffer_create(bytes.data(), bytes.size(), 0, nullptr));
    INVARIANT(source != nullptr);
    return source;
}

Result<Archive> openArchive(const Source& source, int flags) {
    zip_error_t error;
    zip_error_init(&error);
    const ScopeExit release([&] { zip_error_fini(&error); });
    Archive archive(zip_open_from_source(source.get(), flags, &error));
    if (!archive) return zipError(&error);
    zip_source_keep(source.get());  // The archive has taken a reference of its own.
    return archive;
}

/// Folders, and what macOS adds to an archive.
bool isSkipped(std::string_view name) {
    return name.ends_with('/') || name.starts_with("__MACOSX/") || name == ".DS_Store" || name.ends_with("/.DS_Store");
}

bool isAllowedName(std::string_view name) {
    const auto fitsFileSystem = [](std::string_view element) { return element.size() <= NAME_MAX; };
    return name.size() <= maxPathSize && apps::validFile(name) && !name.contains('\\') &&
           !apps::contentTypeOf(name).empty() && std::ranges::all_of(split(name, "/"), fitsFileSystem);
}

/// libzip turns NUL in a name into a space. Such a name then stands nowhere in the archive's directory, which
/// is at its end.
bool isNameAsWritten(std::string_view name, std::string_view bytes) {
    return !name.contains(' ') || occursMoreThan(0, name, tailOf(bytes, MiB));
}

/// libzip reads the whole directory before we can count its members, and reads it again for every end record
/// that it finds. A few megabytes of both would keep it busy for many minutes.
Result<> checkDirectoryCost(std::string_view bytes) {
    constexpr std::string_view directoryEntry = "PK\1\2";
    constexpr std::string_view endRecord("PK\5\6\0\0\0\0", 8);
    // With room for the same bytes turning up by chance in the members' contents.
    if (occursMoreThan(2 * maxMembers, directoryEntry, bytes)) return errTooManyFiles;
    if (occursMoreThan(1, endRecord, tailOf(bytes, 65 * KiB))) return Error("zip: more than one end record");
    return {};
}

bool isRegularFile(const Archive& archive, zip_uint64_t index) {
    constexpr zip_uint32_t dosFolder = 0x10;
    zip_uint8_t system = 0;
    zip_uint32_t attributes = 0;
    if (zip_file_get_external_attributes(archive.get(), index, 0, &system, &attributes) != 0) return false;
    if (system != ZIP_OPSYS_UNIX && system != ZIP_OPSYS_OS_X) return (attributes & dosFolder) == 0;
    const zip_uint32_t type = (attributes >> 16) & S_IFMT;
    return type == 0 || type == S_IFREG;
}

/// Whether one would be a file where the other needs a folder.
bool collide(std::string_view left, std::string_view right) {
    if (left.size() > right.size()) std::swap(left, right);
    return left.size() < right.size() && right[left.size()] == '/' && right.starts_with(left);
}

Result<std::string> readMember(const Archive& archive, const zip_stat_t& member, size_t budget) {
    if (member.comp_method != ZIP_CM_STORE && member.comp_method != ZIP_CM_DEFLATE) {
        return Error("zip: unsupported compression method");
    }
    const Handle<zip_file_t, zip_fclose> file(zip_fopen_index(archive.get(), member.index, 0));
    if (!file) return zipError(archive);

    std::string content;
    std::string piece(64 * KiB, '\0');
    while (const zip_int64_t size = zip_fread(file.get(), piece.data(), piece.size())) {
        if (size < 0) return zipError(zip_file_get_error(file.get()));
        if (content.size() + static_cast<size_t>(size) > budget) {
            return Error(fmt::format("file {} is too large: the files of a package hold at most {} MiB in all",
                                     quote(member.name), maxPackageSize / MiB));
        }
        content.append(piece, 0, static_cast<size_t>(size));
    }
    if (content.size() != member.size) return Error("zip: a file is not of its stated size");
    return content;
}

Result<Files> readFiles(std::string_view bytes) {
    TRY(checkDirectoryCost(bytes));
    const Archive archive = TRY(openArchive(sourceOver(bytes), ZIP_RDONLY));
    const zip_int64_t count = zip_get_num_entries(archive.get(), 0);
    if (count > maxMembers) return errTooManyFiles;

    Files files;
    size_t budget = maxPackageSize;
    for (zip_uint64_t index = 0; std::cmp_less(index, count); ++index) {
        zip_stat_t member;
        if (zip_stat_index(archive.get(), index, ZIP_FL_ENC_RAW, &member) != 0) return zipError(archive);
        const std::string name = member.name;
        if (isSkipped(name)) continue;
        if (!isAllowedName(name) || !isNameAsWritten(name, bytes) || !isRegularFile(archive, index) ||
            std::ranges::any_of(files, [&](const auto& file) { return collide(file.first, name); })) {
            return notAllowed(name);
        }
        // Only one of them could be served, and it need not be the one that an unzipping reviewer reads.
        if (files.contains(name)) return Error(fmt::format("file {} is named twice in the zip", quote(name)));
        std::string content = TRY(readMember(archive, member, budget));
        budget -= content.size();
        files[name] = std::move(content);
    }
    return files;
}

/// Anything else in the folder, such as a ".env", is not part of the app and must not be published.
Result<Files> servableFiles(const fs::path& folder) {
    Files files;
    std::error_code failure;
    for (fs::recursive_directory_iterator entry(folder, failure), end; !failure && entry != end;
         entry.increment(failure)) {
        const fs::file_status status = entry->symlink_status(failure);
        if (fs::is_directory(status)) continue;
        if (!fs::is_regular_file(status)) return Error(entry->path().string() + " is not a regular file");
        const std::string name = entry->path().lexically_relative(folder).string();
        if (isAllowedName(name) && !isSkipped(name)) files[name] = TRY(readFile(entry->path().string()));
    }
    if (failure) return Error(failure.message()).wrap(folder.string());
    return files;
}

/// The content outlives the archive.
Result<> addMember(const Archive& archive, const std::string& name, std::string_view content) {
    const Source source = sourceOver(content);
    const zip_int64_t added = zip_file_add(archive.get(), name.c_str(), source.get(), ZIP_FL_ENC_GUESS);
    if (added < 0) return zipError(archive);
    zip_source_keep(source.get());  // The archive has taken a reference of its own.
    const auto index = static_cast<zip_uint64_t>(added);
    if (zip_set_file_compression(archive.get(), index, ZIP_CM_DEFLATE, deflateLevel) != 0 ||
        zip_file_set_dostime(archive.get(), index, 0, 0, 0) != 0) {
        return zipError(archive);
    }
    return {};
}

Result<std::string> contentOf(const Source& source) {
    zip_stat_t whole;
    if (zip_source_stat(source.get(), &whole) == 0 && zip_source_open(source.get()) == 0) {
        std::string bytes(whole.size, '\0');
        if (std::cmp_equal(zip_source_read(source.get(), bytes.data(), bytes.size()), bytes.size())) return bytes;
    }
    return zipError(zip_source_error(source.get()));
}

}  // namespace

Result<Package> unzipPackage(std::string_view bytes) {
    if (bytes.size() > maxPackageSize) return outbound::errResponseTooLarge;
    Files files = TRY(readFiles(bytes));
    const auto text = files.find(apps::manifestFile);
    if (text == files.end()) return Error("manifest.json must be at the top of the zip");
    if (text->second.size() > maxManifestSize) return Error("manifest.json is over 64 KB");
    apps::Manifest manifest = TRY(apps::parseManifest(text->second));
    return Package{std::move(manifest), std::move(files)};
}

Result<> checkFiles(const Package& package) {
    apps::FileSizes sizes;
    for (const auto& [path, content] : package.files) sizes.emplace(path, content.size());
    return apps::checkFiles(package.manifest, "zip", sizes,
                            [&](std::string_view path) -> std::optional<apps::PackageFile> {
                                const auto file = package.files.find(path);
                                if (file == package.files.end()) return std::nullopt;
                                return apps::PackageFile{.size = file->second.size(), .bytes = file->second};
                            });
}

Result<Package> readPackage(std::string_view bytes) {
    Package package = TRY(unzipPackage(bytes));
    TRY(checkFiles(package));
    return package;
}

Result<std::string> zipPackage(const std::string& folder) {
    const Files files = TRY(servableFiles(folder));
    if (!files.contains(apps::manifestFile)) return Error("manifest.json is missing").wrap(folder);
    const Source target = sourceOver({});
    Archive archive = TRY(openArchive(target, ZIP_TRUNCATE));
    for (const auto& [name, content] : files) TRY(addMember(archive, name, content));
    if (zip_close(archive.get()) != 0) return zipError(archive);
    std::ignore = archive.release();  // Closing has freed it.
    return contentOf(target);
}

}  // namespace orvane::marketplace
