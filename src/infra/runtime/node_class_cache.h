// The server's node classes (`/object_info`) as last fetched. Forgotten
// whenever the server stops, so a restarted server, which may have other
// custom nodes, is asked again.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include "infra/json/json_node.h"
#include "infra/http/http_client.h"
#include "platform/result.h"

namespace vantro::infra::runtime {

class NodeClassCache {
public:
    // `client` outlives the cache.
    NodeClassCache(const http::Client& client, std::string base_url);

    // The cached classes, else those the server gives now.
    Result<json::JsonValue> get();
    void invalidate();

private:
    const http::Client& health_client_;
    const std::string base_url_;
    std::mutex mutex_;
    // Counts invalidations, so that a fetch under way while one happens
    // does not store what the stopped server answered.
    std::uint64_t generation_ = 0;
    std::optional<json::JsonValue> classes_;
};

}  // namespace vantro::infra::runtime
