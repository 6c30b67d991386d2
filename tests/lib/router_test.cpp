/*
 * Checks the router layer piece by piece, then the router that joins the pieces. Page paths are
 * looked up in a table of brotli-compressed blobs. Asset paths are percent-decoded, tested against
 * a scope and read from disk, whole or by byte range. Bridge calls go through the dispatcher or
 * the plugin commands and come back through a reply handle. The fixtures build small page tables
 * and temporary files, so expected bodies, offsets and lengths can be worked out by hand, and
 * their members must be declared in the order in which they depend on each other.
 */
#include "lib/router.h"

#include <brotli/encode.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <future>
#include <regex>

#include <gtest/gtest.h>

#include "infra/json/json_text.h"
#include "support/temp_folder.h"

namespace vantro::lib {
namespace {

namespace fs = std::filesystem;
using testing::TempFolder;

// The encoder reads `size` as the room in `out` and overwrites it with the bytes it wrote, so the
// final resize cuts the buffer to the real stream length.
std::vector<unsigned char> brotli(std::string_view text) {
    std::size_t size = BrotliEncoderMaxCompressedSize(text.size()) + 16;
    std::vector<unsigned char> out(size);
    BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, text.size(),
                          reinterpret_cast<const std::uint8_t*>(text.data()), &size, out.data());
    out.resize(size);
    return out;
}

// Gives the bytes a client would receive, whether the answer holds them in memory or names a slice
// of an open file. `pread` takes its own offset, so the file position stays put and the same
// response can be read twice. A failed read gives an empty string and a short one a shorter
// string, which the comparisons then report.
std::string body_of(const RouterResponse& response) {
    if (!response.file) return response.body;
    std::string out(response.file->length, '\0');
    ssize_t got = ::pread(response.file->file->get(), out.data(), out.size(), static_cast<off_t>(response.file->offset));
    out.resize(got < 0 ? 0 : static_cast<std::size_t>(got));
    return out;
}

// A page table as the build makes it, small enough to read.
class PageTable {
public:
    // The `PageFile` entries are made only after every `add`, pairing path and blob by index. A
    // new page therefore belongs above the loop; added below it, the page would never reach
    // `files_`.
    PageTable() {
        add("/index.html", "<!doctype html><html><body><div id=\"root\"></div></body></html>");
        add("/favicon.svg", "<svg xmlns=\"http://www.w3.org/2000/svg\"></svg>");
        add("/assets/index-AbC_12-x.js", "console.log('page')");
        add("/assets/index-Zz9.css", "body{margin:0}");
        add("/assets/font-Q1.ttf", std::string("\x00\x01\x00\x00\x00\x10", 6) + "glyphs");
        add("/assets/logo-L0.png", std::string("\x89PNG\r\n\x1a\n", 8) + "pixels");
        add("/guide/index.html", "<p>guide</p>");
        add("/about.html", "<p>about</p>");
        for (std::size_t index = 0; index < paths_.size(); ++index) {
            files_.push_back(PageFile{paths_[index], blobs_[index]});
        }
    }
    // The span points into `files_`, so the table must outlive whatever was built from it.
    std::span<const PageFile> files() const { return files_; }

private:
    void add(std::string path, std::string content) {
        paths_.push_back(std::move(path));
        blobs_.push_back(brotli(content));
    }
    // Appending to a deque leaves references to its earlier elements valid, which a vector would
    // not promise when it grows.
    std::deque<std::string> paths_;
    std::deque<std::vector<unsigned char>> blobs_;
    std::vector<PageFile> files_;
};

// A path the table lacks is still answered 200 with the entry document, so a deep link such as
// `/products/p1/workspace` opens the page. The body prefix is what tells a real hit from this
// fallback, since the status is the same for both.
TEST(PageFiles, AnswersEveryPathFromTheTableWithTheEntryDocumentAsFallback) {
    PageTable table;
    PageFiles pages(table.files());
    struct Case {
        std::string path;
        int status;
        std::string type;
        std::string body_start;
    };
    // The rows cover the ways a path may find its file: `/about` finds `/about.html`, `/guide` and
    // `/guide/` find `/guide/index.html`, and `%61bout` is decoded to `about` first. The `..` path
    // names no entry in the table and so gets the entry document like any other unknown path.
    const Case cases[] = {
        {"/index.html", 200, "text/html", "<!doctype html>"},
        {"/", 200, "text/html", "<!doctype html>"},
        {"", 200, "text/html", "<!doctype html>"},
        {"index.html", 200, "text/html", "<!doctype html>"},
        {"/assets/index-AbC_12-x.js", 200, "text/javascript", "console.log"},
        {"/assets/index-Zz9.css", 200, "text/css", "body{"},
        // The font's bytes say what it is; its extension alone would not.
        {"/assets/font-Q1.ttf", 200, "application/font-sfnt", std::string("\x00\x01", 2)},
        {"/assets/logo-L0.png", 200, "image/png", "\x89PNG"},
        {"/favicon.svg", 200, "image/svg+xml", "<svg"},
        {"/about", 200, "text/html", "<p>about</p>"},
        {"/guide", 200, "text/html", "<p>guide</p>"},
        {"/guide/", 200, "text/html", "<p>guide</p>"},
        {"/products/p1/workspace", 200, "text/html", "<!doctype html>"},
        {"/assets/missing.js", 200, "text/html", "<!doctype html>"},
        {"/%61bout.html", 200, "text/html", "<p>about</p>"},
        {"/../../etc/passwd", 200, "text/html", "<!doctype html>"},
    };
    for (const auto& c : cases) {
        RouterResponse response = pages.serve(c.path);
        EXPECT_EQ(response.status, c.status) << c.path;
        EXPECT_EQ(response.content_type, c.type) << c.path;
        EXPECT_TRUE(response.body.starts_with(c.body_start)) << c.path << ": " << response.body;
        EXPECT_TRUE(response.headers.empty()) << c.path << " carries no extra headers";
    }
}

// The fallback depends on the table holding `/index.html`; with `/a.js` alone there is nothing to
// fall back to, and the answer is 404.
TEST(PageFiles, WithoutAnEntryDocumentAMissingPathIsNotFound) {
    auto blob = brotli("x");
    const PageFile only[] = {{"/a.js", blob}};
    PageFiles pages(only);
    EXPECT_EQ(pages.serve("/a.js").status, 200);
    EXPECT_EQ(pages.serve("/b.js").status, 404);
}

// The path is found here, so the 500 comes from decompression and not from the lookup.
TEST(PageFiles, ADamagedStreamIsAServerErrorNotGarbage) {
    const unsigned char damaged[] = {0x1b, 0xff, 0xff, 0x00, 0x42};
    const PageFile only[] = {{"/index.html", damaged}};
    EXPECT_EQ(PageFiles(only).serve("/index.html").status, 500);
}

TEST(PageFiles, TheEmbeddedPageHasItsEntryDocumentAndEveryFileItLoads) {
    PageFiles pages(embedded_page_files());
    RouterResponse index = pages.serve("/index.html");
    ASSERT_EQ(index.status, 200);
    EXPECT_EQ(index.content_type, "text/html");
    EXPECT_NE(index.body.find("id=\"root\""), std::string::npos);
    // Captures only double-quoted references that start with a slash, since those are the ones the
    // table can be asked for; a relative path or a full URL is passed over.
    static const std::regex reference(R"re((?:src|href)="(/[^"]+)")re");
    int references = 0;
    for (std::sregex_iterator it(index.body.begin(), index.body.end(), reference), end; it != end; ++it) {
        const std::string path = (*it)[1];
        ++references;
        // Asks `find` and not `serve`, because `serve` would answer a missing script with the
        // entry document and status 200 and so hide the gap.
        EXPECT_NE(pages.find(path), nullptr) << "index.html loads " << path << ", which the table lacks";
    }
    // Without a lower bound the loop would pass untouched if the pattern matched nothing.
    EXPECT_GE(references, 3) << "icon, script and style sheet";
}

// The first two rows set the order of precedence: the same PNG signature decides the type of
// `a.bin`, but `a.svg` keeps the type of its extension. Text has no signature, so the extension
// decides there, and a name that gives no hint ends as `application/octet-stream`.
TEST(ContentType, SignatureFirstUnlessPlainTextThenExtension) {
    struct Case {
        std::string name;
        std::string bytes;
        std::string type;
    };
    // Samples with zero bytes pass an explicit length, since a string built from a bare literal
    // would stop at the first zero. The `ftyp` literals are split because `f` is a hex digit and
    // would be read as part of the escape before it; four bytes plus eight make the length of 12.
    const Case cases[] = {
        {"a.svg", "\x89PNG\r\n\x1a\n", "image/svg+xml"},
        {"a.bin", "\x89PNG\r\n\x1a\nrest", "image/png"},
        {"photo.JPG", "\xff\xd8\xff\xe0", "image/jpeg"},
        {"a.webp", std::string("RIFF\x10\x00\x00\x00WEBPVP8 ", 16), "image/webp"},
        {"clip.mp4", std::string("\x00\x00\x00\x18" "ftypisom", 12), "video/mp4"},
        {"clip.mov", std::string("\x00\x00\x00\x14" "ftypqt  ", 12), "video/quicktime"},
        {"clip.webm", "\x1a\x45\xdf\xa3", "video/webm"},
        {"font.woff2", "wOF2", "application/font-woff"},
        {"notes.txt", "just words", "text/plain"},
        {"app.js", "export {}", "text/javascript"},
        {"style.css", "a{}", "text/css"},
        {"page.html", "<html>", "text/html"},
        {"unknown.xyz", "??", "application/octet-stream"},
        {"noextension", "", "application/octet-stream"},
    };
    for (const auto& c : cases) EXPECT_EQ(content_type_for(c.name, c.bytes), c.type) << c.name;
}

TEST(ByteRanges, ReadsTheHeaderAsTheFileSizeAllows) {
    using Ranges = std::vector<ByteRange>;
    struct Case {
        std::string header;
        std::uint64_t size;
        // Absent and empty mean different things: absent is a header to ignore, which the asset
        // protocol answers with the whole file, while empty is a header it refuses with 416.
        std::optional<Ranges> ranges;
    };
    auto r = [](std::uint64_t first, std::uint64_t last) { return ByteRange{first, last}; };
    // Both ends are inclusive, and a last byte past the end is pulled back, so 900-5000 of 1000
    // bytes becomes 900-999. A suffix counts from the end: -100 gives 1000 - 100 = 900 to 999, and
    // -5000 gives the whole file. A range that starts past the end is dropped while the others
    // stay, but overlapping ranges void the whole header. The long number is 2^64, one more than
    // 64 bits can hold.
    const Case cases[] = {
        {"bytes=0-99", 1000, Ranges{r(0, 99)}},
        {"bytes=0-", 1000, Ranges{r(0, 999)}},
        {"bytes=900-5000", 1000, Ranges{r(900, 999)}},
        {"bytes=-100", 1000, Ranges{r(900, 999)}},
        {"bytes=-5000", 1000, Ranges{r(0, 999)}},
        {" Bytes = 0-9 , 20-29", 1000, std::nullopt},  // the unit must be "bytes="
        {"bytes=0-9, 20-29", 1000, Ranges{r(0, 9), r(20, 29)}},
        {"bytes=1000-", 1000, Ranges{}},
        {"bytes=0-9,2000-3000", 1000, Ranges{r(0, 9)}},
        {"bytes=5-2", 1000, Ranges{}},
        {"bytes=abc", 1000, Ranges{}},
        {"bytes=0-9,5-20", 1000, Ranges{}},
        {"bytes=-0", 1000, Ranges{}},
        {"bytes=0-", 0, Ranges{}},
        {"items=0-9", 1000, std::nullopt},
        {"bytes=18446744073709551616-", 1000, Ranges{}},
    };
    for (const auto& c : cases) {
        auto parsed = parse_byte_ranges(c.header, c.size);
        // Has to be an assertion that stops the test: the lines below dereference both optionals
        // and index both lists in step.
        ASSERT_EQ(parsed.has_value(), c.ranges.has_value()) << c.header;
        if (!parsed) continue;
        ASSERT_EQ(parsed->size(), c.ranges->size()) << c.header;
        for (std::size_t index = 0; index < parsed->size(); ++index) {
            EXPECT_EQ((*parsed)[index].first, (*c.ranges)[index].first) << c.header;
            EXPECT_EQ((*parsed)[index].last, (*c.ranges)[index].last) << c.header;
        }
    }
    // Builds 0-1, 10-11 and so on up to 640-641. The ranges are in order, apart and well inside
    // the 100000 bytes, so only their number can be the reason for the refusal.
    std::string many = "bytes=";
    for (int index = 0; index < 65; ++index) many += std::to_string(index * 10) + "-" + std::to_string(index * 10 + 1) + ",";
    many.pop_back();
    EXPECT_EQ(parse_byte_ranges(many, 100000), std::optional<Ranges>(Ranges{})) << "more ranges than any player asks for";
    // Read as numbers this would be the valid range 1-2 of 100 bytes, so the refusal can only come
    // from the header's length.
    EXPECT_EQ(parse_byte_ranges("bytes=" + std::string(5000, '0') + "1-2", 100), std::optional<Ranges>(Ranges{}))
        << "a huge header is refused unread";
}

// Slashes are encoded too, so an absolute path travels as one segment: `/a b` becomes `%2Fa%20b`.
std::string encode_path(const std::string& path) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    // Bytes are taken unsigned because those of a UTF-8 name lie above 127; as negative chars they
    // would be invalid for `isalnum` and would index outside `hex`. 名 comes out as `%E5%90%8D`.
    for (unsigned char c : path) {
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

// Gives each test a fresh folder and a protocol with the standard scope, so what is refused here
// is refused for its path or its file and not for lying outside the scope.
class AssetProtocolTest : public ::testing::Test {
protected:
    // Each entry serves a case: a file known by its signature, a name that needs encoding, a file
    // one level down for the traversal paths, and a folder that exists but cannot be read as a
    // file.
    void SetUp() override {
        std::ofstream(folder_ / "photo.png", std::ios::binary) << std::string("\x89PNG\r\n\x1a\n", 8) << "rest";
        std::ofstream(folder_ / "名 with space.txt") << "hello";
        fs::create_directories(folder_ / "inside");
        std::ofstream(folder_ / "inside/deep.txt") << "deep";
        fs::create_directories(folder_ / "a folder");
    }
    RouterResponse serve(const std::string& path, std::optional<std::string> range = std::nullopt) const {
        // The view points into the `range` parameter, which lives until this function returns and
        // so outlasts the call that reads it.
        std::optional<std::string_view> view;
        if (range) view = *range;
        return assets_.serve("/" + encode_path(path), view);
    }
    std::string path(const std::string& name) const { return (folder_ / name).string(); }

    TempFolder folder_;
    AssetProtocol assets_{"http://127.0.0.1:4321", AssetScope::standard()};
};

// The statuses separate three kinds of refusal: 403 for a path that is malformed, relative or
// climbing, 404 for one that names nothing, and 500 for something that exists but is no regular
// file. A `..` is refused even where it would stay inside the folder, as in `inside/../photo.png`.
TEST_F(AssetProtocolTest, AnswersFilesAndRefusesWhatItMustNotServe) {
    struct Case {
        std::string encoded;  // after the protocol's own "/"
        int status;
        std::string body;  // a prefix of the answer
    };
    // Already encoded, so the rows can append escapes that `encode_path` would not produce:
    // encoded dots, a zero byte, a byte that is not UTF-8 and an escape cut short.
    const std::string base = encode_path(folder_.path().string());
    const Case cases[] = {
        {encode_path(path("photo.png")), 200, "\x89PNG"},
        {encode_path(path("名 with space.txt")), 200, "hello"},
        {encode_path(path("inside/deep.txt")), 200, "deep"},
        // Slashes that were not encoded still name the same absolute path.
        {folder_.path().string().substr(1) + "/photo.png", 403, "asset protocol path"},
        {encode_path(path("inside/../photo.png")), 403,
         "asset protocol path \"" + path("inside/../photo.png") +
             "\" is not valid: cannot traverse directory, rewrite the path without the use of `../`"},
        {base + "%2Finside%2F%2E%2E%2Fphoto.png", 403, "asset protocol path"},
        {base + "%2F..%2F..%2Fetc%2Fpasswd", 403, "asset protocol path"},
        {base + "%2Fphoto.png%00.txt", 403, "asset protocol path"},
        {base + "%2F%FF.png", 403, "asset protocol path"},
        {base + "%2Fbad%2", 403, "asset protocol path"},
        {"photo.png", 403, "asset protocol path \"photo.png\" is not valid: the path is not absolute"},
        {encode_path(path("missing.png")), 404, "File does not exist at path: " + path("missing.png")},
        {encode_path(path("photo.png/child")), 404, "File does not exist at path: "},
        {encode_path(path("a folder")), 500, "Failed to read path"},
        {encode_path("/dev/null"), 500, "Failed to read path \"/dev/null\": not a regular file"},
    };
    for (const auto& c : cases) {
        // Goes past the fixture's `serve`, which would encode the percent signs again and turn
        // `%2F` into `%252F`.
        RouterResponse response = assets_.serve("/" + c.encoded, std::nullopt);
        EXPECT_EQ(response.status, c.status) << c.encoded;
        EXPECT_TRUE(body_of(response).starts_with(c.body)) << c.encoded << ": " << body_of(response);
        // Refusals need the header as well; without it a browser would keep the status and message
        // from a page of another origin.
        EXPECT_EQ(response.header("Access-Control-Allow-Origin"), "http://127.0.0.1:4321") << c.encoded;
    }
    EXPECT_EQ(serve(path("photo.png")).content_type, "image/png");
    EXPECT_EQ(serve(path("名 with space.txt")).content_type, "text/plain");
}

TEST_F(AssetProtocolTest, AFileTheProcessMayNotReadIsForbidden) {
    const std::string secret = path("secret.txt");
    std::ofstream(secret) << "secret";
    ::chmod(secret.c_str(), 0);
    // Puts status and message into one string, so that the answer can cross a pipe from a child
    // process and be compared the same way on both branches.
    auto outcome = [&] {
        RouterResponse response = serve(secret);
        return std::to_string(response.status) + " " + response.body;
    };
    std::string seen;
    if (::geteuid() != 0) {
        seen = outcome();
    } else {
        // Root reads anything: look as an ordinary user does, from a child.
        int pipe_ends[2];
        ASSERT_EQ(::pipe(pipe_ends), 0);
        pid_t child = ::fork();
        if (child == 0) {
            ::close(pipe_ends[0]);
            // The group goes first: once `setuid` has given up root, the process may no longer
            // change its group. Exit code 3 makes the parent's check fail, so an answer obtained
            // as root is never taken for the real one.
            if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(3);
            std::string text = outcome();
            ssize_t ignored = ::write(pipe_ends[1], text.data(), text.size());
            (void)ignored;
            ::_exit(0);
        }
        ::close(pipe_ends[1]);
        // The loop ends when no write end is left open, which is why the parent closes its own
        // copy first. Reading comes before `waitpid`, so a child with a long answer cannot block
        // on a full pipe while the parent waits for it.
        char buffer[4096];
        ssize_t got;
        while ((got = ::read(pipe_ends[0], buffer, sizeof buffer)) > 0) seen.append(buffer, got);
        ::close(pipe_ends[0]);
        int status = 0;
        ::waitpid(child, &status, 0);
        // Rules out a child that crashed or could not change its user before its output is judged.
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    EXPECT_TRUE(seen.starts_with("403 Missing OS permission to access path \"" + secret + "\": ")) << seen;
    EXPECT_NE(seen.find("(os error 13)"), std::string::npos) << seen;
}

TEST_F(AssetProtocolTest, AnswersRangesWithinTheCut) {
    const std::string video = path("clip.mp4");
    const std::uint64_t size = 2'500'000;
    std::string bytes(size, '\0');
    // The pattern repeats only every 251 bytes, so a slice read from a slightly wrong offset does
    // not compare equal.
    for (std::uint64_t index = 0; index < size; ++index) bytes[index] = static_cast<char>(index * 7 % 251);
    // Puts the MP4 marker at bytes 4 to 11, where the type check looks for it. It is set before
    // the file is written, so `bytes` stays an exact copy to compare with.
    std::memcpy(bytes.data() + 4, "ftypisom", 8);
    std::ofstream(video, std::ios::binary) << bytes;

    struct Case {
        std::string range;
        int status;
        std::uint64_t first;
        std::uint64_t length;
        std::string content_range;
    };
    // One range yields at most `kMaxRangeBytes`, here 1,024,000: an open range from 0 ends at
    // 1023999, and the player asks again from there. From 2,000,000 only 500,000 bytes remain, so
    // the end of the file is reached before the cut.
    const Case cases[] = {
        {"bytes=0-", 206, 0, kMaxRangeBytes, "bytes 0-1023999/2500000"},
        {"bytes=100-199", 206, 100, 100, "bytes 100-199/2500000"},
        {"bytes=2000000-", 206, 2'000'000, 500'000, "bytes 2000000-2499999/2500000"},
        {"bytes=-10", 206, 2'499'990, 10, "bytes 2499990-2499999/2500000"},
        {"bytes=1500000-2600000", 206, 1'500'000, kMaxRangeBytes, "bytes 1500000-2523999/2500000"},
    };
    for (const auto& c : cases) {
        RouterResponse response = serve(video, c.range);
        EXPECT_EQ(response.status, c.status) << c.range;
        EXPECT_EQ(response.header("Content-Range"),
                  c.range == "bytes=1500000-2600000" ? "bytes 1500000-2499999/2500000" : c.content_range)
            << c.range;
        // Whichever ends first, the cut or the file, sets the length. From 1,500,000 the file has
        // 1,000,000 bytes left, less than the cut, so the answer runs to byte 2499999.
        const std::uint64_t expected = std::min<std::uint64_t>(c.length, size - c.first);
        ASSERT_EQ(response.content_length(), expected) << c.range;
        EXPECT_EQ(body_of(response), bytes.substr(c.first, expected)) << c.range;
        EXPECT_EQ(response.content_type, "video/mp4");
    }

    // The cut applies to range requests only; without a range all 2,500,000 bytes are announced.
    RouterResponse whole = serve(video);
    EXPECT_EQ(whole.status, 200);
    EXPECT_EQ(whole.content_length(), size);

    // The last byte is 2499999, so a start at 2500000 is already outside. The star form of
    // `Content-Range` tells the client the real size, from which it can ask again.
    for (std::string refused : {"bytes=2500000-", "bytes=9-3", "bytes=0-9,5-20", "bytes=x-y"}) {
        RouterResponse response = serve(video, refused);
        EXPECT_EQ(response.status, 416) << refused;
        EXPECT_EQ(response.header("Content-Range"), "bytes */2500000") << refused;
    }
    EXPECT_EQ(serve(video, "lines=0-9").status, 200) << "a range in another unit is ignored";
}

// The suffix range -2 of 26 letters becomes 24-25, `yz`. Every part opens with a line break and
// the boundary, and the closing boundary carries two more dashes.
TEST_F(AssetProtocolTest, SeveralRangesComeAsOneMultipartBody) {
    const std::string text_path = path("letters.txt");
    std::ofstream(text_path) << "abcdefghijklmnopqrstuvwxyz";
    RouterResponse response = serve(text_path, "bytes=0-2, 10-12, -2");
    ASSERT_EQ(response.status, 206);
    ASSERT_TRUE(response.content_type.starts_with("multipart/byteranges; boundary="));
    // The boundary is taken from the answer itself, because the expected body can only be written
    // once it is known.
    const std::string boundary = response.content_type.substr(std::string("multipart/byteranges; boundary=").size());
    const std::string expected =
        "\r\n--" + boundary + "\r\nContent-Type: text/plain\r\nContent-Range: bytes 0-2/26\r\n\r\nabc" +
        "\r\n--" + boundary + "\r\nContent-Type: text/plain\r\nContent-Range: bytes 10-12/26\r\n\r\nklm" +
        "\r\n--" + boundary + "\r\nContent-Type: text/plain\r\nContent-Range: bytes 24-25/26\r\n\r\nyz" +
        "\r\n--" + boundary + "--\r\n";
    EXPECT_EQ(response.body, expected);

    // However the ranges are spread, one answer holds at most the cut.
    const std::string big = path("big.bin");
    std::ofstream(big, std::ios::binary) << std::string(3'000'000, 'z');
    // The ranges ask for 1,800,000 bytes together. The first takes 600,000 of the 1,024,000
    // allowed, the second gets the remaining 424,000 and ends at 1423999, and the third is left
    // out altogether.
    RouterResponse spread = serve(big, "bytes=0-599999,1000000-1599999,2000000-2599999");
    ASSERT_EQ(spread.status, 206);
    // The data alone fills the cut exactly, so the body must be larger than it by the part
    // headers, for which 1024 bytes are allowed.
    EXPECT_LT(spread.body.size(), kMaxRangeBytes + 1024);
    EXPECT_GT(spread.body.size(), kMaxRangeBytes);
    EXPECT_NE(spread.body.find("Content-Range: bytes 1000000-1423999/3000000"), std::string::npos);
    EXPECT_EQ(spread.body.find("bytes 2000000-"), std::string::npos);
}

TEST(AssetScope, PatternsAdmitTheirFoldersAndTheLastAdmitsEverything) {
    AssetScope narrow({"/home/user/**", "/exact/file.png"});
    EXPECT_TRUE(narrow.allows("/home/user/a.png"));
    EXPECT_TRUE(narrow.allows("/home/user/deep/a.png"));
    EXPECT_FALSE(narrow.allows("/home/user"));
    EXPECT_FALSE(narrow.allows("/home/username/a.png"));
    EXPECT_TRUE(narrow.allows("/exact/file.png"));
    EXPECT_FALSE(narrow.allows("/etc/passwd"));
    EXPECT_TRUE(AssetScope::standard().allows("/mnt/other-disk/photo.png"));
    EXPECT_EQ(AssetScope::standard().patterns().back(), "**");

    TempFolder folder;
    std::ofstream(folder / "a.txt") << "a";
    // The file exists and can be read, so the 403 can only come from the scope.
    AssetProtocol limited("http://x", AssetScope({"/nowhere/**"}));
    RouterResponse refused = limited.serve("/" + encode_path((folder / "a.txt").string()), std::nullopt);
    EXPECT_EQ(refused.status, 403);
    EXPECT_EQ(refused.body, "asset protocol not configured to allow the path: " + (folder / "a.txt").string());
}

// ---- The bridge -----------------------------------------------------------------

api::Reply echo_payload(api::CommandCall& call, const api::SharedState&) {
    // `std::get` throws if the body is raw bytes, so this handler is for JSON calls only. The text
    // is put between quotes without escaping; payloads in the cases should hold no quotes or
    // backslashes.
    const auto& body = std::get<infra::json::JsonNode>(call.body);
    const auto* payload = body.find("payload");
    return api::Reply::ok(payload && payload->kind == infra::json::NodeKind::String ? "\"" + payload->text + "\""
                                                                                      : "null");
}
api::Reply failing(api::CommandCall&, const api::SharedState&) { return api::Reply::failure("失败了"); }

// One handler of each run kind, so that both ways of running a command are seen to deliver a
// reply.
const CommandEntry kBridgeTable[] = {
    {"echo_payload", RunKind::Direct, echo_payload},
    {"failing", RunKind::Async, failing},
};

class BridgeTest : public ::testing::Test {
protected:
    // Calls through the router; absent when the name is no command at all.
    std::optional<api::Reply> call(const std::string& name, const std::string& body = "{}") {
        api::CommandCall call;
        call.command = name;
        call.body = *read_bridge_body("application/json", body);
        // Shared with the reply handler, so that a reply arriving after the wait below has given
        // up still finds a living promise.
        auto promise = std::make_shared<std::promise<api::Reply>>();
        auto answer = promise->get_future();
        call.reply = api::ReplyHandle([promise](api::Reply reply) { promise->set_value(std::move(reply)); });
        if (!router_.call(std::move(call))) return std::nullopt;
        // A handler that never replies becomes a failure with its own text, so the case fails
        // instead of hanging the whole run.
        if (answer.wait_for(std::chrono::seconds(10)) != std::future_status::ready) return api::Reply::failure("timeout");
        return answer.get();
    }

    // Members are built from top to bottom and destroyed in reverse. The dispatcher needs the
    // runtime, the plugin commands need the dialogs and listeners, and the router needs all of
    // these, so it comes last and goes first.
    CommandRuntime runtime_{1, 2};
    Dispatcher dispatcher_{kBridgeTable, nullptr, runtime_};
    // Three answers, used up in order by the dialog cases: a folder, a cancelled dialog and a list
    // of files.
    QueuedDialogAnswers dialogs_{*QueuedDialogAnswers::parse(R"(["/picked/folder", null, ["/a.png", "/b.png"]])")};
    EventListeners events_;
    PluginCommands plugins_{dialogs_, events_};
    PageTable table_;
    PageFiles pages_{table_.files()};
    AssetProtocol assets_{"http://o", AssetScope::standard()};
    Router router_{dispatcher_, plugins_, pages_, assets_};
};

TEST_F(BridgeTest, AnswersCommandsAndTheShellsPluginCommands) {
    struct Case {
        std::string name;
        std::string body;
        bool success;
        std::string text;
    };
    // The order of the dialog rows matters. The first three each take one queued answer, and the
    // fourth finds the queue empty and fails for want of a window. The other plugin rows tell two
    // refusals apart: a name outside the allowed list, matched with its case, and an allowed one
    // that this host does not support.
    const Case cases[] = {
        {"echo_payload", R"({"payload":"hi"})", true, "\"hi\""},
        {"failing", "{}", false, "失败了"},
        {"plugin:app|version", "{}", true, "\"1.0.0\""},
        {"plugin:app|name", "{}", true, "\"VANTRO\""},
        {"plugin:app|identifier", "{}", true, "\"com.vantro.app\""},
        {"plugin:window|set_title", R"({"value":"x"})", false, "Command plugin:window|set_title not allowed by ACL"},
        {"plugin:fs|read_file", "{}", false, "Command plugin:fs|read_file not allowed by ACL"},
        {"plugin:app|Version", "{}", false, "Command plugin:app|Version not allowed by ACL"},
        {"plugin:window|title", "{}", false, "Command plugin:window|title is not supported on this host"},
        {"plugin:log|log", "{}", false, "Command plugin:log|log is not supported on this host"},
        {"plugin:dialog|open", R"({"options":{"directory":true}})", true, "\"/picked/folder\""},
        {"plugin:dialog|open", R"({"options":{}})", true, "null"},
        {"plugin:dialog|open", R"({"options":{"multiple":true,"filters":[{"name":"Images","extensions":["png"]}]}})",
         true, R"(["/a.png","/b.png"])"},
        {"plugin:dialog|open", R"({"options":{}})", false, "the open dialog cannot be shown without a window"},
        {"plugin:dialog|open", R"({"options":{"directory":"yes"}})", false,
         "invalid args `options` for command `plugin:dialog|open`: invalid type: string \"yes\", expected a boolean"},
        {"plugin:dialog|open", "{}", false,
         "invalid args `options` for command `plugin:dialog|open`: command plugin:dialog|open missing required key options"},
        {"plugin:event|listen", "{}", false,
         "invalid args `event` for command `plugin:event|listen`: command plugin:event|listen missing required key event"},
    };
    for (const auto& c : cases) {
        auto reply = call(c.name, c.body);
        ASSERT_TRUE(reply) << c.name;
        EXPECT_EQ(reply->success, c.success) << c.name << " " << c.body << ": " << reply->text;
        EXPECT_EQ(reply->text, c.text) << c.name << " " << c.body;
    }
    EXPECT_FALSE(call("no_such_command")) << "left to the host to answer as not found";
    EXPECT_EQ(command_not_found_response("no_such_command").body, "\"Command no_such_command not found\"");
    // Pins the size of the allowed list, so a command added or removed has to be a deliberate
    // change here too.
    EXPECT_EQ(allowed_plugin_commands().size(), 94u);
}

// Two listeners on one event get different ids, and removing one leaves the other and the
// listeners of other events in place. `target` and `handler` may be left out, as the second call
// shows.
TEST_F(BridgeTest, EventSubscriptionsAreCountedPerEvent) {
    auto first = call("plugin:event|listen", R"({"event":"drag-drop","target":{"kind":"Any"},"handler":7})");
    auto second = call("plugin:event|listen", R"({"event":"drag-drop"})");
    auto other = call("plugin:event|listen", R"({"event":"drag-enter"})");
    ASSERT_TRUE(first && second && other);
    ASSERT_TRUE(first->success && second->success);
    EXPECT_NE(first->text, second->text);
    EXPECT_EQ(events_.listeners_of("drag-drop").size(), 2u);
    // A successful listen replies with the bare id as JSON, so its text can be placed into this
    // body as it stands.
    auto removed = call("plugin:event|unlisten", R"({"event":"drag-drop","eventId":)" + first->text + "}");
    ASSERT_TRUE(removed && removed->success);
    EXPECT_EQ(events_.listeners_of("drag-drop"), std::vector<std::uint64_t>{std::stoull(second->text)});
    EXPECT_EQ(events_.listeners_of("drag-enter").size(), 1u);
    EXPECT_TRUE(events_.listeners_of("drag-leave").empty());
}

// An empty body counts as an empty object, so a command without arguments needs none, while raw
// bytes are kept whole, zero bytes included.
TEST(BridgeBody, ReadsJsonObjectsAndRawBytes) {
    EXPECT_EQ(std::get<infra::json::JsonNode>(*read_bridge_body("text/plain", "")).kind,
              infra::json::NodeKind::Object);
    EXPECT_EQ(std::get<std::string>(*read_bridge_body("application/octet-stream", std::string("\0\1", 2))),
              std::string("\0\1", 2));
    // `rfind` with position 0 tests only the start of the message; what follows the prefix is the
    // parser's own wording and is left open.
    EXPECT_EQ(read_bridge_body("application/json", "{\"a\":").message().rfind("request body is not valid JSON: ", 0), 0u);
    EXPECT_EQ(read_bridge_body("application/json", "\"\xff\"").message(), "request body is not valid UTF-8");
    // Ill-formed UTF-8 is named even after a JSON error, or outside any string.
    for (std::string_view body : {"{\"a\":,\"b\":\"\xff\"}", "[1]\xed\xa0\x80", "{\"\xc0\x80\":1}"}) {
        EXPECT_EQ(read_bridge_body("application/json", std::string(body)).message(), "request body is not valid UTF-8")
            << body;
    }
    // A success text is already JSON and passes unchanged with 200, whereas a failure is plain
    // text that must be quoted and escaped into a JSON string and is sent with 400.
    RouterResponse ok = bridge_response(api::Reply::ok("[1]"));
    EXPECT_EQ(ok.status, 200);
    EXPECT_EQ(ok.body, "[1]");
    RouterResponse failed = bridge_response(api::Reply::failure("bad \"thing\""));
    EXPECT_EQ(failed.status, 400);
    EXPECT_EQ(failed.body, R"("bad \"thing\"")");
}

}  // namespace
}  // namespace vantro::lib
