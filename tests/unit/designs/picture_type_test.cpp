#include <gtest/gtest.h>

#include "app/core/objects.h"

namespace orvane::app {
namespace {

constexpr std::string_view png = "\x89PNG\r\n\x1a\nrest";
constexpr std::string_view jpeg = "\xff\xd8\xff\xe0rest";

TEST(PictureType, TrustsAStoredTypeAndReadsTheBytesWhereItSaysNothing) {
    struct Case {
        std::string_view stored, bytes, served;
    };
    for (const auto& [stored, bytes, served] : std::initializer_list<Case>{
             {"image/png", png, "image/png"},
             // An uploaded drawing, whose bytes are not to decide what it is.
             {"image/svg+xml", "<svg/>", "image/svg+xml"},
             // What copies of the bucket give an object whose key has no extension.
             {"binary/octet-stream", png, "image/png"},
             {"application/octet-stream", jpeg, "image/jpeg"},
             {"", jpeg, "image/jpeg"},
             {"binary/octet-stream", "<svg/>", "application/octet-stream"},
         }) {
        const storage::Object object{.bytes = std::string(bytes), .contentType = std::string(stored)};
        EXPECT_EQ(pictureType(object), served) << "stored as " << stored;
    }
}

}  // namespace
}  // namespace orvane::app
