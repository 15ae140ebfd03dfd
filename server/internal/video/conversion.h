#pragma once

#include <string>
#include <string_view>

#include "base/files.h"

namespace orvane::video {

/// The path of ffmpeg, looked for anew on each call; empty when it is not installed.
std::string findFfmpeg();

/// One video on its way to becoming an H.264 MP4. It lies in a private folder, which goes when this does; a
/// `File` from here stays readable after that. For one thread.
class Conversion {
public:
    static Result<Conversion> begin(std::string_view parentFolder = temporaryRoot());

    /// Adds to the video.
    Result<> append(std::string_view bytes) { return writeAll(input_, bytes); }
    Result<File> original() const { return File::open(inputPath()); }

    /// Runs `ffmpeg` until it is done or the context ends. Anything but WebM and MP4 is refused unread.
    Result<File> toMP4(const Context& ctx, const std::string& ffmpeg) const;

private:
    explicit Conversion(TemporaryFolder folder) : folder_(std::move(folder)) {}
    std::string inputPath() const { return folder_.path() + "/in.webm"; }

    TemporaryFolder folder_;
    Descriptor input_;
};

}  // namespace orvane::video
