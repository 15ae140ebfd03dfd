/*
 * Checks the S3 client in three ways: whole objects and multipart uploads on a real service, a
 * finish against a scripted local server, and signing alone with nothing sent. The real service's
 * endpoint and keys come from test settings. Steps that a test builds on go through must, while
 * expected failures are compared by their error.
 */
#include "storage/store.h"

#include "base/crypto.h"
#include "support/peers.h"
#include "support/results.h"

namespace orvane::storage {
namespace {

// Six random bytes give twelve hex digits, so that each call names a bucket of its own and runs do
// not share one.
Settings realService() {
    return {testSetting("TEST_S3_ENDPOINT"), testSetting("TEST_S3_ACCESS_KEY"), testSetting("TEST_S3_SECRET_KEY"),
            "test" + encodeHex(randomBytes(6))};
}

TEST(Store, PutsGetsAndRemoves) {
    const Store store = must(Store::connect({}, realService()));
    const std::string key = "a/é +%?#&.json";
    const std::string looksLikeAnError = "<Error><Code>NoSuchKey</Code></Error>";
    must(store.put({}, key, "image/svg+xml", looksLikeAnError));
    EXPECT_EQ(must(store.get({}, key)).bytes, looksLikeAnError);
    EXPECT_EQ(must(store.get({}, key)).contentType, "image/svg+xml");
    // An empty and a missing key must neither fail the call nor keep the real one from going.
    must(store.remove({}, {"", "missing", key}));
    EXPECT_TRUE(store.get({}, key).failedWith(errNotFound));
    EXPECT_TRUE(store.open({}, key).failedWith(errNotFound));
}

TEST(Store, CompletesOnlyAWholeUploadAndReadsItByRange) {
    const Store store = must(Store::connect({}, realService()));
    const std::string first = randomBytes(5 * MiB);
    const std::string id = must(store.beginUpload({}, "video", "video/mp4"));
    // Part 2 goes first, so the finish below finds 3 bytes of 5 MiB + 3 and must refuse, yet leave
    // the upload open for part 1.
    must(store.putPart({}, "video", id, 2, "end"));
    int64_t received = 0;
    EXPECT_TRUE(store.finishUpload({}, "video", id, 5 * MiB + 3, &received).failedWith(errMissingParts));
    EXPECT_EQ(received, 3);
    must(store.putPart({}, "video", id, 1, first));
    must(store.finishUpload({}, "video", id, 5 * MiB + 3));

    const http::Content content = must(store.open({}, "video"));
    EXPECT_EQ(content.size, 5 * MiB + 3);
    std::string bytes;
    // The range crosses the boundary of the parts: two bytes end part 1 and "en" begins part 2.
    must(content.read(5 * MiB - 2, 4, [&](std::string_view piece) -> Result<> {
        bytes += piece;
        return {};
    }));
    EXPECT_EQ(bytes, first.substr(5 * MiB - 2) + "en");

    const std::string abandoned = must(store.beginUpload({}, "other", "video/mp4"));
    must(store.abortUpload({}, "other", abandoned));
    EXPECT_FALSE(store.putPart({}, "other", abandoned, 1, "x"));
}

TEST(Store, FollowsTheRegionPagesThePartsAndSeesAnErrorInA200) {
    std::string completion;
    // A signature for another region gets a 400 that names the right one, so the client has to
    // sign again.
    const TestServer service([&](http::Request& request, http::Response& response) {
        if (!request.headers.get("Authorization").contains("/eu-west-3/")) {
            return response.send(400, "application/xml", "<Error><Code>Wrong</Code><Region>eu-west-3</Region></Error>");
        }
        if (request.method == "POST") {
            completion = must(request.readBody(MiB));
            // Whitespace and an XML declaration stand before the error, so a look at the first
            // bytes would miss it.
            response.body = "\n  <?xml version=\"1.0\"?><Error><Code>InternalError</Code></Error>";
        } else if (request.query().get("part-number-marker") == "0") {
            response.body =
                "<L><IsTruncated>true</IsTruncated><NextPartNumberMarker>1</NextPartNumberMarker>"
                "<Part><PartNumber>1</PartNumber><ETag>a</ETag><Size>2</Size></Part></L>";
        } else {
            response.body = "<L><Part><PartNumber>2</PartNumber><ETag>b</ETag><Size>3</Size></Part></L>";
        }
    });
    const Store store = must(Store::connect({}, {service.address(), "key", "secret", "bucket"}));
    // Sizes 2 and 3, from two pages of the listing, make the expected 5, so the completion is
    // sent.
    const auto finished = store.finishUpload({}, "video", "id", 5);
    ASSERT_FALSE(finished);
    EXPECT_EQ(finished.error().peerCode(), "InternalError");
    EXPECT_THAT(completion, testing::ContainsRegex("<ETag>a<.*<ETag>b<"));
}

TEST(Store, SignsNoDefaultPort) {
    // Host loses a port only if it is its scheme's default: 443 stays under http.
    for (const auto& [address, host] :
         {std::pair{"https://s3.example:443/b", "s3.example"}, std::pair{"http://s3.example:80/b", "s3.example"},
          std::pair{"http://s3.example:443/b", "s3.example:443"}}) {
        outbound::Request request{.url = must(Url::parse(address))};
        signRequest(request, {"key", "secret", "region"}, Time());
        EXPECT_EQ(request.headers.get("Host"), host);
    }
}

}  // namespace
}  // namespace orvane::storage
