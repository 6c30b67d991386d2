// The pieces every analysis form is made of: file parts read from local
// paths, texts, lists as JSON, and the two ways a list of extra images is
// walked. Each command appends them in its own order.
//
// A local file is opened and its first block read when its part is made, so
// a file that cannot be read fails before anything is sent; the rest streams
// from the same descriptor while the request goes out. Only regular files
// are sent: a folder, FIFO, device or socket fails with the read text (or is
// skipped by the list walks).
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "infra/http/http_client.h"
#include "platform/result.h"

namespace vantro::infra::cloud_api {

using Form = std::vector<http::FormPart>;

enum class MediaKind { Image, Video };

// The part's file name: the path's last component when it has one and it is
// valid UTF-8, else `fallback`.
std::string part_file_name(std::string_view path, std::string_view fallback);

// A file part named `name` with the file at `path` exactly as given, its file
// name by `part_file_name` and its content type from that name. A file that
// cannot be read fails with `read_text` ("failed to read base image file: {}")
// holding the system's description.
Result<http::FormPart> file_part(std::string name, std::string_view path, std::string_view fallback_name,
                                 MediaKind kind, std::string_view read_text);

void append_text(Form& form, std::string name, std::string value);
// A switch as the cloud reads it: "true" or "false".
std::string flag_text(bool value);
// `value` without the white space around it, left out when nothing remains.
void append_trimmed_text(Form& form, std::string name, const std::optional<std::string>& value);
// The list as compact JSON text: ["a","b"].
void append_json_list(Form& form, std::string name, const std::vector<std::string>& values);
std::string compact_json_list(const std::vector<std::string>& values);

// Extra product images and reference images: at most the first 3 extra and
// 4 reference entries are looked at (blank and skipped entries use up their
// place). Each is trimmed; web addresses are collected, local regular files
// become "extraProductImage" / "referenceImage" parts (fallback names
// "extra-product.png" / "reference.png"), anything else is skipped. Then
// "extraProductImageUrls" and "referenceImageUrls" as JSON lists, when any.
// An unreadable file: "failed to read extra product image file: {}" or
// "failed to read reference image file: {}".
Status append_reference_image_parts(Form& form, const std::vector<std::string>& extra_product_images,
                                    const std::vector<std::string>& reference_images);

// The walk of the video commands over an extra list already trimmed and
// without blank entries: entries are taken in order until `cap` images (web
// addresses and files together) are taken; an entry that is no regular file
// is skipped and does not count. Files become "extraProductImage" parts
// (fallback "extra.png"), addresses one "extraProductImageUrls" JSON list
// after them. An unreadable file: "failed to read extra image {position}: {}",
// its position in the list counted from 0.
Status append_extra_images(Form& form, const std::vector<std::string>& cleaned_extra_images, std::size_t cap);

// The entries trimmed, the blank ones dropped, the others in order.
std::vector<std::string> cleaned_list(const std::vector<std::string>& entries);

}  // namespace vantro::infra::cloud_api
