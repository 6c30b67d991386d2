// The page's own files, compiled into the executable as one table of brotli
// streams that the build makes from the page project's output, and how a
// request on the page's origin is answered from it.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>

#include "lib/router_message.h"
#include "platform/result.h"

namespace vantro::lib {

struct PageFile {
    std::string_view path;  // on the page's origin, beginning with "/"
    std::span<const unsigned char> compressed;
};

// The table generated at build time from the page build.
std::span<const PageFile> embedded_page_files();

// The content type of a served file: ".svg" by its name; otherwise what its
// first bytes identify (unless that is plain text); otherwise its extension.
std::string content_type_for(std::string_view name, std::string_view first_bytes);

// The type the bytes' signature identifies, or empty.
std::string_view sniff_content_type(std::string_view first_bytes);
// The type of the name's extension, or "application/octet-stream".
std::string_view content_type_of_extension(std::string_view name);

Result<std::string> brotli_decompress(std::span<const unsigned char> compressed);

class PageFiles {
public:
    explicit PageFiles(std::span<const PageFile> table);

    // Answers a GET of `path` (the request's path, percent-encoded, without
    // its query): the file, else the path with ".html", else with
    // "/index.html", else the entry document; 404 only when even that is
    // missing.
    RouterResponse serve(std::string_view path) const;

    const PageFile* find(std::string_view key) const;
    std::span<const PageFile> entries() const { return table_; }

private:
    std::span<const PageFile> table_;
    std::unordered_map<std::string_view, const PageFile*> by_path_;
};

// Percent-decoding of a URL path; fails on a "%" not followed by two
// hexadecimal digits.
Result<std::string> percent_decode(std::string_view text);

}  // namespace vantro::lib
