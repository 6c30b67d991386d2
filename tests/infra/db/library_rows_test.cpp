/*
 * Pins the exact JSON text that write_text gives for library rows, so that key order, escaping and
 * the null or empty form of a field cannot shift unnoticed. Rows are built in memory and compared
 * as whole strings; no database is opened. Two further groups check is_imported_scene_form, which
 * reads a marker out of a scene's form input, and the words of the three enums in both directions.
 * The tests share no state and can run in any order.
 */
#include "infra/db/library_rows.h"

#include <limits>
#include <vector>

#include <gtest/gtest.h>

namespace vantro::infra::db {
namespace {

using json::write_text;

TEST(LibraryRowsJson, WritesAnAssetWithEveryKeyAndEscapedTexts) {
    AssetLibraryItem asset;
    asset.id = "asset-1";
    asset.name = "红色\t\"鞋\"\x01";
    asset.media_type = LibraryMediaType::Video;
    asset.file_path = "D:\\ws\\素材库\\20240105\\a.mp4";
    asset.prompt_status = PromptStatus::Generating;
    // A negative time and one beyond 32 bits (1700000000001) must both come out digit for digit.
    asset.created_at = -5;
    asset.updated_at = 1700000000001;
    EXPECT_EQ(write_text(asset),
              "{\"id\":\"asset-1\",\"name\":\"红色\\t\\\"鞋\\\"\\u0001\",\"mediaType\":\"video\","
              "\"filePath\":\"D:\\\\ws\\\\素材库\\\\20240105\\\\a.mp4\",\"promptStatus\":\"generating\","
              "\"reusePrompt\":\"\",\"promptError\":null,\"createdAt\":-5,\"updatedAt\":1700000000001}");

    // The same object goes on with an error text, so promptError turns from null into a string.
    // Only that fragment is searched for, as the remaining keys were compared above.
    asset.prompt_status = PromptStatus::Failed;
    asset.prompt_error = "未登录，无法生成复用提示词。";
    EXPECT_NE(write_text(asset).find(
                  R"("promptStatus":"failed","reusePrompt":"","promptError":"未登录，无法生成复用提示词。")"),
              std::string::npos);
}

TEST(LibraryRowsJson, WritesModelAndSceneItemsWithTheirFormInputSorted) {
    ModelLibraryItem model;
    model.id = "model-1";
    model.name = "Anna";
    model.status = LibraryItemStatus::Generating;
    // The keys are given as b before a and d before c. The expected text has a before b and c
    // before d, so sorting reaches nested objects too.
    model.form_input = JsonValue::parse(R"({"b":2,"a":{"d":1,"c":0}})");
    model.created_at = 1;
    model.updated_at = 2;
    EXPECT_EQ(write_text(model),
              R"({"id":"model-1","name":"Anna","status":"generating","formInput":{"a":{"c":0,"d":1},"b":2},)"
              R"("imagePath":"","lastTaskId":"","errorMessage":null,"createdAt":1,"updatedAt":2})");

    SceneLibraryItem scene;
    scene.id = "scene-1";
    scene.name = "Beach";
    scene.status = LibraryItemStatus::Failed;
    scene.form_input = JsonValue::parse(R"({"scene_name":"Beach","__sceneLibraryImported":true})");
    scene.image_path = "s.png";
    scene.last_task_id = "task-9";
    scene.error_message = "cloud failed";
    scene.created_at = 3;
    scene.updated_at = 4;
    // The flag is a field of its own and is written as the last key, in addition to the marker
    // that stays inside formInput.
    scene.imported = true;
    EXPECT_EQ(write_text(scene),
              R"({"id":"scene-1","name":"Beach","status":"failed",)"
              R"("formInput":{"__sceneLibraryImported":true,"scene_name":"Beach"},"imagePath":"s.png",)"
              R"("lastTaskId":"task-9","errorMessage":"cloud failed","createdAt":3,"updatedAt":4,"imported":true})");
}

TEST(LibraryRowsJson, WritesProductsTagsOfBothWidthsAndAssignments) {
    ProductLibraryItem product{"prod-1", "Mug", "", "", "", 10, 11};
    EXPECT_EQ(write_text(product),
              R"({"id":"prod-1","name":"Mug","sellingPoints":"","baseImagePath":"","productDirPath":"",)"
              R"("createdAt":10,"updatedAt":11})");

    // The lowest 32-bit value, -2147483648, must keep its sign and all its digits.
    AssetLibraryTag asset_tag{"t1", "夏季", std::numeric_limits<std::int32_t>::min(), 7};
    EXPECT_EQ(write_text(asset_tag), R"({"id":"t1","name":"夏季","sortOrder":-2147483648,"createdAt":7})");
    // The operand is 64 bits wide because shifting a plain int by 40 would be undefined; the
    // result is 1099511627776.
    ProductTag product_tag{"t2", "Sale", std::int64_t{1} << 40, 8};
    EXPECT_EQ(write_text(product_tag), R"({"id":"t2","name":"Sale","sortOrder":1099511627776,"createdAt":8})");
    EXPECT_EQ(write_text(std::vector<ProductTag>{}), "[]");

    EXPECT_EQ(write_text(AssetLibraryTagAssignment{"asset-1", "t1"}), R"({"assetId":"asset-1","tagId":"t1"})");
    EXPECT_EQ(write_text(std::vector<ProductTagAssignment>{{"prod-1", "t2"}, {"prod-2", "t2"}}),
              R"([{"productId":"prod-1","tagId":"t2"},{"productId":"prod-2","tagId":"t2"}])");
}

TEST(SceneImportMarker, OnlyTheJsonValueTrueMarksAnImportedScene) {
    struct Case {
        std::string_view form_input;
        bool imported;
    };
    // Apart from the first, the cases are near misses: no marker, the string "true", the number 1,
    // false, null, a marker one level too deep, and a root that is not an object.
    const Case cases[] = {
        {R"({"__sceneLibraryImported":true,"scene_name":"a"})", true},
        {R"({"scene_name":"a"})", false},
        {R"({"__sceneLibraryImported":"true"})", false},
        {R"({"__sceneLibraryImported":1})", false},
        {R"({"__sceneLibraryImported":false})", false},
        {R"({"__sceneLibraryImported":null})", false},
        {R"({"nested":{"__sceneLibraryImported":true}})", false},
        {R"([{"__sceneLibraryImported":true}])", false},
        {R"(null)", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(is_imported_scene_form(JsonValue::parse(c.form_input)), c.imported) << c.form_input;
    }
}

TEST(LibraryEnums, EachValueHasOneExactWord) {
    EXPECT_EQ(to_word(LibraryMediaType::Image), "image");
    EXPECT_EQ(to_word(LibraryMediaType::Video), "video");
    EXPECT_EQ(to_word(PromptStatus::Pending), "pending");
    EXPECT_EQ(to_word(PromptStatus::Generating), "generating");
    EXPECT_EQ(to_word(PromptStatus::Success), "success");
    EXPECT_EQ(to_word(PromptStatus::Failed), "failed");
    EXPECT_EQ(to_word(LibraryItemStatus::Generating), "generating");
    EXPECT_EQ(to_word(LibraryItemStatus::Success), "success");
    EXPECT_EQ(to_word(LibraryItemStatus::Failed), "failed");

    // The lines above fix the spelling; these loops run over the word tables themselves, so an
    // entry added there is checked for its way back as well.
    for (auto [status, word] : kLibraryItemStatusWords) EXPECT_EQ(library_item_status_from_word(word), status);
    for (auto [status, word] : kPromptStatusWords) EXPECT_EQ(prompt_status_from_word(word), status);
    for (auto [type, word] : kLibraryMediaTypeWords) EXPECT_EQ(library_media_type_from_word(word), type);

    // The word is valid for PromptStatus, which shows that each parser accepts its own enum's
    // words alone. The lines after it rule out case folding and trimming.
    EXPECT_FALSE(library_item_status_from_word("pending").has_value()) << "not a model or scene state";
    EXPECT_FALSE(library_item_status_from_word("Success").has_value());
    EXPECT_FALSE(library_item_status_from_word(" failed").has_value());
    EXPECT_FALSE(prompt_status_from_word("PENDING").has_value());
    EXPECT_FALSE(library_media_type_from_word("Video").has_value());
}

}  // namespace
}  // namespace vantro::infra::db
