/*
 * Fetches the server's node classes over HTTP and hands out a stored copy until invalidate() drops
 * it. get() holds the lock only to look and to store, not during the request, so an invalidation
 * never waits for the network. Callers that find the cache empty at the same moment may each send
 * a request.
 */
#include "infra/runtime/node_class_cache.h"

#include "infra/json/json_text.h"

namespace vantro::infra::runtime {

NodeClassCache::NodeClassCache(const http::Client& client, std::string base_url)
    : health_client_(client), base_url_(std::move(base_url)) {}

Result<json::JsonValue> NodeClassCache::get() {
    std::uint64_t generation = 0;
    {
        std::lock_guard lock(mutex_);
        if (classes_) return *classes_;
        generation = generation_;
    }
    auto response = health_client_.send(http::Request::get(base_url_ + "/object_info"));
    if (!response) return fail("failed to query ComfyUI object_info: {}", response.failure().detail);
    if (response->status >= 400 && response->status <= 599)
        return fail("failed to query ComfyUI object_info: {}", http::status_with_reason(response->status));
    auto node = json::parse_json_text(response->body);
    if (!node) return fail("failed to decode ComfyUI object_info: {}", node.message());
    if (node->kind != json::NodeKind::Object) return fail("failed to decode ComfyUI object_info: expected an object");
    json::JsonValue classes = json::value_from_node(*node);
    std::lock_guard lock(mutex_);
    // If invalidate() ran during the request, generation_ has moved on (say from 4 to 5): the
    // caller still gets this answer, but it is not kept.
    if (generation == generation_) classes_ = classes;
    return classes;
}

void NodeClassCache::invalidate() {
    std::lock_guard lock(mutex_);
    ++generation_;
    classes_.reset();
}

}  // namespace vantro::infra::runtime
