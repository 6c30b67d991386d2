/*
 * Answers requests for the page's files from a table of brotli streams. A request path is
 * percent-decoded, given a leading slash and tried under several keys; the file found is then
 * decompressed whole, for each request anew, and typed by its first bytes or its name. The index
 * is built once in the constructor and only read afterwards, so serving changes no member. The
 * helpers for types, decoding and decompression keep no state and can be called on their own.
 */
#include "lib/page_files.h"

#include <brotli/decode.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstring>

#include <fmt/format.h>

#include "infra/logging/logging.h"

namespace vantro::lib {
namespace {

const logging::Logger& page_files_log() {
    static const logging::Logger logger = logging::target("quorvel_ai_lib::page_files");
    return logger;
}

// The size is checked first because `substr` throws when the offset lies past the end; data too
// short for the signature simply does not match.
bool starts_with_bytes(std::string_view data, std::size_t offset, std::string_view signature) {
    return data.size() >= offset + signature.size() && data.substr(offset, signature.size()) == signature;
}

using namespace std::string_view_literals;

// One known file start. The bytes are written with the `sv` suffix so that zero bytes count:
// "II*\x00"sv has four bytes, while a view made from the plain literal would stop at three.
struct Signature {
    std::size_t offset;
    std::string_view bytes;
    std::string_view type;
};

// Signatures of the kinds of file the page shows or loads. Longer, more
// specific ones first: an ISO media file says what it holds in its brand.
constexpr std::array kSignatures{
    Signature{0, "\x89PNG\r\n\x1a\n"sv, "image/png"},
    Signature{0, "\xff\xd8\xff"sv, "image/jpeg"},
    Signature{0, "GIF87a"sv, "image/gif"},
    Signature{0, "GIF89a"sv, "image/gif"},
    Signature{0, "BM"sv, "image/bmp"},
    Signature{0, "\x00\x00\x01\x00"sv, "image/vnd.microsoft.icon"},
    Signature{0, "II*\x00"sv, "image/tiff"},
    Signature{0, "MM\x00*"sv, "image/tiff"},
    Signature{4, "ftypavif"sv, "image/avif"},
    Signature{4, "ftypheic"sv, "image/heif"},
    Signature{4, "ftypheix"sv, "image/heif"},
    Signature{4, "ftypmif1"sv, "image/heif"},
    Signature{4, "ftypqt  "sv, "video/quicktime"},
    Signature{4, "ftypM4A "sv, "audio/m4a"},
    Signature{4, "ftyp"sv, "video/mp4"},
    Signature{0, "\x1a\x45\xdf\xa3"sv, "video/webm"},
    Signature{0, "OggS"sv, "audio/ogg"},
    Signature{0, "ID3"sv, "audio/mpeg"},
    Signature{0, "fLaC"sv, "audio/x-flac"},
    Signature{0, "%PDF"sv, "application/pdf"},
    Signature{0, "PK\x03\x04"sv, "application/zip"},
    Signature{0, "7z\xbc\xaf\x27\x1c"sv, "application/x-7z-compressed"},
    Signature{0, "\x1f\x8b"sv, "application/gzip"},
    Signature{0, "\x00\x61\x73\x6d"sv, "application/wasm"},
    Signature{0, "wOFF"sv, "application/font-woff"},
    Signature{0, "wOF2"sv, "application/font-woff"},
    Signature{0, "\x00\x01\x00\x00\x00"sv, "application/font-sfnt"},
    Signature{0, "true"sv, "application/font-sfnt"},
    Signature{0, "OTTO"sv, "application/font-sfnt"},
};

std::string lower(std::string_view text) {
    std::string out(text);
    // The parameter is `unsigned char` because `std::tolower` is undefined for negative values,
    // which a plain `char` above 0x7f can be.
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
    return out;
}

// Looks at the last path segment only, so a dot in a folder name does not count: "/v1.2/readme"
// gives an empty extension and "/a/b.tar.gz" gives "gz". The result is a view into `name`.
std::string_view extension_of(std::string_view name) {
    auto slash = name.find_last_of('/');
    std::string_view file = slash == std::string_view::npos ? name : name.substr(slash + 1);
    auto dot = file.find_last_of('.');
    return dot == std::string_view::npos ? std::string_view{} : file.substr(dot + 1);
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

// The first match in table order wins, so the bare "ftyp" entry must stay behind the entries that
// name a brand, or it would claim their files as video/mp4.
std::string_view sniff_content_type(std::string_view first_bytes) {
    for (const auto& signature : kSignatures) {
        if (starts_with_bytes(first_bytes, signature.offset, signature.bytes)) return signature.type;
    }
    // A RIFF file names its form in bytes 8 to 11, after the tag and a four-byte size, so twelve
    // bytes are needed. An unknown form falls through to the empty answer.
    if (starts_with_bytes(first_bytes, 0, "RIFF") && first_bytes.size() >= 12) {
        std::string_view form = first_bytes.substr(8, 4);
        if (form == "WEBP") return "image/webp";
        if (form == "WAVE") return "audio/x-wav";
        if (form == "AVI ") return "video/x-msvideo";
    }
    return {};
}

std::string_view content_type_of_extension(std::string_view name) {
    struct Known {
        std::string_view extension;
        std::string_view type;
    };
    static constexpr std::array kExtensions{
        Known{"html", "text/html"},       Known{"htm", "text/html"},
        Known{"js", "text/javascript"},   Known{"mjs", "text/javascript"},
        Known{"css", "text/css"},         Known{"json", "application/json"},
        Known{"map", "application/json"}, Known{"txt", "text/plain"},
        Known{"svg", "image/svg+xml"},    Known{"png", "image/png"},
        Known{"jpg", "image/jpeg"},       Known{"jpeg", "image/jpeg"},
        Known{"gif", "image/gif"},        Known{"webp", "image/webp"},
        Known{"avif", "image/avif"},      Known{"bmp", "image/bmp"},
        Known{"ico", "image/vnd.microsoft.icon"},
        Known{"tif", "image/tiff"},       Known{"tiff", "image/tiff"},
        Known{"mp4", "video/mp4"},        Known{"mov", "video/quicktime"},
        Known{"webm", "video/webm"},      Known{"mp3", "audio/mpeg"},
        Known{"wav", "audio/x-wav"},      Known{"ttf", "font/ttf"},
        Known{"otf", "font/otf"},         Known{"woff", "font/woff"},
        Known{"woff2", "font/woff2"},     Known{"wasm", "application/wasm"},
        Known{"pdf", "application/pdf"},
    };
    // Lowered before the comparison, so "LOGO.PNG" is found as "png"; the table's own extensions
    // must therefore be in lower case. A name without an extension matches no entry.
    std::string extension = lower(extension_of(name));
    for (const auto& known : kExtensions) {
        if (known.extension == extension) return known.type;
    }
    return "application/octet-stream";
}

// Recognised bytes win over the extension: PNG data named "a.jpg" is served as image/png. HTML,
// scripts and styles have no signature in the table and normally get their type from the name.
std::string content_type_for(std::string_view name, std::string_view first_bytes) {
    if (lower(extension_of(name)) == "svg") return "image/svg+xml";
    std::string_view sniffed = sniff_content_type(first_bytes);
    if (!sniffed.empty() && sniffed != "text/plain") return std::string(sniffed);
    return std::string(content_type_of_extension(name));
}

// The whole input is given at once, so a decoder that asks for more input has met a cut-off
// stream; that ends the loop and is reported as damaged, as is an empty input.
Result<std::string> brotli_decompress(std::span<const unsigned char> compressed) {
    BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
    if (state == nullptr) return fail("brotli decoder could not be created");
    std::string out;
    std::size_t available_in = compressed.size();
    const std::uint8_t* next_in = compressed.data();
    // This starting value only lets the loop begin; the decoder sets it from then on.
    BrotliDecoderResult result = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
    std::array<std::uint8_t, 64 * 1024> buffer;
    while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
        std::size_t available_out = buffer.size();
        std::uint8_t* next_out = buffer.data();
        // The decoder advances `next_in` and `available_in` itself, so they live outside the loop,
        // while the output pair is reset each round. What it wrote is the buffer size less
        // `available_out`: 65536 - 46608 = 18928 bytes, for example.
        result = BrotliDecoderDecompressStream(state, &available_in, &next_in, &available_out, &next_out, nullptr);
        out.append(reinterpret_cast<const char*>(buffer.data()), buffer.size() - available_out);
    }
    // Released before the result is checked, so success and failure both free the decoder.
    BrotliDecoderDestroyInstance(state);
    if (result != BROTLI_DECODER_RESULT_SUCCESS) return fail("brotli stream is damaged");
    return out;
}

Result<std::string> percent_decode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t index = 0; index < text.size(); ++index) {
        if (text[index] != '%') {
            out.push_back(text[index]);
            continue;
        }
        // The bounds tests turn an escape cut off by the end, such as "%4", into -1 and so into a
        // failure.
        int high = index + 1 < text.size() ? hex_value(text[index + 1]) : -1;
        int low = index + 2 < text.size() ? hex_value(text[index + 2]) : -1;
        if (high < 0 || low < 0) return fail("invalid percent escape");
        // "%2F" gives 2 * 16 + 15 = 47, a "/". The output is not decoded again, so "%2541" becomes
        // "%41".
        out.push_back(static_cast<char>(high * 16 + low));
        index += 2;
    }
    return out;
}

PageFiles::PageFiles(std::span<const PageFile> table) : table_(table) {
    // Keys and pointers refer to the table's own storage, which must outlive this object. A
    // repeated path keeps its first file.
    for (const auto& file : table_) by_path_.emplace(file.path, &file);
}

const PageFile* PageFiles::find(std::string_view key) const {
    auto found = by_path_.find(key);
    return found == by_path_.end() ? nullptr : found->second;
}

RouterResponse PageFiles::serve(std::string_view path) const {
    auto decoded = percent_decode(path);
    // A path with a broken escape is not refused but looked up as it was sent.
    const std::string_view given = decoded ? std::string_view(*decoded) : path;
    const std::string key = fmt::format("{}{}", given.starts_with('/') ? "" : "/", given);
    // Without its closing slash "/docs/" can be tried as "/docs/index.html", and "/" leaves an
    // empty folder that gives "/index.html". The view points into `key`.
    const std::string_view folder = key.ends_with('/') ? std::string_view(key).substr(0, key.size() - 1) : key;

    const PageFile* file = find(key);
    if (file == nullptr) file = find(fmt::format("{}.html", key));
    if (file == nullptr) file = find(fmt::format("{}/index.html", folder));
    if (file == nullptr) {
        // An unknown path gets the entry document with status 200, not 404. "/settings" comes here
        // after "/settings", "/settings.html" and "/settings/index.html" have all failed.
        file = find("/index.html");
        if (file == nullptr) return RouterResponse::text(404, "Not Found");
        page_files_log()->info("Asset `{}` not found; fallback to index.html", key);
    }
    auto body = brotli_decompress(file->compressed);
    if (!body) {
        page_files_log()->error("page file {} cannot be read: {}", file->path, body.message());
        return RouterResponse::text(500, body.message());
    }
    RouterResponse response;
    response.status = 200;
    // Typed by the path of the file found, since the requested one may lack an extension. The
    // signatures reach at most twelve bytes in, so 64 are enough. This must precede the move of
    // the body below.
    response.content_type = content_type_for(file->path, std::string_view(*body).substr(0, 64));
    response.body = std::move(body).value();
    return response;
}

}  // namespace vantro::lib
