/*
 * Exercises the ordering of download sources and then download_source itself, against an HTTP
 * server inside the test process. Served ties the parts together: random bytes in a file, the
 * server offering it and a separate target path. The tests compare the bytes that arrive, the
 * error text and the number of requests the server saw, which tells a retry or a refusal apart
 * from a single attempt. A failed download is expected to leave no file at the target. Tests that
 * depend on timing wait for a signal from the server before they stop or release a transfer.
 */
#include "core/preparation/sources.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include <future>
#include <random>

#include "platform/staged_file.h"

#include "support/file_contents.h"
#include "support/file_server.h"
#include "support/temp_folder.h"

namespace vantro::core::preparation {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::FileServer;
using testing::TempFolder;

// The size is the seed, so a given size yields the same bytes on every run and a failure can be
// repeated. Each byte keeps the low eight bits of one generated number.
std::string random_bytes(std::size_t size) {
    std::mt19937 generator(static_cast<unsigned>(size));
    std::string bytes(size, '\0');
    for (auto& byte : bytes) byte = static_cast<char>(generator());
    return bytes;
}

// The text buffer holds two digits for each byte and a closing zero: 32 bytes need 65 characters.
// sodium_bin2hex writes lower case, which the mismatch message below relies on.
std::string sha256_hex(const std::string& bytes) {
    unsigned char sum[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(sum, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    char text[crypto_hash_sha256_BYTES * 2 + 1];
    sodium_bin2hex(text, sizeof text, sum, sizeof sum);
    return text;
}

// Sets no digest and no priority; tests that need one add it to the returned source.
DownloadSource direct(std::string value) {
    DownloadSource source;
    source.type = "direct";
    source.value = std::move(value);
    return source;
}

struct Report {
    std::uint64_t received;
    // Has no value when the server did not state a length.
    std::optional<std::uint64_t> total;
};

// Keeps every report; the reports are made on the client's thread.
struct Reports {
    // Guards seen while reports arrive. The tests read the list without the lock, but only after
    // download_source has returned.
    std::mutex mutex;
    std::vector<Report> seen;

    DownloadReporter reporter() {
        // The function holds a pointer to this object, so the object must outlive the download.
        // Returning ok() lets the transfer go on; an error would end it, as the cancel test shows.
        return [this](std::uint64_t received, std::optional<std::uint64_t> total) -> Status {
            std::lock_guard lock(mutex);
            seen.push_back({received, total});
            return ok();
        };
    }
};

Status no_reports(std::uint64_t, std::optional<std::uint64_t>) { return ok(); }

// A file of the given size served at "/model.bin", and where it goes.
struct Served {
    // The order of the members matters: target is initialised from folder, and on destruction the
    // server goes before the folder that holds the file it serves.
    TempFolder folder;
    FileServer server;
    std::string bytes;
    DownloadTarget target;

    explicit Served(std::size_t size, FileServer::Length length = FileServer::Length::Stated)
        : bytes(random_bytes(size)), target{folder / "model.bin.part", "model m"} {
        // The served file is source.bin and the download goes to model.bin.part, so a download
        // cannot overwrite what it is reading.
        EXPECT_TRUE(platform::write_file_replacing(folder / "source.bin", bytes));
        server.serve_file("/model.bin", folder / "source.bin", length);
    }
    std::string url() const { return server.url("/model.bin"); }
};

TEST(SourceOrder, AscendingPriorityWithAbsentLastAndEqualKeysInCatalogOrder) {
    auto with = [](std::string value, std::optional<std::uint32_t> priority) {
        DownloadSource source = direct(std::move(value));
        source.priority = priority;
        return source;
    };
    // 4294967295 is the largest 32-bit priority, and an absent one ranks equal to it. So "none"
    // comes before "max" merely because the catalog lists it earlier, just as "5a" precedes "5b".
    const auto ordered = in_source_order({with("5a", 5), with("none", std::nullopt), with("1", 1), with("5b", 5),
                                          with("max", 4294967295u)});
    std::vector<std::string> values;
    for (const auto& source : ordered) values.push_back(source.value);
    EXPECT_EQ(values, (std::vector<std::string>{"1", "5a", "5b", "none", "max"}));
}

TEST(DownloadSource, RefusesAddressesBeforeAnyRequest) {
    Served served(1000);
    const std::string port = std::to_string(served.server.port());
    struct Case {
        std::string value;
        AddressRule rule;
        std::string message;
    };
    // The first value holds only blanks, including the wide space U+3000. The scheme must be in
    // lower case, and the messages repeat the address as given. The last row is a valid address
    // that only the stricter rule for code turns down.
    const Case cases[] = {
        {" \t\u3000", AddressRule::HttpOrHttps, "download source URL is empty"},
        {"<url>", AddressRule::HttpOrHttps,
         "download source is still a placeholder, please replace it with a real URL: <url>"},
        {"HTTP://127.0.0.1:" + port + "/model.bin", AddressRule::HttpOrHttps,
         "download source must be an absolute http(s) URL, got: HTTP://127.0.0.1:" + port + "/model.bin"},
        {"ftp://127.0.0.1:" + port + "/model.bin", AddressRule::HttpOrHttps,
         "download source must be an absolute http(s) URL, got: ftp://127.0.0.1:" + port + "/model.bin"},
        {"http://exa mple.com/model.bin", AddressRule::HttpOrHttps, "invalid download URL (http://exa mple.com/model.bin): "},
        {"http://example.com/model.bin", AddressRule::SecureCode, "https is required for http://example.com/model.bin"},
    };
    for (const auto& c : cases) {
        // Plants a file before each row to show that even a refusal made without a request clears
        // the target.
        ASSERT_TRUE(platform::write_file_replacing(served.target.file, "left over"));
        auto downloaded = download_source(direct(c.value), served.target, no_reports, c.rule, {});
        ASSERT_FALSE(downloaded) << c.value;
        EXPECT_TRUE(downloaded.message().starts_with(c.message)) << downloaded.message();
        // A message that ends in a space is followed by the URL parser's own words. Their text is
        // not fixed here, but there must be some; the other rows must match in full.
        if (c.message.back() == ' ') EXPECT_GT(downloaded.message().size(), c.message.size());
        else EXPECT_EQ(downloaded.message(), c.message);
        EXPECT_FALSE(fs::exists(served.target.file)) << c.value;
    }
    // Counted once after the loop, so it covers all the rows together.
    EXPECT_EQ(served.server.requests_to("/model.bin"), 0);
}

TEST(DownloadSource, StreamsTheBodyInReportedChunksWithItsUserAgent) {
    // The size is 307217 bytes, not a multiple of 64 KiB. Four full chunks make 262144, which
    // leaves 45073, so at least five reports are needed.
    Served served(300 * 1024 + 17);
    Reports reports;
    // A trimmed address, and a loopback http address meets the rule for code.
    auto downloaded = download_source(direct("  " + served.url() + "\u3000"), served.target, reports.reporter(),
                                      AddressRule::SecureCode, {});
    ASSERT_TRUE(downloaded) << downloaded.message();
    EXPECT_EQ(testing::file_contents(served.target.file), served.bytes);

    ASSERT_FALSE(reports.seen.empty());
    std::uint64_t previous = 0;
    // The reports carry running totals, not chunk sizes. Each must exceed the one before, by 65536
    // bytes at most, and the last must equal the whole size, so no empty, repeated or missing
    // report passes.
    for (const auto& report : reports.seen) {
        EXPECT_GT(report.received, previous);
        EXPECT_LE(report.received - previous, 64u * 1024u);
        EXPECT_EQ(report.total, served.bytes.size());
        previous = report.received;
    }
    EXPECT_EQ(previous, served.bytes.size());
    const auto heads = served.server.request_heads("/model.bin");
    // A single request shows that the whole body came from one attempt, so the rising totals are
    // not pieced together from several.
    ASSERT_EQ(heads.size(), 1u);
    EXPECT_NE(heads[0].find("User-Agent: quorvel-ai/1.0 (product-preparation-download)\r\n"), std::string::npos);
}

TEST(DownloadSource, ReportsNoTotalWhenTheServerStatesNoLength) {
    Served served(200 * 1024, FileServer::Length::Unstated);
    Reports reports;
    auto downloaded = download_source(direct(served.url()), served.target, reports.reporter(),
                                      AddressRule::HttpOrHttps, {});
    ASSERT_TRUE(downloaded) << downloaded.message();
    EXPECT_EQ(testing::file_contents(served.target.file), served.bytes);
    ASSERT_FALSE(reports.seen.empty());
    // The total has to be absent in each report, not zero and not a guess from the bytes so far.
    // The received count still ends at the full size.
    for (const auto& report : reports.seen) EXPECT_EQ(report.total, std::nullopt);
    EXPECT_EQ(reports.seen.back().received, served.bytes.size());
}

TEST(DownloadSource, ReplacesAFileAndNeverWritesThroughALink) {
    Served served(1000);
    const fs::path elsewhere = served.folder / "elsewhere.txt";
    ASSERT_TRUE(platform::write_file_replacing(elsewhere, "keep me"));
    // The link sits exactly where the download goes. Writing through it would change
    // elsewhere.txt, so the test expects a regular file in its place and the linked file
    // untouched.
    fs::create_symlink(elsewhere, served.target.file);
    auto downloaded = download_source(direct(served.url()), served.target, no_reports, AddressRule::HttpOrHttps, {});
    ASSERT_TRUE(downloaded) << downloaded.message();
    EXPECT_FALSE(fs::is_symlink(served.target.file));
    EXPECT_EQ(testing::file_contents(served.target.file), served.bytes);
    EXPECT_EQ(testing::file_contents(elsewhere), "keep me");
}

TEST(DownloadSource, TriesThreeTimesThenFailsWithTheLastText) {
    struct Case {
        std::string name;
        std::function<void(FileServer&)> arrange;
        // {url} marks where the served address belongs, since the port is known only once the
        // server of the row is running.
        std::string message_start;
    };
    // Three failures use up all three attempts in the first row. In the second the body ends after
    // 50 of 100 KiB on each attempt, and the system's reason follows the fixed start of the
    // message.
    const Case cases[] = {
        {"404", [](FileServer& server) { server.fail_first("/model.bin", 3); },
         "download request failed for {url}: HTTP status client error (404 Not Found) for url ({url})"},
        {"cut off", [](FileServer& server) { server.cut_off_after("/model.bin", 50 * 1024); },
         "failed to read download body: "},
    };
    for (const auto& c : cases) {
        Served served(100 * 1024);
        c.arrange(served.server);
        auto downloaded = download_source(direct(served.url()), served.target, no_reports, AddressRule::HttpOrHttps, {});
        ASSERT_FALSE(downloaded) << c.name;
        std::string expected = c.message_start;
        // Searches again from the start until no marker is left, because the 404 text contains it
        // twice. The loop ends since the address itself contains no marker.
        for (auto at = expected.find("{url}"); at != std::string::npos; at = expected.find("{url}"))
            expected.replace(at, 5, served.url());
        EXPECT_TRUE(downloaded.message().starts_with(expected)) << downloaded.message();
        EXPECT_EQ(served.server.requests_to("/model.bin"), 3) << c.name;
        EXPECT_FALSE(fs::exists(served.target.file)) << c.name;
    }
}

TEST(DownloadSource, ALaterAttemptThatSucceedsEndsTheRetries) {
    Served served(10 * 1024);
    // Two answers of 503 leave the third and last attempt to succeed, which makes three requests
    // in all.
    served.server.fail_first("/model.bin", 2, 503);
    auto downloaded = download_source(direct(served.url()), served.target, no_reports, AddressRule::HttpOrHttps, {});
    ASSERT_TRUE(downloaded) << downloaded.message();
    EXPECT_EQ(served.server.requests_to("/model.bin"), 3);
    EXPECT_EQ(testing::file_contents(served.target.file), served.bytes);
}

TEST(DownloadSource, ACancelEndsAtOnceWithNoFurtherAttempt) {
    // A stop while the server sends nothing more.
    {
        Served served(256 * 1024);
        // The server goes quiet after a quarter of the body, so the stop must interrupt a read
        // that has nothing to receive.
        served.server.stall_after("/model.bin", 64 * 1024);
        std::stop_source stop;
        // download_source blocks until it is done, so it runs on another thread while the test
        // waits for the stall and asks for the stop.
        auto download = std::async(std::launch::async, [&] {
            return download_source(direct(served.url()), served.target, no_reports, AddressRule::HttpOrHttps,
                                   stop.get_token());
        });
        ASSERT_TRUE(served.server.wait_for_stall("/model.bin"));
        stop.request_stop();
        auto downloaded = download.get();
        ASSERT_FALSE(downloaded);
        EXPECT_EQ(downloaded.message(), "preparation canceled");
        // One request: a cancel is not treated as a failed attempt to be tried again.
        EXPECT_EQ(served.server.requests_to("/model.bin"), 1);
        EXPECT_FALSE(fs::exists(served.target.file));
    }
    // The reporter's cancel, its text passed on unchanged.
    {
        Served served(256 * 1024);
        int calls = 0;
        auto cancel_on_second = [&](std::uint64_t, std::optional<std::uint64_t>) -> Status {
            // The 256 KiB body takes at least four chunks of up to 64 KiB, so a second report
            // comes before the end. The count of exactly two afterwards shows that nothing is
            // reported once the reporter has refused.
            if (++calls == 2) return Error{"preparation canceled"};
            return ok();
        };
        auto downloaded =
            download_source(direct(served.url()), served.target, cancel_on_second, AddressRule::HttpOrHttps, {});
        ASSERT_FALSE(downloaded);
        EXPECT_EQ(downloaded.message(), "preparation canceled");
        EXPECT_EQ(calls, 2);
        EXPECT_EQ(served.server.requests_to("/model.bin"), 1);
        EXPECT_FALSE(fs::exists(served.target.file));
    }
    // A stop during the pause between attempts.
    {
        Served served(1000);
        // Each of the three attempts would fail, so a stop that was ignored would show as three
        // requests and a 404 message.
        served.server.fail_first("/model.bin", 3);
        std::stop_source stop;
        auto download = std::async(std::launch::async, [&] {
            return download_source(direct(served.url()), served.target, no_reports, AddressRule::HttpOrHttps,
                                   stop.get_token());
        });
        // Waits for the first request alone, so that the stop is made before a second attempt can
        // begin.
        ASSERT_TRUE(served.server.wait_for_requests("/model.bin", 1));
        stop.request_stop();
        auto downloaded = download.get();
        EXPECT_EQ(downloaded.message(), "preparation canceled");
        EXPECT_EQ(served.server.requests_to("/model.bin"), 1);
    }
}

TEST(DownloadSource, ChecksTheDigestInEitherCase) {
    Served served(70 * 1024);
    const std::string digest = sha256_hex(served.bytes);
    std::string upper = digest;
    // The cast to unsigned char is needed because std::toupper is undefined for negative values
    // other than EOF.
    for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    for (const auto& given : {digest, upper}) {
        DownloadSource source = direct(served.url());
        source.sha256 = given;
        auto downloaded = download_source(source, served.target, no_reports, AddressRule::HttpOrHttps, {});
        ASSERT_TRUE(downloaded) << downloaded.message();
        EXPECT_EQ(testing::file_contents(served.target.file), served.bytes);
    }

    // Well formed but wrong: 64 hexadecimal digits in upper case. The message shows them in lower
    // case, so the expected digest is converted before it is compared and printed.
    const std::string wrong(64, 'A');
    DownloadSource source = direct(served.url());
    source.sha256 = wrong;
    // The two good downloads above have already made requests, so the checks below compare against
    // this count and not against zero.
    const int before = served.server.requests_to("/model.bin");
    auto mismatch = download_source(source, served.target, no_reports, AddressRule::HttpOrHttps, {});
    ASSERT_FALSE(mismatch);
    EXPECT_EQ(mismatch.message(), "sha256 mismatch for model m: expected " + std::string(64, 'a') + " got " + digest);
    EXPECT_FALSE(fs::exists(served.target.file));
    // The same bytes would come again: no second attempt.
    EXPECT_EQ(served.server.requests_to("/model.bin"), before + 1);

    // Malformed digests include one that is a digit short, one with a letter outside a to f and
    // one with a leading space. Unlike the address, a digest is not trimmed, and the message
    // repeats it as given.
    for (const std::string& malformed : std::vector<std::string>{"", std::string(63, 'a'), std::string(64, 'g'), " " + digest}) {
        source.sha256 = malformed;
        auto refused = download_source(source, served.target, no_reports, AddressRule::HttpOrHttps, {});
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.message(), "invalid sha256 for model m: " + malformed);
    }
    // Still one more than before, the mismatch itself: malformed digests are refused without any
    // request.
    EXPECT_EQ(served.server.requests_to("/model.bin"), before + 1);
}

TEST(DownloadSource, CodeRefusesARedirectToPlainHttpElsewhere) {
    const auto address = FileServer::non_loopback_address();
    // The redirect has to lead to an address that is not loopback, which a machine without a
    // network may lack.
    if (!address) GTEST_SKIP() << "this machine has no address other than loopback";
    TempFolder folder;
    // Listens on all addresses, so the same server answers on loopback for /start and on the
    // outside address for /node.zip.
    FileServer server(FileServer::Bind::AnyAddress);
    ASSERT_TRUE(platform::write_file_replacing(folder / "node.zip", "zip bytes"));
    server.serve_file("/node.zip", folder / "node.zip");
    const std::string elsewhere = "http://" + *address + ":" + std::to_string(server.port()) + "/node.zip";
    server.redirect("/start", elsewhere);
    const DownloadTarget target{folder / "node.zip.part", "node n"};

    // The first address is plain http on loopback, which the rule for code accepts, so /start is
    // requested. The rule is applied again to the redirect's address, before anything is sent
    // there.
    auto refused = download_source(direct(server.url("/start")), target, no_reports, AddressRule::SecureCode, {});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.message(), "https is required for " + elsewhere);
    EXPECT_EQ(server.requests_to("/start"), 1);
    EXPECT_EQ(server.requests_to("/node.zip"), 0);
    EXPECT_FALSE(fs::exists(target.file));

    // The same hop is fine for a model, which its digest guards.
    auto followed = download_source(direct(server.url("/start")), target, no_reports, AddressRule::HttpOrHttps, {});
    ASSERT_TRUE(followed) << followed.message();
    EXPECT_EQ(testing::file_contents(target.file), "zip bytes");
}

TEST(DownloadSource, DownloadsOfTheProcessRunOneAtATime) {
    // The first download stalls until the second has been called, then
    // trickles on, so a second request that did not wait would overlap it.
    Served first(128 * 1024);
    // Stalls with 96 of 128 KiB still to come. In pieces of 4 KiB, 5 ms apart, that is 24 pieces
    // or about 120 ms in which an overlapping request would be noticed.
    first.server.stall_after("/model.bin", 32 * 1024);
    first.server.trickle("/model.bin", 4 * 1024, 5ms);
    TempFolder other;
    ASSERT_TRUE(platform::write_file_replacing(other / "second.bin", "second"));
    first.server.serve_file("/second.bin", other / "second.bin");

    auto one = std::async(std::launch::async, [&] {
        return download_source(direct(first.url()), first.target, no_reports, AddressRule::HttpOrHttps, {});
    });
    ASSERT_TRUE(first.server.wait_for_stall("/model.bin"));
    // Set by the second thread just before it calls download_source. The first transfer is
    // released only after that, so it is still under way when the second call comes. It is
    // declared ahead of the future, whose thread uses it by reference.
    std::promise<void> calling;
    auto two = std::async(std::launch::async, [&] {
        calling.set_value();
        return download_source(direct(first.server.url("/second.bin")), {other / "second.part", "model s"}, no_reports,
                               AddressRule::HttpOrHttps, {});
    });
    calling.get_future().wait();
    first.server.release("/model.bin");
    ASSERT_TRUE(one.get());
    ASSERT_TRUE(two.get());
    // The highest number of requests the server handled together, whichever path they asked for.
    EXPECT_EQ(first.server.most_at_once(), 1);
    EXPECT_EQ(testing::file_contents(other / "second.part"), "second");
}

TEST(DownloadSource, ACancelEndsTheWaitForAnotherDownload) {
    Served first(128 * 1024);
    first.server.stall_after("/model.bin", 32 * 1024);
    std::stop_source first_stop;
    auto one = std::async(std::launch::async, [&] {
        return download_source(direct(first.url()), first.target, no_reports, AddressRule::HttpOrHttps,
                               first_stop.get_token());
    });
    ASSERT_TRUE(first.server.wait_for_stall("/model.bin"));
    std::stop_source second_stop;
    // The stop is requested before the call, while the stalled first download still holds the
    // turn. The call must return without waiting for that download, which would not finish by
    // itself.
    second_stop.request_stop();
    auto waited = download_source(direct(first.server.url("/other.bin")), {first.folder / "other.part", "model o"},
                                  no_reports, AddressRule::HttpOrHttps, second_stop.get_token());
    EXPECT_EQ(waited.message(), "preparation canceled");
    // Nothing is served at /other.bin; the zero count shows that the cancel came before any
    // request.
    EXPECT_EQ(first.server.requests_to("/other.bin"), 0);
    // The stalled server is never released here, so without this stop the wait in one.get() would
    // not end.
    first_stop.request_stop();
    EXPECT_EQ(one.get().message(), "preparation canceled");
}

}  // namespace
}  // namespace vantro::core::preparation
