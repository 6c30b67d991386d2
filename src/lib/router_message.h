// What the request router answers, in a form both hosts can send: the serve
// mode writes it to its HTTP connection, the window host hands it to the web
// view as a custom-scheme response.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/unique_fd.h"

namespace vantro::lib {

struct Header {
    std::string name;
    std::string value;
};

// A stretch of an open file, sent without loading it whole: a video can be
// hundreds of megabytes.
struct FileStretch {
    std::shared_ptr<platform::UniqueFd> file;
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
};

struct RouterResponse {
    int status = 200;
    std::string content_type;
    std::vector<Header> headers;  // besides the content type and length
    std::string body;             // when `file` is empty
    std::optional<FileStretch> file;

    std::uint64_t content_length() const { return file ? file->length : body.size(); }
    // The value of a header (case-insensitive name), or empty.
    std::string_view header(std::string_view name) const;

    static RouterResponse text(int status, std::string message);
};

}  // namespace vantro::lib
