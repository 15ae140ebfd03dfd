#include "video/conversion.h"

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>

#include "base/process.h"
#include "base/text.h"
#include "video/signature.h"
#include "video/subprocess.h"

namespace orvane::video {
namespace {

/// ffmpeg goes by content, and would follow a playlist to other files. A playlist can pass for an MP4 too
/// ("<!--ftyp"), but no text begins with the zeros of a small box's size.
bool isSafeToOpen(std::string_view start) {
    return looksLikeWebM(start) || (looksLikeMP4(start) && start[0] == '\0' && start[1] == '\0');
}

}  // namespace

std::string findFfmpeg() {
    const std::string folders = "/opt/homebrew/bin:/usr/local/bin:/usr/bin:" + rawEnv("PATH");
    for (const std::string_view folder : split(folders, ":")) {
        std::string path = std::string(folder) + "/ffmpeg";
        if (folder.starts_with('/') && access(path.c_str(), X_OK) == 0) return path;
    }
    return "";
}

Result<Conversion> Conversion::begin(std::string_view parentFolder) {
    // ffmpeg runs inside the folder, where a relative path would lead astray.
    std::error_code failure;
    const std::filesystem::path parent = std::filesystem::absolute(parentFolder, failure);
    if (failure) return Error(failure.message()).wrap("find the temporary folder");

    Conversion conversion(TRY(TemporaryFolder::create("vk-in-", parent.native())));
    conversion.input_ = Descriptor(open(conversion.inputPath().c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (!conversion.input_) return Error::fromErrno("create a temporary file");
    return conversion;
}

Result<File> Conversion::toMP4(const Context& ctx, const std::string& ffmpeg) const {
    if (ffmpeg.empty()) return Error("ffmpeg is not installed");
    const File input = TRY(original());
    if (!isSafeToOpen(TRY(input.read(0, signatureSize)))) return Error("not a WebM or MP4 video");

    const std::string output = inputPath() + ".mp4";
    TRY(runProgram(ctx,
                   {ffmpeg, "-y", "-i", inputPath(), "-c:v", "libx264", "-pix_fmt", "yuv420p", "-profile:v", "high",
                    "-level", "4.0", "-preset", "veryfast", "-movflags", "+faststart", output},
                   folder_.path()));
    return File::open(output);
}

}  // namespace orvane::video
