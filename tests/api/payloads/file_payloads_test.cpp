/*
 * Pins down the decoding of the payloads for files, images, video and OCR: which keys a record
 * takes, how short an array may be, which numbers fit and which error text comes out. Tables of
 * payloads and expected texts are handed to the shared checkers, and the last test reads decoded
 * fields directly. What the tables accept is as telling as what they refuse: zero sizes, empty
 * lists, empty texts and blanks decode, and judging them is left to the handler.
 */
#include "api/payloads/file_payloads.h"

#include <gtest/gtest.h>

#include "api/payloads/payload_checks.h"

namespace vantro::api {
namespace {

using payload_checks::decode_error;
using payload_checks::decode_ok;
using payload_checks::DeclarationCase;
using payload_checks::expect_declaration;
using payload_checks::RuleCase;

// Several records here have the same shape, such as the two that hold a single filePath, so the
// struct name in the error is what tells them apart.
TEST(FilePayloads, EachRecordDeclaresItsKeysKindsPresenceAndArrayLengths) {
    // The number is the shortest array that decodes, and the text is the error for one element
    // less: CropImageFilePayload needs its 6 elements, so 5 fail with "invalid length 5".
    // SplitVideoInto15sSegmentsPayload is the one record with a key that may be left out, hence 2
    // elements are enough while its text names 3. For the other rows both numbers agree, so a new
    // optional field at the end of a record changes the text but not the minimum.
    const DeclarationCase cases[] = {
        {&expect_declaration<OpenDirectoryPayload>, R"({"directoryPath":"/w/out"})", {}, 1,
         "invalid length 0, expected struct OpenDirectoryPayload with 1 element"},
        {&expect_declaration<RevealPathPayload>, R"({"filePath":"/w/a.png"})", {}, 1,
         "invalid length 0, expected struct RevealPathPayload with 1 element"},
        {&expect_declaration<RemoveFileIfExistsPayload>, R"({"filePath":"/w/a.png"})", {}, 1,
         "invalid length 0, expected struct RemoveFileIfExistsPayload with 1 element"},
        {&expect_declaration<SaveBinaryFilePayload>, R"({"filePath":"/w/a.bin","bytes":[104,105]})", {}, 2,
         "invalid length 1, expected struct SaveBinaryFilePayload with 2 elements"},
        {&expect_declaration<ResolveIncrementalFilePathPayload>, R"({"desiredPath":"/w/a.png"})", {}, 1,
         "invalid length 0, expected struct ResolveIncrementalFilePathPayload with 1 element"},
        {&expect_declaration<OpenExternalUrlPayload>, R"({"url":"https://example.test/"})", {}, 1,
         "invalid length 0, expected struct OpenExternalUrlPayload with 1 element"},
        {&expect_declaration<DownloadInspirationMediaPayload>,
         R"({"url":"https://example.test/v.mp4","suggestedName":"v.mp4"})", {}, 2,
         "invalid length 1, expected struct DownloadInspirationMediaPayload with 2 elements"},
        {&expect_declaration<AllocateInspirationCacheFilePayload>, R"({"suggestedName":"v.mp4"})", {}, 1,
         "invalid length 0, expected struct AllocateInspirationCacheFilePayload with 1 element"},
        {&expect_declaration<RunWorkspacePpocrPayload>, R"({"imagePath":"/w/a.png"})", {}, 1,
         "invalid length 0, expected struct RunWorkspacePpocrPayload with 1 element"},
        {&expect_declaration<RunWorkspacePpocrCloudPayload>, R"({"accessToken":"tok","imagePath":"/w/a.png"})", {},
         2, "invalid length 1, expected struct RunWorkspacePpocrCloudPayload with 2 elements"},
        {&expect_declaration<PrepareBrushEditSquareAssetsPayload>,
         R"({"sourceImagePath":"/w/a.png","maskPath":"/w/m.png","outputDir":"/w/out"})", {}, 3,
         "invalid length 2, expected struct PrepareBrushEditSquareAssetsPayload with 3 elements"},
        {&expect_declaration<CropImageFilePayload>,
         R"({"sourcePath":"/w/a.png","outputPath":"/w/b.png","x":1,"y":2,"width":30,"height":40})", {}, 6,
         "invalid length 5, expected struct CropImageFilePayload with 6 elements"},
        {&expect_declaration<BuildVideoFrameStripPngPayload>,
         R"({"sourceVideoPath":"/w/v.mp4","outputDirRaw":"0"})", {}, 2,
         "invalid length 1, expected struct BuildVideoFrameStripPngPayload with 2 elements"},
        {&expect_declaration<MergeImageFilesPayload>,
         R"({"sourcePaths":["/w/a.png","/w/b.png"],"outputPath":"/w/m.png","targetWidth":800})", {}, 3,
         "invalid length 2, expected struct MergeImageFilesPayload with 3 elements"},
        {&expect_declaration<SplitVideoInto15sSegmentsPayload>,
         R"({"sourcePath":"/w/v.mp4","outputDir":"/w/out","segmentNameTemplate":"{stem}_{index}.{ext}"})",
         {"segmentNameTemplate"}, 2,
         "invalid length 1, expected struct SplitVideoInto15sSegmentsPayload with 3 elements"},
    };
    payload_checks::expect_declarations(cases);
}

TEST(FilePayloads, DecodeByTheRulesOfEachKind) {
    // Range and kind fail with different words. 256 and -1 are integers outside u8 and give
    // "invalid value"; 1.5 is no integer and gives "invalid type", and so does 10.0 for a u32
    // despite being whole. For a bad element the text names the element's type, u8, but for a text
    // in place of the list it asks for a sequence, so Base64 is not accepted as bytes. Null is
    // fine for segmentNameTemplate, by key or by position, but is a wrong kind for a required
    // string.
    const RuleCase cases[] = {
        {"bytes: 0 to 255 each", &decode_error<SaveBinaryFilePayload>, R"({"filePath":"f","bytes":[0,255]})", ""},
        {"bytes: above 255", &decode_error<SaveBinaryFilePayload>, R"({"filePath":"f","bytes":[1,256]})",
         "invalid value: integer `256`, expected u8"},
        {"bytes: negative", &decode_error<SaveBinaryFilePayload>, R"({"filePath":"f","bytes":[-1]})",
         "invalid value: integer `-1`, expected u8"},
        {"bytes: a fraction", &decode_error<SaveBinaryFilePayload>, R"({"filePath":"f","bytes":[1.5]})",
         "invalid type: floating point `1.5`, expected u8"},
        {"bytes: no Base64 text", &decode_error<SaveBinaryFilePayload>, R"({"filePath":"f","bytes":"aGk="})",
         "invalid type: string \"aGk=\", expected a sequence"},
        {"u32: negative", &decode_error<CropImageFilePayload>,
         R"({"sourcePath":"a","outputPath":"b","x":-1,"y":0,"width":1,"height":1})",
         "invalid value: integer `-1`, expected u32"},
        {"u32: above 2^32-1", &decode_error<CropImageFilePayload>,
         R"({"sourcePath":"a","outputPath":"b","x":0,"y":0,"width":4294967296,"height":1})",
         "invalid value: integer `4294967296`, expected u32"},
        {"u32: a whole number written with a fraction", &decode_error<CropImageFilePayload>,
         R"({"sourcePath":"a","outputPath":"b","x":0,"y":10.0,"width":1,"height":1})",
         "invalid type: floating point `10.0`, expected u32"},
        {"u32: zero is the handler's to refuse", &decode_error<CropImageFilePayload>,
         R"({"sourcePath":"a","outputPath":"b","x":0,"y":0,"width":0,"height":0})", ""},
        {"list of strings: one text in its place", &decode_error<MergeImageFilesPayload>,
         R"({"sourcePaths":"a.png","outputPath":"m.png","targetWidth":0})",
         "invalid type: string \"a.png\", expected a sequence"},
        {"list of strings: empty", &decode_error<MergeImageFilesPayload>,
         R"({"sourcePaths":[],"outputPath":"m.png","targetWidth":0})", ""},
        {"required string: null is a wrong kind", &decode_error<RunWorkspacePpocrCloudPayload>,
         R"({"accessToken":null,"imagePath":"a.png"})", "invalid type: null, expected a string"},
        {"required string: empty decodes", &decode_error<OpenExternalUrlPayload>, R"({"url":""})", ""},
        {"defaulted optional: null", &decode_error<SplitVideoInto15sSegmentsPayload>,
         R"({"sourcePath":"v","outputDir":"o","segmentNameTemplate":null})", ""},
        {"defaulted optional: null in the array", &decode_error<SplitVideoInto15sSegmentsPayload>,
         R"(["v","o",null])", ""},
        {"defaulted optional: other kinds", &decode_error<SplitVideoInto15sSegmentsPayload>,
         R"({"sourcePath":"v","outputDir":"o","segmentNameTemplate":3})", "invalid type: integer `3`, expected a string"},
    };
    payload_checks::expect_rules(cases);
}

// Two rules meet here: unknown keys are skipped without an error, and the first required field
// that is then still empty is the one named.
TEST(FilePayloads, MatchKeysExactlyAndNameTheFirstMissingInDeclarationOrder) {
    // The missing field follows the declaration and not the alphabet: without x and width the
    // error names x, though width sorts first, and an empty download payload names url before
    // suggestedName. Values are checked before presence, so 300 in bytes is reported even though
    // filePath is missing too. A skipped key may hold nested data; the x inside "other" is not
    // taken for a field.
    const RuleCase cases[] = {
        {"another key than the record's", &decode_error<RevealPathPayload>, R"({"path":"a"})",
         "missing field `filePath`"},
        {"another key than the record's", &decode_error<RemoveFileIfExistsPayload>, R"({"file_path":"a"})",
         "missing field `filePath`"},
        {"upper-case X and Y name no field", &decode_error<CropImageFilePayload>,
         R"({"sourcePath":"a","outputPath":"b","X":1,"Y":2,"width":1,"height":1})", "missing field `x`"},
        {"x before width", &decode_error<CropImageFilePayload>,
         R"({"sourcePath":"a","outputPath":"b","y":0,"height":1})", "missing field `x`"},
        {"only bytes", &decode_error<SaveBinaryFilePayload>, R"({"bytes":[]})", "missing field `filePath`"},
        {"neither key", &decode_error<DownloadInspirationMediaPayload>, R"({})", "missing field `url`"},
        {"accessToken first", &decode_error<RunWorkspacePpocrCloudPayload>, R"({})", "missing field `accessToken`"},
        {"a bad value wins over a missing key", &decode_error<SaveBinaryFilePayload>, R"({"bytes":[300]})",
         "invalid value: integer `300`, expected u8"},
        {"extra keys of any kind are skipped", &decode_error<OpenDirectoryPayload>,
         R"({"directoryPath":"d","other":{"deep":[1,{"x":null}]},"Z":-1})", ""},
    };
    payload_checks::expect_rules(cases);
}

TEST(FilePayloads, RecordsOfTheSameLayoutNameThemselves) {
    // A bare text or null at the top is reported with the record's name; null does not count as an
    // empty object. The text for an array that is too long holds just the length, here 2 for a
    // record of one field.
    const RuleCase cases[] = {
        {"neither object nor array", &decode_error<RevealPathPayload>, R"("a.png")",
         "invalid type: string \"a.png\", expected struct RevealPathPayload"},
        {"neither object nor array", &decode_error<RemoveFileIfExistsPayload>, R"(null)",
         "invalid type: null, expected struct RemoveFileIfExistsPayload"},
        {"array too long names its length", &decode_error<RevealPathPayload>, R"(["a","b"])",
         "invalid length 2, expected fewer elements in array"},
    };
    payload_checks::expect_rules(cases);
}

TEST(FilePayloads, KeepValuesExactlyAsSent) {
    // Blanks at both ends and inside the path must survive, and so must the final zero byte, which
    // is data and not a terminator.
    auto saved = decode_ok<SaveBinaryFilePayload>(R"({"filePath":"  /w/a b.bin ","bytes":[104,105,0]})");
    EXPECT_EQ(saved.file_path, "  /w/a b.bin ") << "trimming is the handler's";
    // The parentheses keep the commas of the braced list from being read as further macro
    // arguments.
    EXPECT_EQ(saved.bytes, (std::vector<std::uint8_t>{104, 105, 0}));

    // The keys are sent in the reverse of their declared order to show that the object form goes
    // by name. The sources are sent as b, a, so a decoder that sorted the list would fail.
    auto merged =
        decode_ok<MergeImageFilesPayload>(R"({"targetWidth":4294967295,"outputPath":"m","sourcePaths":["b","a"]})");
    EXPECT_EQ(merged.source_paths, (std::vector<std::string>{"b", "a"})) << "list order is kept";
    // 4294967295 is 2^32-1, the largest u32; one more is refused in the table above. The u suffix
    // keeps both sides of the comparison unsigned.
    EXPECT_EQ(merged.target_width, 4294967295u);

    // The array ends before the template, which leaves it without a value.
    auto split = decode_ok<SplitVideoInto15sSegmentsPayload>(R"(["v.mp4","out"])");
    EXPECT_FALSE(split.segment_name_template.has_value());
    // A template of two blanks is a value and must not turn into none, so the handler can tell
    // "blank" from "not sent".
    auto blank = decode_ok<SplitVideoInto15sSegmentsPayload>(
        R"({"sourcePath":"v","outputDir":"o","segmentNameTemplate":"  "})");
    EXPECT_EQ(blank.segment_name_template, "  ");
}

}  // namespace
}  // namespace vantro::api
