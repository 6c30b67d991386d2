// What the cloud's analysis endpoints require of a request, as the double
// checks it: the parts each endpoint always receives, of which kind, and the
// reply it gives a request that has them. A blank bearer is answered 401; a
// part that is missing, of the wrong kind (a text sent as a file or the
// other way round) or with a content type of the wrong family is answered
// 400 with the part's name; anything else gets the endpoint's reply.
#pragma once

#include <string>
#include <string_view>
#include <vector>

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

}  // namespace vantro::testing
