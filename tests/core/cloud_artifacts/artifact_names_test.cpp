/*
 * Checks how a result's file extension, the wanted target format and the input image are chosen,
 * and how repeated artifacts are dropped. The tests are mostly tables of JSON values with expected
 * results, and they share no state. Wrong types, blanks and missing keys are mixed in with valid
 * values, because such input must lead to the next choice or to no value, not to an error.
 */
#include "core/cloud_artifacts/artifact_names.h"

#include <gtest/gtest.h>

namespace vantro::core::cloud_artifacts {
namespace {

// Sets only the input and the file path and leaves every other field at its default, so a result
// can depend on these two alone.
task::Task task_with(JsonValue input, std::string file_path = {}) {
    task::Task task;
    task.input = std::move(input);
    task.file_path = std::move(file_path);
    return task;
}

TEST(ExtensionFor, ContentTypeThenAddressThenEnding) {
    struct Case {
        JsonValue entry;
        std::string address;
        std::string expected;
    };
    // A known content type wins over the address. Otherwise the last path segment counts, without
    // its query, so result.JPG?sig=a.b gives JPG with its case kept. A leading dot starts no
    // extension, and png is the last resort. The length 15 in the final case keeps the zero byte
    // and the g after it.
    const std::vector<Case> cases{
        {{{"contentType", "image/jpeg"}}, "https://x/a.webp", "jpg"},
        {{{"contentType", "image/jpg"}}, "https://x/a", "jpg"},
        {{{"contentType", "image/webp"}}, "https://x/a.png", "webp"},
        {{{"contentType", "video/quicktime"}}, "https://x/a", "mov"},
        {{{"contentType", "video/mp4"}}, "https://x/a.webm", "mp4"},
        // The search is case-sensitive: capitals fall through to the address.
        {{{"contentType", "IMAGE/PNG"}}, "https://x/y/result.JPG?sig=a.b", "JPG"},
        {{{"contentType", 5}}, "https://x/clip.mov", "mov"},
        {JsonValue::object(), "https://x/name.tar.gz", "gz"},
        {JsonValue::object(), "https://x/noextension", "png"},
        {JsonValue::object(), "https://x/.hidden", "png"},
        {JsonValue::object(), "https://x/dir.d/file", "png"},
        {JsonValue::array(), "no-slash.webp", "webp"},
        // Cloud text that would make the name more than one plain component
        // gives no extension; the ending decides instead.
        {JsonValue::object(), "https://x/shot.png\\..\\..\\evil", "png"},
        {JsonValue::object(), std::string("https://x/a.p\0g", 15), "png"},
    };
    for (const auto& c : cases) EXPECT_EQ(extension_for(c.entry, c.address), c.expected) << c.address;
}

TEST(TargetFormat, OnlyTheFourFormats) {
    // Values are trimmed and lowercased before the comparison, and jpg and jpeg stay distinct
    // instead of being merged into one name.
    const std::vector<std::pair<JsonValue, std::optional<std::string>>> cases{
        {" JPEG ", "jpeg"}, {"png", "png"}, {"WebP", "webp"}, {"jpg", "jpg"}, {"gif", std::nullopt},
        {"", std::nullopt}, {3, std::nullopt}};
    for (const auto& [value, expected] : cases)
        EXPECT_EQ(target_format(task_with({{"target_format", value}})), expected) << value.dump();
    EXPECT_EQ(target_format(task_with(JsonValue::object())), std::nullopt);
}

TEST(InputImage, PathOrderAndExtension) {
    // A usable source_image comes before the task's file path, and the file path before image. A
    // blank or non-text value is passed over, as the next two cases show, and the path returned is
    // trimmed.
    EXPECT_EQ(input_image_path(task_with({{"image", "/i.png"}, {"source_image", " /s.png "}}, "/f.png")), "/s.png");
    EXPECT_EQ(input_image_path(task_with({{"image", "/i.png"}, {"product_image", "  "}}, " /f.png ")), "/f.png");
    EXPECT_EQ(input_image_path(task_with({{"image", "/i.png"}, {"replacement_image", 4}})), "/i.png");
    EXPECT_EQ(input_image_path(task_with({{"model_display_image", "/m.png"}, {"replacement_image", "/r.png"}})),
              "/r.png");
    EXPECT_EQ(input_image_path(task_with(JsonValue::object(), "  ")), std::nullopt);

    // Lowercasing covers letters beyond ASCII too.
    EXPECT_EQ(input_image_extension(task_with({{"image", "/in/Shoe.ÉTÉ"}})), "été");
    EXPECT_EQ(input_image_extension(task_with({{"image", "/in/shoe.JPG"}})), "jpg");
    EXPECT_EQ(input_image_extension(task_with({{"image", "/in/shoe"}})), std::nullopt);
    EXPECT_EQ(input_image_extension(task_with({{"image", "/in/.profile"}})), std::nullopt);
    // A product_image alone gives no extension, even though its path ends in one.
    EXPECT_EQ(input_image_extension(task_with({{"product_image", "/in/a.png"}})), std::nullopt);
}

TEST(DedupeArtifacts, OneEntryPerAddressUpToItsQuery) {
    const std::vector<JsonValue> entries{
        {{"url", "https://x/a.png?sig=1"}, {"role", "first"}},
        {{"url", "  https://x/a.png ?sig=2 "}, {"role", "second"}},
        {{"url", "http://x/a.png"}},
        {{"kind", "image"}},
        {{"kind", "image"}},
        {{"url", "ftp://x/a.png"}},
        {{"url", "ftp://x/a.png"}},
        {{"url", 7}},
        {{"url", "   "}},
        "not an object",
    };
    const auto kept = dedupe_artifacts(entries);
    // Ten entries go in and nine come out in their old order. Only entries[1] is dropped, so the
    // first of two duplicates is the one kept.
    const std::vector<JsonValue> expected{entries[0], entries[2], entries[3], entries[4], entries[5],
                                          entries[6], entries[7], entries[8], entries[9]};
    EXPECT_EQ(kept, expected);
}

}  // namespace
}  // namespace vantro::core::cloud_artifacts
