/*
 * Tests the decoding of the library payloads for assets, tags, models and scenes. formInput is the
 * special field: it is kept as a JSON value of whatever kind, while its neighbours are held to
 * strings, lists and booleans. The first two tests decode and read the records, checking the
 * result before the fields; the other two compare error texts from tables, where an empty text
 * means that the payload decodes.
 */
#include "api/payloads/library_payloads.h"

#include <gtest/gtest.h>

#include "infra/json/json_text.h"
#include "api/payloads/payload_checks.h"

namespace vantro::api {
namespace {

using payload_checks::decode;

using payload_checks::error_of;

// The decoder must not look into formInput: keys inside it, such as model_name, are not held
// against the record's own key names.
TEST(LibraryPayloads, KeepFormInputWholeWhateverItHolds) {
    // The forms are pieces of JSON text, not C++ values, and cover null, a number, a list and a
    // nested object. Null counts as a value here, so a required formInput holding null is not
    // reported as missing.
    for (std::string_view form : {"null", "5", "[1,\"a\"]", R"({"model_name":"Anna","b":{"y":1,"x":2}})"}) {
        // Doubled braces are literal braces to fmt and the single pair takes the form; for 5 the
        // payload becomes {"formInput":5,"accessToken":"t"}.
        auto created = decode<CreateModelLibraryPayload>(fmt::format(R"({{"formInput":{},"accessToken":"t"}})", form));
        ASSERT_TRUE(created) << form << ": " << created.message();
        // Compares parsed values instead of text, so the test does not depend on how a JSON value
        // would be written out.
        EXPECT_EQ(created->form_input, infra::json::JsonValue::parse(form));
    }
    // By position the id comes first, then the form and last the token. Swapping two of these
    // fields in the record would break clients that send arrays.
    auto regenerated = decode<RegenerateSceneLibraryPayload>(R"(["scene-1",{"scene_name":"s"},"token"])");
    ASSERT_TRUE(regenerated) << regenerated.message();
    EXPECT_EQ(regenerated->id, "scene-1");
    EXPECT_EQ(regenerated->form_input, infra::json::JsonValue::parse(R"({"scene_name":"s"})"));
    EXPECT_EQ(regenerated->access_token, "token");
}

TEST(LibraryPayloads, LeaveOptionalAndDefaultedFieldsToTheirForms) {
    // promptLanguage may be left out by key or be null, but in the array it needs the explicit
    // null as fifth element; four elements are refused in the table of the next test. The empty
    // token and name show that required texts may be empty.
    for (std::string_view payload :
         {R"({"accessToken":"","name":"","sourcePath":"a.png","dateFolder":"2024-01-05"})",
          R"({"accessToken":"","name":"","sourcePath":"a.png","dateFolder":"2024-01-05","promptLanguage":null})",
          R"(["","","a.png","2024-01-05",null])"}) {
        auto asset = decode<CreateAssetLibraryItemPayload>(payload);
        ASSERT_TRUE(asset) << payload << ": " << asset.message();
        EXPECT_EQ(asset->date_folder, "2024-01-05") << "the folder's form is the handler's check";
        EXPECT_FALSE(asset->prompt_language.has_value()) << payload;
    }
    // removeFile has a default, so here the array may end after the id. In both forms the result
    // is false; null instead of a boolean is refused.
    for (std::string_view payload : {R"({"id":"asset-1"})", R"(["asset-1"])"}) {
        auto deleted = decode<DeleteAssetLibraryItemPayload>(payload);
        ASSERT_TRUE(deleted) << payload << ": " << deleted.message();
        EXPECT_FALSE(deleted->remove_file) << payload;
    }
}

TEST(LibraryPayloads, ReportEachFailureWithItsRecordsText) {
    // When several keys are missing the first declared one is named: without name and dateFolder
    // it is name, though dateFolder sorts first. An id of 1 is reported as a wrong kind before the
    // missing formInput is noticed. tagIds may be empty, but null is no substitute for an empty
    // list. scene_name does not stand for sceneName and is skipped as unknown.
    const payload_checks::PayloadCase cases[] = {
        {error_of<CreateAssetLibraryItemPayload>,
         R"({"accessToken":"t","name":"n","sourcePath":"s","dateFolder":"d",)"
         R"("promptLanguage":5})",
         "invalid type: integer `5`, expected a string"},
        {error_of<CreateAssetLibraryItemPayload>, R"({"accessToken":"t","sourcePath":"s"})", "missing field `name`"},
        // The optional last field still needs its element.
        {error_of<CreateAssetLibraryItemPayload>, R"(["t","n","s","d"])",
         "invalid length 4, expected struct CreateAssetLibraryItemPayload with 5 elements"},
        {error_of<DeleteAssetLibraryItemPayload>, R"({"id":"a","removeFile":null})",
         "invalid type: null, expected a boolean"},
        {error_of<DeleteAssetLibraryItemPayload>, R"({"id":"a","removeFile":"yes"})",
         "invalid type: string \"yes\", expected a boolean"},
        {error_of<DeleteAssetLibraryItemPayload>, R"(["a",false,1])",
         "invalid length 3, expected fewer elements in array"},
        {error_of<CreateModelLibraryPayload>, R"({"accessToken":"t"})", "missing field `formInput`"},
        {error_of<CreateSceneLibraryPayload>, R"({"formInput":{}})", "missing field `accessToken`"},
        {error_of<RegenerateSceneLibraryPayload>, R"({"id":1,"accessToken":"t"})",
         "invalid type: integer `1`, expected a string"},
        {error_of<SetAssetLibraryTagsPayload>, R"({"assetId":"a","tagIds":null})",
         "invalid type: null, expected a sequence"},
        {error_of<SetAssetLibraryTagsPayload>, R"({"assetId":"a","tagIds":["t",1]})",
         "invalid type: integer `1`, expected a string"},
        {error_of<SetAssetLibraryTagsPayload>, R"({"assetId":"a","tagIds":[]})", ""},
        {error_of<ImportSceneLibraryPayload>, R"({"scene_name":"s","sourceImagePath":"a.png"})",
         "missing field `sceneName`"},
    };
    // Streaming the payload identifies the failing row, since several rows share the same error
    // text.
    for (const auto& c : cases) EXPECT_EQ(c.error_of(c.payload), c.error) << c.payload;
}

TEST(LibraryPayloads, EachRecordNamesItselfInItsTexts) {
    // Most rows send an array too short to decode, because that error holds both the record's name
    // and its number of fields. A record built by copying another and left with the old name would
    // fail here. The empty form object in arrays such as ["m",{}] is accepted, so what is missing
    // is the token after it, and the length is 2 of 3. For DeleteAssetLibraryItemPayload the text
    // says 2 elements although one is enough, as it counts the defaulted removeFile too.
    const payload_checks::PayloadCase cases[] = {
        {error_of<CreateAssetLibraryTagPayload>, "[]",
         "invalid length 0, expected struct CreateAssetLibraryTagPayload with 1 element"},
        {error_of<DeleteAssetLibraryTagPayload>, "[]",
         "invalid length 0, expected struct DeleteAssetLibraryTagPayload with 1 element"},
        {error_of<DeleteModelLibraryPayload>, "[]",
         "invalid length 0, expected struct DeleteModelLibraryPayload with 1 element"},
        {error_of<DeleteSceneLibraryPayload>, "[]",
         "invalid length 0, expected struct DeleteSceneLibraryPayload with 1 element"},
        {error_of<ExtractAssetLibraryVideoPosterPayload>, "[]",
         "invalid length 0, expected struct ExtractAssetLibraryVideoPosterPayload with 1 element"},
        {error_of<DeleteAssetLibraryItemPayload>, "[]",
         "invalid length 0, expected struct DeleteAssetLibraryItemPayload with 2 elements"},
        {error_of<SetAssetLibraryTagsPayload>, R"(["a"])",
         "invalid length 1, expected struct SetAssetLibraryTagsPayload with 2 elements"},
        {error_of<CreateModelLibraryPayload>, R"([{}])",
         "invalid length 1, expected struct CreateModelLibraryPayload with 2 elements"},
        {error_of<CreateSceneLibraryPayload>, R"([{}])",
         "invalid length 1, expected struct CreateSceneLibraryPayload with 2 elements"},
        {error_of<RegenerateModelLibraryPayload>, R"(["m",{}])",
         "invalid length 2, expected struct RegenerateModelLibraryPayload with 3 elements"},
        {error_of<RegenerateSceneLibraryPayload>, R"(["s",{}])",
         "invalid length 2, expected struct RegenerateSceneLibraryPayload with 3 elements"},
        {error_of<ImportSceneLibraryPayload>, R"(["s"])",
         "invalid length 1, expected struct ImportSceneLibraryPayload with 2 elements"},
        {error_of<DeleteModelLibraryPayload>, R"("model-1")",
         "invalid type: string \"model-1\", expected struct DeleteModelLibraryPayload"},
        {error_of<DeleteSceneLibraryPayload>, R"({"id":"scene-1"})", ""},
    };
    // The last row expects an empty text, so the same loop also covers a payload that decodes.
    for (const auto& c : cases) EXPECT_EQ(c.error_of(c.payload), c.error) << c.payload;
}

}  // namespace
}  // namespace vantro::api
