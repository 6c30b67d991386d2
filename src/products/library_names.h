// Names of the library folders inside the workspace folder and of a product's
// base image, in the interface language: Chinese names for the two Chinese
// locales, English names for every other one.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "infra/locale.h"
#include "platform/contained_path.h"
#include "platform/result.h"

namespace vantro::products {

using infra::normalize_locale;

enum class LibraryKind { products, models, assets, scenes };

// Every name that marks a library folder of the kind, whatever the current
// language: the three we create, and for products also "产品库", which is
// recognised but never created.
std::vector<std::string_view> recognised_folder_names(LibraryKind kind);

// True for "en", "es", "pt", "fr" and "ja-JP"; false for "zh-CN" and "zh-TW".
bool uses_english_library_names(std::string_view normalized_locale);

// `<root>/<kind's folder name for the locale>`, created with any missing
// parents; an existing folder is fine. The error is the system's text.
Result<std::filesystem::path> library_folder_name(const std::filesystem::path& root, LibraryKind kind,
                                                  std::optional<std::string_view> locale);

// The locale's base image name, ".", and the extension without white space
// around it and without leading dots: "BaseImage.png".
std::string base_image_file_name(std::optional<std::string_view> locale, std::string_view extension);

// The base image name followed by `number`, then "." and the trimmed extension
// when there is one: "基准图2.jpg", "BaseImage3". Leading dots are kept.
std::string numbered_base_image_file_name(std::optional<std::string_view> locale, std::uint64_t number,
                                          std::optional<std::string_view> extension);

// True when the path's file stem is a base image name of any locale, alone or
// followed by ASCII digits. Letter case counts.
bool is_base_image_name(const std::filesystem::path& path);

// The path as UTF-8 text (invalid bytes as U+FFFD), backslashes turned into
// slashes, trailing slashes removed.
std::string normalize_folder_path(const std::filesystem::path& path);

// True when `path` is the kind's library folder under `root`, or lies inside
// it, under the folder name of any language. Compared byte for byte.
bool is_in_library_folder(const std::filesystem::path& root, LibraryKind kind, const std::filesystem::path& path);

// Where `path` really lies against the kind's library folders under `root`
// (every recognised name), judged on canonical paths as a delete must judge
// it: the same as one of them, strictly inside one, or outside all.
platform::Placement placement_in_library(const std::filesystem::path& root, LibraryKind kind,
                                         const std::filesystem::path& path);

// Adds the trimmed, non-empty "custom_base_name" texts of the form inputs of
// library items to `names`.
void collect_custom_base_names(std::span<const nlohmann::json> form_inputs, std::set<std::string>& names);

// The "url" texts of the values that are not web addresses ("http://",
// "https://", letter case counting), as JSON strings in input order.
std::vector<nlohmann::json> collect_urls(std::span<const nlohmann::json> values);

}  // namespace vantro::products
