/*
 * Runs download_with_retry against a local HTTP double and checks the staged body, the requests
 * that arrived, the log lines and the names left in the target folder. Each test first sets the
 * double's answers, then makes one call, which may cause several requests, and then inspects the
 * outcome. Failed downloads are also checked for leftovers in the folder. The pauses between
 * attempts are really waited for, so a test that uses all five attempts takes more than five
 * seconds.
 */
#include "core/cloud_artifacts/artifact_download.h"

#include <zlib.h>

#include <chrono>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/staged_file.h"
#include "support/file_contents.h"
#include "support/cloud_double.h"
#include "support/log_capture.h"
#include "support/temp_folder.h"

namespace vantro::core::cloud_artifacts {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using vantro::testing::CloudAnswer;
using vantro::testing::CloudDouble;
using vantro::testing::LogCapture;
using vantro::testing::RecordedRequest;
using vantro::testing::TempFolder;

// Packs the text in one deflate call. That works because the output buffer is sized for the worst
// case up front, so Z_FINISH can write the whole stream without a loop.
std::string gzip(const std::string& text) {
    // Zeroed fields leave the allocator pointers null, which makes zlib use its default allocator.
    z_stream stream{};
    // Window bits of 15 select the largest window, and adding 16 asks for a gzip header and
    // trailer instead of the zlib ones.
    deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
    // compressBound allows for the smaller zlib wrapper, and the extra 64 bytes leave room for the
    // gzip one.
    std::string out(compressBound(static_cast<uLong>(text.size())) + 64, '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    stream.avail_in = static_cast<uInt>(text.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    deflate(&stream, Z_FINISH);
    // Drops the unused tail of the buffer, which would otherwise be served as part of the body.
    out.resize(stream.total_out);
    deflateEnd(&stream);
    return out;
}

// Lists one level of the folder in no particular order, so callers compare the result with an
// empty list or a single name.
std::vector<std::string> names_in(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    return names;
}

// Fixture with a fresh folder and double for each test. The client is built from
// download_client_options, so the header, redirect and compression checks apply to those options.
class ArtifactDownloadTest : public ::testing::Test {
protected:
    std::string body_of(const platform::StagedFile& file) { return vantro::testing::file_contents(file.path()); }

    TempFolder folder_;
    CloudDouble cloud_;
    const infra::http::Client client_{download_client_options()};
};

TEST_F(ArtifactDownloadTest, RetriesEveryFailureWithGrowingPausesUntilTheFifthAttempt) {
    cloud_.route("GET", "/files/a.png", [](const RecordedRequest&) { return CloudAnswer::json("the body"); });
    // The four queued 404 answers are used up before the route above replies, so the fifth attempt
    // is the first to get the body. They also show that a client error such as 404 is retried.
    cloud_.queue("GET", "/files/a.png", std::vector<CloudAnswer>(4, CloudAnswer::status_only(404)));
    LogCapture log;
    const auto started = std::chrono::steady_clock::now();
    auto file = download_with_retry(client_, cloud_.base_url() + "/files/a.png", folder_ / "a.png", {});
    const auto waited = std::chrono::steady_clock::now() - started;
    ASSERT_TRUE(file) << file.message();
    EXPECT_EQ(body_of(*file), "the body");
    // The pauses add up to 5250 ms. Only this lower bound is checked, so a slow machine cannot
    // fail the test.
    EXPECT_GE(waited, std::chrono::milliseconds(350 + 700 + 1400 + 2800));
    const std::string status = "download failed: HTTP status client error (404 Not Found) for url (" +
                               cloud_.base_url() + "/files/a.png)";
    // ElementsAre fixes both the order and the number of lines: one for each failure that is
    // followed by a retry, none for the success.
    EXPECT_THAT(log.messages(),
                ElementsAre("cloud artifact download attempt 1/5 failed (retry in 350ms): " + status,
                            "cloud artifact download attempt 2/5 failed (retry in 700ms): " + status,
                            "cloud artifact download attempt 3/5 failed (retry in 1400ms): " + status,
                            "cloud artifact download attempt 4/5 failed (retry in 2800ms): " + status));
    EXPECT_EQ(log.records().front().target, "quorvel_ai_lib::core::cloud_artifacts");
    EXPECT_EQ(log.records().front().level, spdlog::level::warn);
}

TEST_F(ArtifactDownloadTest, FiveCutOffBodiesGiveTheLastErrorAndLeaveNoStagedFile) {
    // Every attempt gets the same broken body, so the retries run out and the error of the last
    // one is returned.
    cloud_.always("GET", "/files/cut.png", CloudAnswer::cut_off(std::string(4096, 'x'), 100));
    LogCapture log;
    auto file = download_with_retry(client_, cloud_.base_url() + "/files/cut.png", folder_ / "cut.png", {});
    ASSERT_FALSE(file);
    EXPECT_EQ(file.message(), "failed to read download body: request or response body error for url (" +
                                  cloud_.base_url() + "/files/cut.png)");
    EXPECT_EQ(cloud_.requests_to("GET", "/files/cut.png").size(), 5u);
    EXPECT_EQ(log.messages().size(), 4u) << "no line after the fifth failure";
    // An empty folder rules out both a partial staged file and a finished cut.png.
    EXPECT_TRUE(names_in(folder_.path()).empty());
}

TEST_F(ArtifactDownloadTest, SendsOnlyItsUserAgentAndKeepsACompressedBodyAsSent) {
    // Ten thousand equal characters shrink to a small fraction, so a body unpacked on the way
    // could not be mistaken for the packed one.
    const std::string packed = gzip(std::string(10000, 'z'));
    cloud_.route("GET", "/files/packed.bin", [&](const RecordedRequest&) {
        CloudAnswer answer;
        answer.body = packed;
        answer.content_type = "application/octet-stream";
        answer.headers = {{"Content-Encoding", "gzip"}};
        return answer;
    });
    auto file = download_with_retry(client_, cloud_.base_url() + "/files/packed.bin", folder_ / "p.bin", {});
    ASSERT_TRUE(file) << file.message();
    // The bytes on disk must equal the gzip stream itself, although the answer declares it as a
    // content encoding that a client could undo.
    EXPECT_EQ(body_of(*file), packed);
    const auto received = cloud_.requests_to("GET", "/files/packed.bin");
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].header("User-Agent"), "quorvel-ai/1.0 (cloud-artifact-download)");
    EXPECT_EQ(received[0].header("Authorization"), std::nullopt);
    // The client does not offer compression, so the gzip answer above is one it never asked for.
    EXPECT_EQ(received[0].header("Accept-Encoding"), std::nullopt);
    EXPECT_EQ(received[0].header("Connection"), std::nullopt);
}

TEST_F(ArtifactDownloadTest, FollowsARedirectToAnotherOriginWithoutCredentials) {
    // A second double has its own port and therefore counts as another origin. Its record shows
    // what the client sends after following the redirect.
    CloudDouble storage;
    storage.route("GET", "/blob", [](const RecordedRequest&) { return CloudAnswer::json("stored bytes"); });
    cloud_.always("GET", "/files/moved.png", CloudAnswer::redirect(302, storage.base_url() + "/blob"));
    auto file = download_with_retry(client_, cloud_.base_url() + "/files/moved.png", folder_ / "m.png", {});
    ASSERT_TRUE(file) << file.message();
    EXPECT_EQ(body_of(*file), "stored bytes");
    const auto received = storage.requests_to("GET", "/blob");
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].header("Authorization"), std::nullopt);
    EXPECT_EQ(received[0].header("Cookie"), std::nullopt);
}

TEST_F(ArtifactDownloadTest, ARedirectToAFileIsRefused) {
    // The file lies in the target folder itself, so the listing at the end shows both that it is
    // still there and that nothing was added.
    const auto secret = folder_ / "secret.txt";
    ASSERT_TRUE(platform::write_file_replacing(secret, "private"));
    // If this redirect were followed, the contents of a local file would be stored as the download
    // result.
    cloud_.always("GET", "/files/local.png", CloudAnswer::redirect(302, "file://" + secret.string()));
    auto file = download_with_retry(client_, cloud_.base_url() + "/files/local.png", folder_ / "l.png", {});
    ASSERT_FALSE(file);
    EXPECT_THAT(file.message(), StartsWith("failed to download cloud result: error following redirect for url ("));
    // Exactly one name may remain, so neither l.png nor a staged file was left behind.
    EXPECT_THAT(names_in(folder_.path()), ElementsAre("secret.txt"));
}

TEST_F(ArtifactDownloadTest, AStopEndsTheAttemptsAtOnce) {
    cloud_.always("GET", "/files/gone.png", CloudAnswer::status_only(404));
    std::stop_source stop;
    // The stop is requested before the call, so the download meets it at its first check.
    stop.request_stop();
    auto file = download_with_retry(client_, cloud_.base_url() + "/files/gone.png", folder_ / "g.png", stop.get_token());
    ASSERT_FALSE(file);
    // Allows for one attempt made before the stop is noticed, but not for a second one.
    EXPECT_LE(cloud_.requests_to("GET", "/files/gone.png").size(), 1u);
    EXPECT_TRUE(names_in(folder_.path()).empty());
}

// The argument is the number of the attempt that just failed, counted from 1, and the pause is 350
// ms doubled once for each earlier failure: after the fourth, 350 * 8 = 2800. The fifth failure is
// final and needs no pause.
TEST(RetryPause, DoublesFrom350) {
    EXPECT_EQ(retry_pause(1), std::chrono::milliseconds(350));
    EXPECT_EQ(retry_pause(2), std::chrono::milliseconds(700));
    EXPECT_EQ(retry_pause(3), std::chrono::milliseconds(1400));
    EXPECT_EQ(retry_pause(4), std::chrono::milliseconds(2800));
}

}  // namespace
}  // namespace vantro::core::cloud_artifacts
