// The rows of the asset, model, scene and product libraries and of their
// tags, as the library repositories read them and the page receives them.
// Every key of these records is always written; an absent text is null.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "infra/json/json_node.h"
#include "infra/json/record.h"
#include "infra/json/word_enum.h"

namespace vantro::infra::db {

using json::JsonValue;
using json::RecordDescriptor;

enum class LibraryMediaType { Image, Video };
enum class PromptStatus { Pending, Generating, Success, Failed };
enum class LibraryItemStatus { Generating, Success, Failed };

inline constexpr json::WordTable<LibraryMediaType, 2> kLibraryMediaTypeWords{{
    {LibraryMediaType::Image, "image"},
    {LibraryMediaType::Video, "video"},
}};

inline constexpr json::WordTable<PromptStatus, 4> kPromptStatusWords{{
    {PromptStatus::Pending, "pending"},
    {PromptStatus::Generating, "generating"},
    {PromptStatus::Success, "success"},
    {PromptStatus::Failed, "failed"},
}};

inline constexpr json::WordTable<LibraryItemStatus, 3> kLibraryItemStatusWords{{
    {LibraryItemStatus::Generating, "generating"},
    {LibraryItemStatus::Success, "success"},
    {LibraryItemStatus::Failed, "failed"},
}};

constexpr const auto& word_table(LibraryMediaType) { return kLibraryMediaTypeWords; }
constexpr const auto& word_table(PromptStatus) { return kPromptStatusWords; }
constexpr const auto& word_table(LibraryItemStatus) { return kLibraryItemStatusWords; }

constexpr std::string_view to_word(LibraryMediaType type) { return json::word_in(kLibraryMediaTypeWords, type); }
constexpr std::string_view to_word(PromptStatus status) { return json::word_in(kPromptStatusWords, status); }
constexpr std::string_view to_word(LibraryItemStatus status) { return json::word_in(kLibraryItemStatusWords, status); }

// Exactly the lower-case words; absent for any other text. (The asset rows'
// lenient reading, trimmed and lower-cased with a fallback, is the asset
// repository's rule on top of these.)
constexpr std::optional<LibraryMediaType> library_media_type_from_word(std::string_view word) {
    return json::value_in(kLibraryMediaTypeWords, word);
}
constexpr std::optional<PromptStatus> prompt_status_from_word(std::string_view word) {
    return json::value_in(kPromptStatusWords, word);
}
constexpr std::optional<LibraryItemStatus> library_item_status_from_word(std::string_view word) {
    return json::value_in(kLibraryItemStatusWords, word);
}

// One reference image or video of the asset library.
struct AssetLibraryItem {
    std::string id;
    std::string name;
    LibraryMediaType media_type = LibraryMediaType::Image;
    std::string file_path;
    PromptStatus prompt_status = PromptStatus::Pending;
    std::string reuse_prompt;  // empty until a prompt has been stored
    std::optional<std::string> prompt_error;
    std::int64_t created_at = 0;  // Unix milliseconds
    std::int64_t updated_at = 0;  // Unix milliseconds

    static const RecordDescriptor<AssetLibraryItem>& descriptor();
};

// One generated human model of the model library.
struct ModelLibraryItem {
    std::string id;
    std::string name;
    LibraryItemStatus status = LibraryItemStatus::Generating;
    JsonValue form_input;
    std::string image_path;    // empty while there is no image
    std::string last_task_id;  // empty when no task is linked
    std::optional<std::string> error_message;
    std::int64_t created_at = 0;
    std::int64_t updated_at = 0;

    static const RecordDescriptor<ModelLibraryItem>& descriptor();
};

// One scene of the scene library: the model item's fields, then whether the
// scene was imported from a file. `imported` has no column; the reader of a
// row derives it with `is_imported_scene_form`.
struct SceneLibraryItem {
    std::string id;
    std::string name;
    LibraryItemStatus status = LibraryItemStatus::Generating;
    JsonValue form_input;
    std::string image_path;
    std::string last_task_id;
    std::optional<std::string> error_message;
    std::int64_t created_at = 0;
    std::int64_t updated_at = 0;
    bool imported = false;

    static const RecordDescriptor<SceneLibraryItem>& descriptor();
};

// True exactly when the form input is an object whose `__sceneLibraryImported`
// is the JSON value true; "true", 1, null or a missing key are not.
bool is_imported_scene_form(const JsonValue& form_input);

// One product of the product library.
struct ProductLibraryItem {
    std::string id;
    std::string name;
    std::string selling_points;
    std::string base_image_path;
    std::string product_dir_path;
    std::int64_t created_at = 0;
    std::int64_t updated_at = 0;

    static const RecordDescriptor<ProductLibraryItem>& descriptor();
};

// One tag of the asset library (sort order stored as 32 bits) or of the
// product library (64 bits); both have the same JSON form.
template <class SortOrder>
struct LibraryTag {
    std::string id;
    std::string name;
    SortOrder sort_order = 0;
    std::int64_t created_at = 0;

    static const RecordDescriptor<LibraryTag>& descriptor() {
        static const RecordDescriptor<LibraryTag> d{"LibraryTag",
                                                    {
                                                        json::field("id", &LibraryTag::id),
                                                        json::field("name", &LibraryTag::name),
                                                        json::field("sortOrder", &LibraryTag::sort_order),
                                                        json::field("createdAt", &LibraryTag::created_at),
                                                    }};
        return d;
    }
};

using AssetLibraryTag = LibraryTag<std::int32_t>;
using ProductTag = LibraryTag<std::int64_t>;

struct AssetLibraryTagAssignment {
    std::string asset_id;
    std::string tag_id;

    static const RecordDescriptor<AssetLibraryTagAssignment>& descriptor();
};

struct ProductTagAssignment {
    std::string product_id;
    std::string tag_id;

    static const RecordDescriptor<ProductTagAssignment>& descriptor();
};

}  // namespace vantro::infra::db
