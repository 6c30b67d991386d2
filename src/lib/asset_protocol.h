// The asset protocol: how the page loads local files (product images,
// results, videos) by address. A request names the whole path as one
// percent-encoded component; the answer is the file, or the stretch of it a
// "range" header asks for, at most kMaxRangeBytes of it at a time.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/router_message.h"
#include "platform/result.h"

namespace vantro::lib {

// A range answer holds at most this many bytes of the file, whatever was asked.
inline constexpr std::uint64_t kMaxRangeBytes = 1024000;

// Which paths may be served: glob patterns tested in order, "prefix/**" for
// everything under a folder and "**" for every path.
class AssetScope {
public:
    explicit AssetScope(std::vector<std::string> patterns) : patterns_(std::move(patterns)) {}
    // The user's folders, then every path: the page shows files from anywhere
    // the user keeps them (other disks, mounted volumes).
    static AssetScope standard();

    bool allows(const std::filesystem::path& path) const;
    const std::vector<std::string>& patterns() const { return patterns_; }

private:
    std::vector<std::string> patterns_;
};

class AssetProtocol {
public:
    // `page_origin` is sent as Access-Control-Allow-Origin on every answer.
    AssetProtocol(std::string page_origin, AssetScope scope);

    // `encoded_path`: the request path after the protocol's own prefix, a "/"
    // followed by the percent-encoded file path.
    RouterResponse serve(std::string_view encoded_path, std::optional<std::string_view> range) const;

    const std::string& page_origin() const { return page_origin_; }

private:
    std::string page_origin_;
    AssetScope scope_;
};

// The asset protocol again, over HTTP on the loopback interface, for the
// window's media player: WebKitGTK hands <video> and <audio> addresses to
// GStreamer, which reads only http(s), blob and file addresses, so a video at
// an asset address never loads there. Answers are the protocol's own (ranges
// included); every address carries a random token, and a request must name
// the loopback address it was sent to and, when it sends an origin, the
// page's.
class AssetRelay {
public:
    static Result<std::unique_ptr<AssetRelay>> start(const AssetProtocol& assets);
    ~AssetRelay();
    AssetRelay(const AssetRelay&) = delete;
    AssetRelay& operator=(const AssetRelay&) = delete;

    // "http://127.0.0.1:<port>/<token>/": followed by what follows an asset
    // protocol address's "asset://localhost/".
    const std::string& base() const { return base_; }

private:
    struct Server;
    explicit AssetRelay(std::unique_ptr<Server> server);
    std::unique_ptr<Server> server_;
    std::string base_;
};

struct ByteRange {
    std::uint64_t first = 0;
    std::uint64_t last = 0;  // inclusive
    bool operator==(const ByteRange&) const = default;
};

// The ranges of a "range" header that a file of `size` bytes can satisfy.
// Absent: the header is not in bytes and is ignored. Empty: nothing can be
// satisfied, or the header is malformed, overlaps or asks for too many ranges.
std::optional<std::vector<ByteRange>> parse_byte_ranges(std::string_view header, std::uint64_t size);

}  // namespace vantro::lib
