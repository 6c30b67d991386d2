/*
 * Answers requests for local files with their bytes, whole or cut to the byte ranges asked for,
 * and offers the same answers over an HTTP server on the loopback address. A relay request passes
 * host, origin and token checks, then AssetProtocol::serve vets the path, opens the file and
 * builds a RouterResponse, which write_answer copies into the HTTP reply. Whole files and single
 * ranges travel as a FileStretch that shares the open descriptor and is read while sending;
 * several ranges are read into one multipart body in memory. The relay keeps a plain pointer to
 * its AssetProtocol, which must outlive it.
 */
#include "lib/asset_protocol.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <glib.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <thread>

#include <fmt/format.h>
#include <httplib.h>
#include <sodium.h>

#include "infra/logging/logging.h"
#include "lib/page_files.h"
#include "platform/os_error.h"
#include "platform/owned_threads.h"
#include "platform/path_from_text.h"
#include "platform/random_id.h"
#include "platform/utf8.h"

namespace vantro::lib {
namespace fs = std::filesystem;
namespace {

const logging::Logger& asset_protocol_log() {
    static const logging::Logger logger = logging::target("quorvel_ai_lib::asset_protocol");
    return logger;
}

// More ranges than a media player ever asks for; beyond this a header is an
// attempt to make us do a lot of work for one request.
constexpr std::size_t kMaxRanges = 64;
// Measured after trimming and only once the unit is known to be bytes, so a longer header in
// another unit is still ignored rather than refused.
constexpr std::size_t kMaxRangeHeaderBytes = 4096;

std::string_view trim_header_value(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

// Accepts decimal digits only. A sign, an inner space, trailing text such as "12a" or a value
// beyond 64 bits gives nullopt, because from_chars must succeed and also consume the whole text.
std::optional<std::uint64_t> parse_number(std::string_view text) {
    if (text.empty()) return std::nullopt;
    std::uint64_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// GLib returns null for a folder that has no setting; that becomes an empty string, which
// AssetScope::standard handles separately. The text is copied because GLib owns it.
std::string special_folder(GUserDirectory directory) {
    const char* folder = g_get_user_special_dir(directory);
    return folder == nullptr ? std::string() : std::string(folder);
}

// The origin header goes on refusals too, since without it a browser keeps the status and message
// from a page that fetches across origins.
RouterResponse refusal(int status, std::string message, const std::string& origin) {
    RouterResponse response = RouterResponse::text(status, std::move(message));
    response.headers.push_back({"Access-Control-Allow-Origin", origin});
    return response;
}

// Why a decoded path cannot be served, or empty when it can.
std::string path_problem(const std::string& path) {
    if (!platform::is_valid_utf8(path)) return "the path is not valid UTF-8";
    auto converted = platform::path_from_text(path);
    if (!converted) return converted.message();
    const fs::path& parsed = *converted;
    // Whole components are compared, so "/a/../b" is refused while a file named "a..b" passes.
    for (const auto& component : parsed) {
        if (component == "..") return "cannot traverse directory, rewrite the path without the use of `../`";
    }
    if (!parsed.is_absolute()) return "the path is not absolute";
    return {};
}

// Appends to what `out` already holds. When the file ends early or a read fails, `out` is trimmed
// to the bytes that did arrive and the result is false. pread takes its own offset, so readers
// sharing one descriptor do not disturb each other's position.
bool read_exactly(int fd, std::uint64_t offset, std::size_t length, std::string& out) {
    std::size_t start = out.size();
    out.resize(start + length);
    std::size_t done = 0;
    while (done < length) {
        ssize_t got = ::pread(fd, out.data() + start + done, length - done, static_cast<off_t>(offset + done));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) {
            out.resize(start + done);
            return false;
        }
        done += static_cast<std::size_t>(got);
    }
    return true;
}

}  // namespace

AssetScope AssetScope::standard() {
    std::vector<std::string> patterns;
    auto under = [&](const std::string& folder) {
        patterns.push_back(folder.empty() ? std::string("/nonexistent-folder/**") : folder + "/**");
    };
    under(g_get_home_dir());
    under(special_folder(G_USER_DIRECTORY_DESKTOP));
    under(special_folder(G_USER_DIRECTORY_DOCUMENTS));
    under(special_folder(G_USER_DIRECTORY_DOWNLOAD));
    under(special_folder(G_USER_DIRECTORY_PICTURES));
    under(special_folder(G_USER_DIRECTORY_PUBLIC_SHARE));
    under(g_get_tmp_dir());
    patterns.push_back("/Volumes/**");
    patterns.push_back("**");
    return AssetScope(std::move(patterns));
}

bool AssetScope::allows(const fs::path& path) const {
    // Normalising first removes "." components and doubled slashes, so the textual comparison
    // below sees one spelling of a path.
    const std::string text = path.lexically_normal().string();
    for (const auto& pattern : patterns_) {
        if (pattern == "**") return true;
        if (pattern.ends_with("/**")) {
            std::string folder = pattern.substr(0, pattern.size() - 3);
            if (text.size() > folder.size() + 1 && text.starts_with(folder) && text[folder.size()] == '/') return true;
            continue;
        }
        if (text == pattern) return true;
    }
    return false;
}

// The two failing results mean different things to serve(). nullopt says this is not a byte range
// header, so the whole file is sent; an empty list says it is one but cannot be satisfied, which
// becomes a 416.
std::optional<std::vector<ByteRange>> parse_byte_ranges(std::string_view header, std::uint64_t size) {
    header = trim_header_value(header);
    constexpr std::string_view kUnit = "bytes=";
    if (header.size() < kUnit.size()) return std::nullopt;
    std::string unit(header.substr(0, kUnit.size()));
    // The cast to unsigned char is needed because tolower is undefined for negative values, which
    // a plain char may hold.
    for (auto& c : unit) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (unit != kUnit) return std::nullopt;
    if (header.size() > kMaxRangeHeaderBytes) return std::vector<ByteRange>{};

    std::vector<ByteRange> ranges;
    std::string_view rest = header.substr(kUnit.size());
    std::size_t specs = 0;
    while (true) {
        auto comma = rest.find(',');
        std::string_view spec = trim_header_value(rest.substr(0, comma));
        // Specs are counted before they are parsed, so those that yield no range count towards the
        // limit too.
        if (++specs > kMaxRanges) return std::vector<ByteRange>{};
        auto dash = spec.find('-');
        // An empty spec ends up here as well, so a trailing comma as in "bytes=0-1," refuses the
        // whole header.
        if (dash == std::string_view::npos) return std::vector<ByteRange>{};
        std::string_view first_text = trim_header_value(spec.substr(0, dash));
        std::string_view last_text = trim_header_value(spec.substr(dash + 1));
        if (first_text.empty()) {
            auto suffix = parse_number(last_text);
            if (!suffix) return std::vector<ByteRange>{};
            // A suffix asks for the last bytes of the file. With size 1000, "-200" gives 800-999
            // and "-5000" is held to 0-999; "-0" adds nothing.
            if (*suffix > 0 && size > 0) ranges.push_back({size - std::min(*suffix, size), size - 1});
        } else {
            auto first = parse_number(first_text);
            if (!first) return std::vector<ByteRange>{};
            // Without an end the range runs to the last byte. The zero case keeps size - 1 from
            // wrapping to a huge number.
            std::uint64_t last = size == 0 ? 0 : size - 1;
            if (!last_text.empty()) {
                auto given = parse_number(last_text);
                if (!given || *given < *first) return std::vector<ByteRange>{};
                // An end past the file is pulled back: with size 1000, "900-2000" becomes 900-999.
                last = std::min(*given, last);
            }
            // A range that starts past the end is dropped without refusing the others; if none
            // remain, the empty list leads to a 416.
            if (*first < size) ranges.push_back({*first, last});
        }
        if (comma == std::string_view::npos) break;
        rest = rest.substr(comma + 1);
    }
    // Overlapping ranges would make one request send the same bytes many times.
    std::vector<ByteRange> sorted = ranges;
    // Only the copy is sorted, so the ranges returned keep the order of the request.
    std::sort(sorted.begin(), sorted.end(), [](const ByteRange& a, const ByteRange& b) { return a.first < b.first; });
    for (std::size_t index = 1; index < sorted.size(); ++index) {
        // Comparing neighbours is enough once the starts are in order. 0-99 with 50-149 is refused
        // because 50 <= 99, while 0-99 with 100-199 passes.
        if (sorted[index].first <= sorted[index - 1].last) return std::vector<ByteRange>{};
    }
    return ranges;
}

AssetProtocol::AssetProtocol(std::string page_origin, AssetScope scope)
    : page_origin_(std::move(page_origin)), scope_(std::move(scope)) {}

RouterResponse AssetProtocol::serve(std::string_view encoded_path, std::optional<std::string_view> range) const {
    // Only the separating slash goes; the file's own leading slash is expected in the encoded
    // part. "/%2Ftmp%2Fa.mp4" becomes "%2Ftmp%2Fa.mp4" and decodes to "/tmp/a.mp4", whereas
    // "/tmp/a.mp4" would lose its root and be refused as not absolute.
    if (encoded_path.starts_with('/')) encoded_path.remove_prefix(1);
    auto decoded = percent_decode(encoded_path);
    // When decoding fails, the encoded text is kept only to be shown in the error message.
    std::string path = decoded ? std::move(decoded).value() : std::string(encoded_path);
    std::string problem = decoded ? path_problem(path) : decoded.message();
    if (!problem.empty()) {
        std::string message = fmt::format("asset protocol path \"{}\" is not valid: {}", path, problem);
        asset_protocol_log()->error("{}", message);
        return refusal(403, std::move(message), page_origin_);
    }
    if (!scope_.allows(path)) {
        std::string message = fmt::format("asset protocol not configured to allow the path: {}", path);
        asset_protocol_log()->error("{}", message);
        return refusal(403, std::move(message), page_origin_);
    }

    // O_NONBLOCK: opening a FIFO must not hang the request.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        // Copied at once, since later calls may overwrite errno before the message is built.
        int error = errno;
        if (error == ENOENT || error == ENOTDIR) {
            return refusal(404, fmt::format("File does not exist at path: {}", path), page_origin_);
        }
        if (error == EACCES || error == EPERM) {
            return refusal(403, fmt::format("Missing OS permission to access path \"{}\": {}", path,
                                            platform::os_error_text(error)),
                           page_origin_);
        }
        return refusal(500, fmt::format("Failed to open path \"{}\": {}", path, platform::os_error_text(error)),
                       page_origin_);
    }
    // Shared so that a FileStretch in the response can keep the descriptor's owner alive after
    // this function returns.
    auto file = std::make_shared<platform::UniqueFd>(fd);
    struct stat status {};
    // Asks the open descriptor rather than the path, so the type and size belong to the file that
    // was opened even if the path is replaced meanwhile.
    if (::fstat(fd, &status) != 0) {
        return refusal(500, fmt::format("Failed to read path \"{}\": {}", path, platform::os_error_text(errno)),
                       page_origin_);
    }
    // Opening a directory read-only succeeds, so it has to be caught here.
    if (S_ISDIR(status.st_mode)) {
        return refusal(500, fmt::format("Failed to read path \"{}\": {}", path, platform::os_error_text(EISDIR)),
                       page_origin_);
    }
    if (!S_ISREG(status.st_mode)) {
        return refusal(500, fmt::format("Failed to read path \"{}\": not a regular file", path), page_origin_);
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    const std::uint64_t size = static_cast<std::uint64_t>(status.st_size);

    std::string head;
    // The first 64 bytes at most help to choose the content type; a shorter file simply gives a
    // shorter head.
    read_exactly(fd, 0, static_cast<std::size_t>(std::min<std::uint64_t>(size, 64)), head);
    const std::string type = content_type_for(path, head);

    RouterResponse response;
    response.content_type = type;
    response.headers.push_back({"Access-Control-Allow-Origin", page_origin_});
    response.headers.push_back({"Accept-Ranges", "bytes"});

    std::optional<std::vector<ByteRange>> ranges;
    if (range) ranges = parse_byte_ranges(*range, size);
    // Reached with no Range header or with a unit other than bytes; both get the whole file with
    // status 200.
    if (!ranges) {
        response.status = 200;
        response.file = FileStretch{file, 0, size};
        return response;
    }
    if (ranges->empty()) {
        RouterResponse refused = refusal(416, "Range Not Satisfiable", page_origin_);
        // The asterisk form carries the file's real size, so the client can ask again with a range
        // that fits.
        refused.headers.push_back({"Content-Range", fmt::format("bytes */{}", size)});
        return refused;
    }
    if (ranges->size() == 1) {
        ByteRange only = ranges->front();
        // The answer may be shorter than the range asked for. Content-Range below reports what is
        // really sent, and the client can request the rest.
        only.last = std::min(only.last, only.first + kMaxRangeBytes - 1);
        response.status = 206;
        response.headers.push_back({"Content-Range", fmt::format("bytes {}-{}/{}", only.first, only.last, size)});
        // Both ends are inclusive, hence the + 1: 0-99 is 100 bytes.
        response.file = FileStretch{file, only.first, only.last - only.first + 1};
        return response;
    }

    // The boundary is drawn at random so that it is very unlikely to occur inside the file's own
    // bytes.
    auto drawn = platform::random_hex(12);
    if (!drawn) return refusal(500, drawn.message(), page_origin_);
    const std::string boundary = std::move(drawn).value();
    // One budget covers all parts together, which bounds the file data held in memory for a
    // multipart answer. Headers between parts are not counted.
    std::uint64_t budget = kMaxRangeBytes;
    for (ByteRange part : *ranges) {
        if (budget == 0) break;
        // With 100 bytes left, a part 500-899 is cut to 500-599 and uses up the budget; the check
        // above then ends the loop, so parts after it are left out.
        part.last = std::min(part.last, part.first + budget - 1);
        budget -= part.last - part.first + 1;
        response.body += fmt::format("\r\n--{}\r\nContent-Type: {}\r\nContent-Range: bytes {}-{}/{}\r\n\r\n", boundary,
                                     type, part.first, part.last, size);
        if (!read_exactly(fd, part.first, static_cast<std::size_t>(part.last - part.first + 1), response.body)) {
            return refusal(500, fmt::format("Failed to read path \"{}\": {}", path, platform::os_error_text(errno)),
                           page_origin_);
        }
    }
    response.body += fmt::format("\r\n--{}--\r\n", boundary);
    response.status = 206;
    response.content_type = "multipart/byteranges; boundary=" + boundary;
    return response;
}

namespace {

// A stretch of a file goes out in pieces of this size.
constexpr std::size_t kRelayChunkBytes = 64 * 1024;

// sodium_memcmp takes the same time wherever the texts differ, so timing does not reveal how much
// of a token matched. Lengths are compared first because it reads the given number of bytes from
// both sides.
bool same_token(std::string_view given, std::string_view expected) {
    return given.size() == expected.size() && sodium_memcmp(given.data(), expected.data(), given.size()) == 0;
}

void write_answer(const RouterResponse& routed, httplib::Response& res) {
    res.status = routed.status;
    for (const auto& header : routed.headers) res.set_header(header.name.c_str(), header.value);
    const std::string type = routed.content_type.empty() ? "application/octet-stream" : routed.content_type;
    if (!routed.file) {
        res.set_content(routed.body, type.c_str());
        return;
    }
    // Captured by value below: the server calls the provider after this function has returned, and
    // the copy keeps the shared file alive until then.
    FileStretch stretch = *routed.file;
    res.set_content_provider(static_cast<std::size_t>(stretch.length), type.c_str(),
                             [stretch](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                                 std::string piece;
                                 // A stretch of 200000 bytes goes out as three pieces of 65536 and
                                 // one of 3392.
                                 const std::size_t wanted = std::min(length, kRelayChunkBytes);
                                 // The provider's offset counts from the start of the stretch, so
                                 // the stretch's own offset is added to get the place in the file.
                                 // A short read still sends what arrived, and the next call
                                 // carries on from there.
                                 read_exactly(stretch.file->get(), stretch.offset + offset, wanted, piece);
                                 // A file cut short under us ends the answer
                                 // early rather than padding it.
                                 if (piece.empty()) return false;
                                 return sink.write(piece.data(), piece.size());
                             });
}

}  // namespace

// Lives on the heap because the request handler and the listening thread hold its raw address,
// which stays the same when the owning pointer is moved.
struct AssetRelay::Server {
    const AssetProtocol* assets = nullptr;
    std::string token;
    std::string host;  // "127.0.0.1:<port>", as the requests must name it
    httplib::Server http;
    platform::OwnedThreads threads;

    void answer(const httplib::Request& req, httplib::Response& res) const {
        auto refuse = [&](int status, const char* text) {
            res.status = status;
            res.set_content(text, "text/plain");
        };
        // A page elsewhere that learnt the port still cannot name a file:
        // it has no token, and a rebound name fails the host check.
        if (req.get_header_value("Host") != host) return refuse(403, "forbidden host");
        const std::string origin = req.get_header_value("Origin");
        if (!origin.empty() && origin != assets->page_origin()) return refuse(403, "forbidden origin");
        // The raw target is used because httplib has already decoded req.path, and serve() does
        // its own decoding.
        std::string_view target = req.target;
        const std::string prefix = "/" + token;
        // With token "ab12" the prefix is "/ab12", 5 characters, and "/ab12/%2Ftmp%2Fa.mp4" passes
        // because index 5 is a slash. The length test comes first so that neither the substring
        // nor that index runs past the target.
        if (target.size() <= prefix.size() || !same_token(target.substr(0, prefix.size()), prefix) ||
            target[prefix.size()] != '/') {
            return refuse(404, "not found");
        }
        target.remove_prefix(prefix.size());
        // The path is fully percent-encoded, so a "?" starts the version
        // query that fresh addresses carry.
        if (auto query = target.find('?'); query != std::string_view::npos) target = target.substr(0, query);

        std::optional<std::string> range;
        if (req.has_header("Range")) range = req.get_header_value("Range");
        // The asset protocol has cut the answer to the range already; the
        // server would cut it a second time from what it parsed.
        const_cast<httplib::Request&>(req).ranges.clear();
        std::optional<std::string_view> range_view;
        if (range) range_view = *range;
        write_answer(assets->serve(target, range_view), res);
    }
};

// Builds the address that encoded file paths are appended to. It reads server_ because the
// parameter has already been moved from.
AssetRelay::AssetRelay(std::unique_ptr<Server> server) : server_(std::move(server)) {
    base_ = fmt::format("http://{}/{}/", server_->host, server_->token);
}

// The stop must come first: the listening thread returns only once the server is stopped, and
// joining before that would wait on it.
AssetRelay::~AssetRelay() {
    server_->http.stop();
    server_->threads.close_and_join();
}

Result<std::unique_ptr<AssetRelay>> AssetRelay::start(const AssetProtocol& assets) {
    auto server = std::make_unique<Server>();
    server->assets = &assets;
    auto token = platform::random_hex(32);
    if (!token) return Error{token.message()};
    server->token = std::move(token).value();
    Server* raw = server.get();
    // An idle connection the player keeps open must not hold up closing
    // the window for long.
    server->http.set_keep_alive_timeout(1);
    // The pattern matches all GET paths, so answer() alone decides what is served or refused.
    server->http.Get(".*", [raw](const httplib::Request& req, httplib::Response& res) { raw->answer(req, res); });
    // The system picks a free port. Binding before the thread starts means the port is known and
    // `host` is filled in before a request can be compared with it.
    const int port = server->http.bind_to_any_port("127.0.0.1");
    if (port <= 0) return fail("could not open the loopback port for videos");
    server->host = fmt::format("127.0.0.1:{}", port);
    // listen_after_bind blocks for as long as the server runs, so it needs a thread of its own.
    if (!server->threads.start("asset-relay", [raw](std::stop_token) { raw->http.listen_after_bind(); })) {
        return fail("could not start the loopback server for videos");
    }
    // Stopping the server before it listens would not stop it at all.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!raw->http.is_running() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return std::unique_ptr<AssetRelay>(new AssetRelay(std::move(server)));
}

}  // namespace vantro::lib
