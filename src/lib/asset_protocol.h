// The asset protocol: how the page loads local files (product images,
// results, videos) by address. A request names the whole path as one
// percent-encoded component; the answer is the file, or the stretch of it a
// "range" header asks for, at most kMaxRangeBytes of it at a time.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/router_message.h"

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
