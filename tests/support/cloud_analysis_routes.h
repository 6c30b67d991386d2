// What the cloud's analysis endpoints require of a request, as the double
// checks it: the parts each endpoint always receives, of which kind, and the
// reply it gives a request that has them. A blank bearer is answered 401; a
// part that is missing, of the wrong kind (a text sent as a file or the
// other way round) or with a content type of the wrong family is answered
// 400 with the part's name; anything else gets the endpoint's reply.
//
// `AnalysisScripts` puts a script over the thirteen endpoints of a
// CloudDouble, as the browser tests of the product workspace drive them: per
// endpoint a reply, a delay before every answer, and failures of its next
// requests. Delayed requests wait each on its own server thread, so requests
// sent together are answered together, not one after the other.
#pragma once

#include <chrono>
#include <cstddef>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/cloud_double.h"

namespace vantro::testing {

enum class PartKind {
    Text,   // no file name
    Image,  // a file part whose type is image/*
    Video,  // a file part whose type is video/* (or image/* for endings the video rule does not know)
};

struct RequiredPart {
    std::string_view name;
    PartKind kind;
};

struct AnalysisRoute {
    std::string_view path;  // below the base path: "/analysis/product-image"
    std::vector<RequiredPart> always_sent;
    std::string_view default_reply;  // a valid reply record
};

const std::vector<AnalysisRoute>& analysis_routes();

// The route of that path, or none.
const AnalysisRoute* analysis_route(std::string_view path);

// The 401 of a blank bearer or the 400 of the first part that breaks the
// route's rules; none for a request the route takes.
std::optional<CloudAnswer> refused_analysis_request(const RecordedRequest& request, const AnalysisRoute& route);

// What an endpoint answers when no reply is scripted: its default reply,
// except where the cloud's answer is keyed by what was asked. The product
// set prompts answer one main prompt per type in `mainImageTypes` and, for a
// structured layout, a unified design with one prompt per type in
// `detailImageTypes`; the detail screen prompt answers the screen it was asked
// for (`targetScreenIndex`).
std::string default_analysis_reply(const AnalysisRoute& route, const RecordedRequest& request);

// A scripted failure: the status and the cloud's message.
struct AnalysisFailure {
    int status = 500;
    std::string message = "analysis service unavailable";
};

class AnalysisScripts {
public:
    // Takes over the thirteen endpoints of `cloud`, which must outlive it. The
    // double's own `set_analysis_reply` no longer reaches them: set replies here.
    explicit AnalysisScripts(CloudDouble& cloud);
    AnalysisScripts(const AnalysisScripts&) = delete;
    AnalysisScripts& operator=(const AnalysisScripts&) = delete;

    // Each throws std::invalid_argument for a path that is none of the thirteen.
    // The reply of every request that meets the route's rules; none restores
    // `default_analysis_reply`.
    void set_reply(const std::string& path, std::optional<std::string> json);
    // How long every answer of the endpoint waits before it is sent (the
    // failures' too); 0 answers at once.
    void set_delay(const std::string& path, std::chrono::milliseconds delay);
    // The next `count` requests that carry a bearer are answered with the
    // failure, before their parts are looked at; 0 takes back what is left.
    void fail_next(const std::string& path, std::size_t count, AnalysisFailure failure = {});
    std::size_t failures_left(const std::string& path) const;
    // Back to the default: no reply, no delay, no failure.
    void reset(const std::string& path);

private:
    struct Script {
        std::optional<std::string> reply;
        std::chrono::milliseconds delay{0};
        std::size_t failures = 0;
        AnalysisFailure failure;
    };
    CloudAnswer answer(const AnalysisRoute& route, const RecordedRequest& request);
    // The script of a known path; call under the mutex.
    Script& script_of(const std::string& path);

    mutable std::mutex mutex_;
    std::map<std::string, Script> scripts_;
};

}  // namespace vantro::testing
