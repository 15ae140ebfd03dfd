/*
 * Runs the video conversion with shell scripts in place of ffmpeg, so that each test decides how
 * the program behaves. convert() writes the script, feeds the video to a Conversion and asks for
 * the MP4. The tests then look at the error, the processes and files left behind, and what the
 * script could see.
 */
#include "video/conversion.h"

#include <sys/wait.h>

#include <filesystem>
#include <future>

#include "base/text.h"
#include "support/results.h"

namespace orvane::video {
namespace {

namespace fs = std::filesystem;
using testing::HasSubstr;

class Converting : public testing::Test {
protected:
    /// Converts `video` with a shell script in place of ffmpeg.
    Result<File> convert(const Context& ctx, const std::string& script, std::string_view video = "\x1A\x45\xDF\xA3") {
        const std::string ffmpeg = tools.path() + "/ffmpeg";
        TRY(writeFile(ffmpeg, "#!/bin/sh\n" + script));
        fs::permissions(ffmpeg, fs::perms::owner_all);
        auto conversion = TRY(Conversion::begin(scratch.path()));
        TRY(conversion.append(video));
        return conversion.toMP4(ctx, ffmpeg);
    }

    const TemporaryFolder tools = must(TemporaryFolder::create("tools-"));
    // Kept apart from the script and its note, so that this folder can be expected to end up
    // empty.
    const TemporaryFolder scratch = must(TemporaryFolder::create("scratch-"));
};

TEST_F(Converting, AHungProgramLeavesNoChildAndNoFile) {
    const Context patience = Context::detached(30s);
    const std::string note = tools.path() + "/helper";
    std::stop_source leaving;
    // The shell and its sleeping helper both ignore TERM, so a polite signal ends neither. The pid
    // is moved into place once written, so the waiting test does not read an empty note.
    auto outcome = std::async(std::launch::async, [&] {
        return convert(Context(leaving.get_token()),
                       "trap '' TERM; sleep 60 & echo $! >pid; mv pid " + note + "; wait");
    });
    while (!fs::exists(note) && patience.sleep(10ms)) {
    }
    leaving.request_stop();

    EXPECT_TRUE(outcome.get().failedWith(errCanceled));
    // With WNOHANG, 0 would mean that a child still runs; -1 means that none is left, not even an
    // unreaped one.
    EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
    EXPECT_TRUE(fs::is_empty(scratch.path()));
    // The helper is a grandchild, which waitpid cannot see. Its exe link stops resolving once it
    // is dead, even before it is reaped.
    const fs::path helper = fs::path("/proc") / trim(must(readFile(note))) / "exe";
    while (fs::exists(helper)) must(patience.sleep(10ms));
}

TEST_F(Converting, TheProgramInheritsNoSecrets) {
    // dup2 leaves close-on-exec off, so the script would inherit 77 unless the conversion closes
    // it.
    const Descriptor inheritable(dup2(STDOUT_FILENO, 77));
    const File report = must(convert({}, R"({ env; ls /proc/$$/fd; } >"$3.mp4")"));
    EXPECT_THAT(split(must(report.readAll()), "\n"),
                testing::Each(testing::AllOf(Not(HasSubstr("PATH=")), testing::Ne("77"))));
}

TEST_F(Converting, APlaylistThatPassesForAnMP4IsNotOpened) {
    // Both inputs have ftyp at bytes 4 to 7. The first has text where the box length belongs and
    // is refused; the second has length 24 and reaches the script, as its exit status shows.
    EXPECT_THAT(failureOf(convert({}, "exit 3", "<!--ftypjp2 --><MPD/>")), HasSubstr("not a WebM or MP4"));
    EXPECT_THAT(failureOf(convert({}, "exit 3",
                                  {"\0\0\0\x18"
                                   "ftyp",
                                   8})),
                HasSubstr("status 3"));
}

}  // namespace
}  // namespace orvane::video
