/*
 * Feeds catalog texts to parse_catalog and checks the records that come out, the text to_json
 * writes from them, and the wording of refusals. The reader takes a record either as an object
 * with named keys or as an array by position, while the writer gives objects with a fixed key
 * order. Several tests read, write and read again, so reader and writer have to change together.
 * The shorter texts come from the fixtures with single members changed. The last test does no
 * parsing and checks the multipart decision on records built by hand.
 */
#include "products/catalog_snapshot.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "products/catalog_fixtures.h"

namespace vantro::products {
namespace {

namespace fx = fixtures;
using ::testing::StartsWith;

// Every record of the catalog, keys in another order than the writer's, keys
// the records do not know, maps and free values out of order.
constexpr const char* kFullCatalog = R"({
  "extra": {"ignored": [1, {"x": null}]},
  "pointsRules": [{"modelKey": "", "productType": "cloud.detail", "pointsCost": -5,
                   "pointsCostParams": {"b": {}, "a": {"large": 2}}, "note": 1}],
  "productCategoryRefs": [{"name": "Shoes", "id": "c1"}],
  "categories": ["Shoes"],
  "productPackages": [{
    "preparation": {"allowBackgroundDownload": true, "strategy": "eager"},
    "workflow": {"sources": [{"value": "https://x/wf.json", "type": "direct", "priority": 2}],
                 "outputMapping": {"additional": [{"nodeId": "9"}], "primary": {"nodeId": "7", "imageIndex": 0, "role": "primary"}},
                 "replacements": {"b": 1, "a": {"z": true, "y": "${taskId}"}},
                 "sourceEntry": "portrait", "id": "wf-portrait"},
    "dependencies": {"pythonPackages": [{"id": "insightface", "installStrategy": "pip", "version": "0.7.3"}],
                     "customNodes": [{"id": "ipadapter", "sources": [{"type": "git", "value": "https://g/x.git", "refType": "tag", "ref": "v1"}]}],
                     "models": [{"id": "sd", "path": "checkpoints/sd.safetensors", "sources": []}]},
    "runtime": {"env": {"B": "${dataRoot}/b", "A": "1", "A": "2"}, "kind": "comfyui"},
    "productType": "local.portrait", "version": "2.1.0", "id": "portrait"
  }],
  "products": [{
    "requiredMinVersion": "0.9", "sortOrder": -3, "listShow": false,
    "outputPolicy": {"fileNameTemplate": "{baseName}_hd"},
    "batchPolicy": {"enabled": true, "sourceField": "files", "splitMode": "per_file"},
    "cloudConfig": {"provider": "p", "operation": "o", "resultMode": "r", "mockOutput": {"z": 1, "a": [2.5]}},
    "form": {"fields": [{"key": "files", "label": "Files", "type": "taskfile", "required": true, "default": 0,
                         "options": [{"label": "L", "value": "v", "userLevelOnly": ["vip", 2]}],
                         "fileExt": ["png"], "maxFileSize": 500, "min": 1, "step": 0.5, "Key": "ignored",
                         "optionsByModel": {"m2": ["b"], "m1": ["a"]}}]},
    "isMultipart": null, "productPackageRef": "portrait@2.1.0", "executionMode": "local", "description": "Desc",
    "productDomain": "ecommerce", "productCategoryId": "c1", "productCategory": "Shoes", "cardImagePath": null,
    "name": "Portrait", "version": "1.2", "productType": "local.portrait", "unknown_key": {"deep": [1, 2, 3]}
  }]
})";

// What to_json must give for kFullCatalog, character for character. Unknown keys are gone,
// including Key, which differs from key only by case. Absent optional fields appear as null, and
// maps are sorted by key at every depth shown. Real-number fields are written with a fraction, so
// maxFileSize 500 becomes 500.0, while free values keep their form and the default 0 stays 0. The
// pieces join without line breaks. A field added to a record's output needs its place here too.
constexpr const char* kFullCatalogWritten =
    R"({"products":[{"productType":"local.portrait","version":"1.2","name":"Portrait","cardImagePath":null,)"
    R"("productCategory":"Shoes","productCategoryId":"c1","productDomain":"ecommerce","description":"Desc",)"
    R"("executionMode":"local","productPackageRef":"portrait@2.1.0","isMultipart":null,"form":{"fields":[)"
    R"({"key":"files","label":"Files","type":"taskfile","required":true,"default":0,"placeholder":null,)"
    R"("options":[{"label":"L","value":"v","userLevelOnly":["vip",2]}],"multiple":null,"fileExt":["png"],)"
    R"("maxFileSize":500.0,"onlyCustomDirectory":null,"min":1.0,"max":null,"step":0.5,"dependsOn":null,)"
    R"("optionsByModel":{"m1":["a"],"m2":["b"]},"defaultByModel":null}]},)"
    R"("cloudConfig":{"provider":"p","operation":"o","resultMode":"r","mockOutput":{"a":[2.5],"z":1},"isMultipart":null},)"
    R"("batchPolicy":{"enabled":true,"inputField":null,"sourceField":"files","splitMode":"per_file"},)"
    R"("outputPolicy":{"enabled":null,"directoryField":null,"fileNameTemplate":"{baseName}_hd"},)"
    R"("listShow":false,"sortOrder":-3,"requiredMinVersion":"0.9"}],)"
    R"("productPackages":[{"id":"portrait","version":"2.1.0","productType":"local.portrait",)"
    R"("runtime":{"kind":"comfyui","minVersion":null,"env":{"A":"2","B":"${dataRoot}/b"}},)"
    R"("dependencies":{"models":[{"id":"sd","path":"checkpoints/sd.safetensors","sources":[]}],)"
    R"("customNodes":[{"id":"ipadapter","targetDirName":null,"nodeClasses":[],"sources":[{"type":"git",)"
    R"("value":"https://g/x.git","priority":null,"refType":"tag","ref":"v1"}]}],)"
    R"("pythonPackages":[{"id":"insightface","installStrategy":"pip","moduleName":null,"version":"0.7.3"}]},)"
    R"("workflow":{"id":"wf-portrait","sourceEntry":"portrait","replacements":{"a":{"y":"${taskId}","z":true},"b":1},)"
    R"("outputMapping":{"primary":{"nodeId":"7","imageIndex":0,"role":"primary"},)"
    R"("additional":[{"nodeId":"9","imageIndex":null,"role":null}]},)"
    R"("sources":[{"type":"direct","value":"https://x/wf.json","priority":2,"refType":null,"ref":null}]},)"
    R"("preparation":{"strategy":"eager","allowBackgroundDownload":true}}],)"
    R"("categories":["Shoes"],"productCategoryRefs":[{"id":"c1","name":"Shoes"}],)"
    R"("pointsRules":[{"productType":"cloud.detail","modelKey":"","pointsCost":-5,"pointsCostParams":{"a":{"large":2},"b":{}}}]})";

// Checks a few fields whose reading is more than copying, then the whole written text, then the
// round trip. The round trip compares records, not texts, so it also catches a value that the
// writer puts out in a form the reader takes differently.
TEST(CatalogSnapshot, ReadsEveryRecordAndWritesItBackInDeclaredOrder) {
    auto catalog = parse_catalog(kFullCatalog);
    ASSERT_TRUE(catalog) << catalog.message();
    const auto& product = catalog->products.at(0);
    EXPECT_EQ(product.execution_mode, ExecutionMode::Local);
    EXPECT_FALSE(product.list_show);
    EXPECT_EQ(product.sort_order, -3);
    // The text gives isMultipart as null, which reads the same as leaving the key out.
    EXPECT_EQ(product.is_multipart, std::nullopt);
    // A whole number is accepted for a real-number field. The reverse does not hold: 5.0 for the
    // integer sortOrder is refused further down.
    EXPECT_EQ(product.form.fields.at(0).max_file_size, 500.0);
    const auto& package = catalog->product_packages.at(0);
    EXPECT_EQ(package_reference(package), "portrait@2.1.0");
    // This holds for free maps such as env. A record's own key given twice is refused as a
    // duplicate field, as later cases show.
    EXPECT_EQ(package.runtime.env.at("A"), "2") << "a name given twice keeps the later value";

    const std::string written = catalog->to_json();
    EXPECT_EQ(written, kFullCatalogWritten);
    auto reread = parse_catalog(written);
    ASSERT_TRUE(reread) << reread.message();
    EXPECT_EQ(*reread, *catalog);
}

TEST(CatalogSnapshot, SmallestRecordsTakeTheirDefaults) {
    // Only products and productPackages are required. The other three lists start empty and are
    // still written out, so a stored catalog has the same keys whatever the cloud left out.
    auto empty = parse_catalog(R"({"products":[],"productPackages":[]})");
    ASSERT_TRUE(empty) << empty.message();
    EXPECT_EQ(empty->to_json(),
              R"({"products":[],"productPackages":[],"categories":[],"productCategoryRefs":[],"pointsRules":[]})");
    // By position, the first two lists are enough as well, since the three after them have
    // defaults. A single element is too short and is refused in the next test.
    auto positional = parse_catalog("[[],[]]");
    ASSERT_TRUE(positional) << positional.message();
    EXPECT_EQ(*positional, *empty);

    // The field, product and package carry only what the fixtures hold as required, so whatever
    // else is read here is a default.
    auto smallest = parse_catalog(fx::catalog({fx::product("cloud.a", {{"form", "{\"fields\":[" + fx::form_field("k") + "]}"}})},
                                              {fx::package("p", "1", "cloud.a")}));
    ASSERT_TRUE(smallest) << smallest.message();
    const auto& product = smallest->products.at(0);
    // A product is listed unless the catalog says otherwise; the record must not start from false
    // here.
    EXPECT_TRUE(product.list_show);
    EXPECT_EQ(product.sort_order, 0);
    EXPECT_EQ(product.card_image_path, std::nullopt);
    EXPECT_EQ(product.cloud_config, std::nullopt);
    EXPECT_EQ(product.required_min_version, std::nullopt);
    const std::string written = smallest->to_json();
    // Between required and placeholder there is no default key. An absent default is left out
    // altogether, while the other absent optional fields are written as null. The search covers
    // the whole field object from brace to brace, so an extra key would make it fail.
    EXPECT_NE(written.find(R"({"key":"k","label":"Label","type":"text","required":false,"placeholder":null,)"
                           R"("options":null,"multiple":null,"fileExt":null,"maxFileSize":null,"onlyCustomDirectory":null,)"
                           R"("min":null,"max":null,"step":null,"dependsOn":null,"optionsByModel":null,"defaultByModel":null})"),
              std::string::npos)
        << written;
    EXPECT_NE(written.find(R"("runtime":{"kind":"comfyui","minVersion":null,"env":{}})"), std::string::npos);
    EXPECT_NE(written.find(R"("outputMapping":{"primary":null,"additional":[]})"), std::string::npos);
    EXPECT_NE(written.find(R"("replacements":{})"), std::string::npos);

    // Defaults that are values of their own are kept and written; null is none.
    for (const char* value : {"0", "false", "\"\"", "[]", "{}"}) {
        // Zero, false and the empty text, list and object must not be mistaken for an absent
        // default, which a plain test for emptiness would do.
        auto with_default = parse_catalog(
            fx::catalog({fx::product("cloud.a", {{"form", "{\"fields\":[" + fx::form_field("k", {{"default", value}}) + "]}"}})}));
        ASSERT_TRUE(with_default) << value;
        EXPECT_NE(with_default->to_json().find(std::string("\"default\":") + value), std::string::npos) << value;
    }
    auto null_default = parse_catalog(
        fx::catalog({fx::product("cloud.a", {{"form", "{\"fields\":[" + fx::form_field("k", {{"default", "null"}}) + "]}"}})}));
    ASSERT_TRUE(null_default);
    EXPECT_EQ(null_default->products[0].form.fields[0].default_value, std::nullopt);
    // An explicit null for default is read as absent and then not written back, so this text
    // changes on a round trip while the records stay equal.
    EXPECT_EQ(null_default->to_json().find("\"default\""), std::string::npos);
}

TEST(CatalogSnapshot, ReadsThePositionalFormsOfTheRecords) {
    struct Case {
        const char* what;
        std::string product;
    };
    // One form field by position, with an element for each of its fields in the order in which the
    // writer puts the keys. The optional ones are null.
    const std::string form = R"({"fields":[["k","K","text",true,null,null,null,null,null,null,null,null,null,null,null,null,null]]})";
    // Arrays follow the writer's key order and may stop early where defaults remain. The product
    // ends after its outputPolicy, so listShow, sortOrder and requiredMinVersion take their
    // defaults. The cloud settings p, o, r, null end before isMultipart, and the points rule ends
    // before its parameters. Forms can be mixed: the form is an object inside the product's array.
    auto positional = parse_catalog(fx::catalog(
        {R"(["cloud.a","1","A",null,"Cat",null,"dom",null,{"cloud":null},null,null,)" + form +
         R"(,["p","o","r",null],[true,null,"files","per_file"],[null,null,null]])"},
        {R"(["p","1","cloud.a",["comfyui",null],[[],[],[]],["wf","entry",{},[null],[["direct","x",null,null,null]]],["s",false]])"},
        {{"pointsRules", R"([["cloud.a","",3]])"}, {"productCategoryRefs", R"([["c1","Shoes"]])"}}));
    ASSERT_TRUE(positional) << positional.message();
    const auto& product = positional->products.at(0);
    // The text gives the mode as {"cloud":null}, an object with the variant's name as its only
    // key, which means the same as the plain text cloud.
    EXPECT_EQ(product.execution_mode, ExecutionMode::Cloud);
    EXPECT_TRUE(product.list_show);
    EXPECT_EQ(product.cloud_config->is_multipart, std::nullopt);
    // The third element of true, null, files, per_file lands in source_field, and the null before
    // it is inputField; a shifted order would show here.
    EXPECT_EQ(product.batch_policy->source_field, "files");
    EXPECT_TRUE(product.form.fields.at(0).required);
    EXPECT_EQ(positional->points_rules.at(0).points_cost_params, std::nullopt);
    EXPECT_EQ(positional->product_packages.at(0).workflow.sources.at(0).type, "direct");

    struct Short {
        std::string text;
        std::string message;
    };
    // Leaving out is stricter by position than by key. A source with just type and value is fine
    // as an object, but as an array it needs all five elements, null for those not given. The
    // message names the length found and the full length of the record, so a package cut before
    // its preparation reports 6 against 7.
    const Short too_short[] = {
        {fx::catalog({}, {R"(["p","1","cloud.a",["comfyui",null],[[],[],[]],["wf","e",{},[null],[]]])"}),
         "invalid length 6, expected struct ProductPackageManifest with 7 elements"},
        {fx::catalog({}, {fx::package("p", "1", "t", {{"workflow", R"({"id":"w","sourceEntry":"e","sources":[["direct","x"]]})"}})}),
         "invalid length 2, expected struct DownloadSource with 5 elements"},
        {"[[]]", "invalid length 1, expected struct ProductCatalogSnapshot with 5 elements"},
        {fx::catalog({}, {}, {{"productCategoryRefs", R"([["c1"]])"}}),
         "invalid length 1, expected struct ProductCategoryRef with 2 elements"},
        {fx::catalog({}, {}, {{"pointsRules", R"([["cloud.a",""]])"}}),
         "invalid length 2, expected struct ProductPointsRuleRow with 4 elements"},
    };
    for (const auto& c : too_short) {
        auto read = parse_catalog(c.text);
        ASSERT_FALSE(read) << c.text;
        // The position follows the message directly, so the expected text has to be the complete
        // message and not just its beginning.
        EXPECT_THAT(read.message(), StartsWith(c.message + " at line ")) << c.text;
    }
}

TEST(CatalogSnapshot, ASourceDigestIsWrittenOnlyWhenGivenAndOnlyInTheKeyedForm) {
    // 64 hexadecimal digits in mixed case, so any change of case in reading or writing would show.
    const std::string digest = "ABCDEF0123456789abcdef0123456789ABCDEF0123456789abcdef0123456789";
    // Three sources for one model: an object with a digest, an object whose digest is null, and an
    // array of five elements, which has no place for one.
    const std::string models = R"({"models":[{"id":"m","path":"a/m.bin","sources":[)"
                               R"({"type":"direct","value":"https://x/m","sha256":")" + digest + R"("},)"
                               R"({"type":"direct","value":"https://y/m","sha256":null},)"
                               R"(["local_file","m.bin",1,null,null]]}],"customNodes":[],"pythonPackages":[]})";
    auto catalog = parse_catalog(fx::catalog({}, {fx::package("p", "1", "t", {{"dependencies", models}})}));
    ASSERT_TRUE(catalog) << catalog.message();
    const auto& sources = catalog->product_packages.at(0).dependencies.models.at(0).sources;
    EXPECT_EQ(sources.at(0).sha256, digest) << "kept as given; its letter case is the download's concern";
    EXPECT_EQ(sources.at(1).sha256, std::nullopt);
    EXPECT_EQ(sources.at(2).sha256, std::nullopt);

    const std::string written = catalog->to_json();
    // The digest comes last, after ref. The other optional fields are written as null when absent;
    // this one is written only when it has a value.
    EXPECT_NE(written.find(R"({"type":"direct","value":"https://x/m","priority":null,"refType":null,"ref":null,)"
                           R"("sha256":")" + digest + R"("})"),
              std::string::npos)
        << written;
    // The brace right after ref shows that a null digest is left out and not written as null. The
    // source given by position below comes out the same way.
    EXPECT_NE(written.find(R"({"type":"direct","value":"https://y/m","priority":null,"refType":null,"ref":null})"),
              std::string::npos)
        << written;
    EXPECT_NE(written.find(R"({"type":"local_file","value":"m.bin","priority":1,"refType":null,"ref":null})"),
              std::string::npos)
        << written;
    auto reread = parse_catalog(written);
    ASSERT_TRUE(reread) << reread.message();
    EXPECT_EQ(*reread, *catalog);

    // The positional form keeps its five elements: a sixth is still trailing content.
    auto six = parse_catalog(fx::catalog(
        {}, {fx::package("p", "1", "t", {{"workflow", R"({"id":"w","sourceEntry":"e","sources":[["direct","x",null,null,null,")" +
                                                          digest + R"("]]})"}})}));
    // The digest is known by its key only. A sixth element is refused even when it is a
    // well-formed digest, so the positional form cannot carry one.
    ASSERT_FALSE(six);
    EXPECT_THAT(six.message(), StartsWith("invalid length 6, expected fewer elements in array"));
}

// One fault makes parse_catalog fail as a whole: no partial catalog is returned and no bad record
// is skipped. The helpers below put a single fault into an otherwise valid catalog, so the message
// can only stem from that fault.
TEST(CatalogSnapshot, ABadRecordAnywhereRejectsTheWholeDocument) {
    auto in_form = [](const std::string& field) {
        return fx::catalog({fx::product("cloud.a", {{"form", "{\"fields\":[" + field + "]}"}})});
    };
    // Takes the changes as they are, so a case can replace a member, remove it or do both to
    // several members at once.
    auto in_product = [](const fx::Members& changes) { return fx::catalog({fx::product("cloud.a", changes)}); };
    auto in_package = [](const fx::Members& changes) {
        return fx::catalog({fx::product("cloud.a")}, {fx::package("p", "1", "cloud.a", changes)});
    };
    // Goes through in_package, which places the fault several records deep and checks that it
    // still reaches the caller.
    auto with_source = [&](const std::string& source) {
        return in_package({{"workflow", R"({"id":"w","sourceEntry":"e","sources":[)" + source + "]}"}});
    };
    struct Case {
        std::string text;
        std::string message;
    };
    // Missing fields are reported in the records' order, so a product without name and form
    // complains about name. A wrong type and a value out of range differ in wording: 5.0 is an
    // invalid type for i32, while 2147483648, one above its largest value, is an invalid value;
    // 4294967296 is likewise one too many for u32. The value of an unknown key is ignored but must
    // still be valid JSON, and text after the document is refused.
    const Case cases[] = {
        // the snapshot
        {R"({"products":[]})", "missing field `productPackages`"},
        {fx::catalog({}, {}, {{"categories", "null"}}), "invalid type: null, expected a sequence"},
        {fx::catalog({}) + " x", "syntax error"},
        {fx::catalog({}, {}, {{"unknown", "[1,}"}}), "syntax error"},
        // the product
        {fx::catalog({fx::product("cloud.a"), fx::product("cloud.b", {{"productDomain", std::nullopt}})}),
         "missing field `productDomain`"},
        {in_product({{"name", std::nullopt}, {"form", std::nullopt}}), "missing field `name`"},
        {in_product({{"version", "1"}}), "invalid type: integer `1`, expected a string"},
        {in_product({{"listShow", "null"}}), "invalid type: null, expected a boolean"},
        {in_product({{"sortOrder", "null"}}), "invalid type: null, expected i32"},
        {in_product({{"sortOrder", "\"5\""}}), "invalid type: string \"5\", expected i32"},
        {in_product({{"sortOrder", "5.0"}}), "invalid type: floating point `5.0`, expected i32"},
        {in_product({{"sortOrder", "5e0"}}), "invalid type: floating point `5.0`, expected i32"},
        {in_product({{"sortOrder", "2147483648"}}), "invalid value: integer `2147483648`, expected i32"},
        {in_product({{"executionMode", "\"Local\""}}), "unknown variant `Local`, expected `local` or `cloud`"},
        {in_product({{"executionMode", "null"}}), "expected value"},
        {in_product({{"executionMode", "1"}}), "expected value"},
        {in_product({{"form", "null"}}), "invalid type: null, expected struct TaskFormSchema"},
        {in_product({{"form", "{}"}}), "missing field `fields`"},
        {in_product({{"form", R"({"fields":null})"}}), "invalid type: null, expected a sequence"},
        {in_product({{"batchPolicy", "\"x\""}}), "invalid type: string \"x\", expected struct BatchPolicy"},
        {in_product({{"batchPolicy", R"({"enabled":"true"})"}}), "invalid type: string \"true\", expected a boolean"},
        {in_product({{"batchPolicy", R"({"splitMode":1})"}}), "invalid type: integer `1`, expected a string"},
        {in_product({{"outputPolicy", "[]"}}), "invalid length 0, expected struct OutputPolicy with 3 elements"},
        {in_product({{"cloudConfig", "{}"}}), "missing field `provider`"},
        {in_product({{"cloudConfig", R"({"provider":"p","operation":"o"})"}}), "missing field `resultMode`"},
        {in_product({{"cloudConfig", R"({"provider":"p","operation":"o","resultMode":"r","isMultipart":"true"})"}}),
         "invalid type: string \"true\", expected a boolean"},
        // the form
        {in_form(fx::form_field("k", {{"required", std::nullopt}})), "missing field `required`"},
        {in_form(fx::form_field("k", {{"required", "null"}})), "invalid type: null, expected a boolean"},
        {in_form(fx::form_field("k", {{"label", std::nullopt}, {"required", std::nullopt}})), "missing field `label`"},
        {in_form(fx::form_field("k", {{"options", R"([{"label":"a","value":1}])"}})),
         "invalid type: integer `1`, expected a string"},
        {in_form(fx::form_field("k", {{"options", R"(["a"])"}})),
         "invalid type: string \"a\", expected struct TaskFormOption"},
        {in_form(fx::form_field("k", {{"maxFileSize", "\"500\""}})), "invalid type: string \"500\", expected f64"},
        {in_form(R"({"key":"k","label":"L","type":"t","required":true,"fileExt":[],"fileExt":[]})"),
         "duplicate field `fileExt`"},
        // points rules
        {fx::catalog({}, {}, {{"pointsRules", R"([{"productType":"a","modelKey":"","pointsCost":12.0}])"}}),
         "invalid type: floating point `12.0`, expected i32"},
        {fx::catalog({}, {}, {{"pointsRules", R"([{"productType":"a","pointsCost":1}])"}}), "missing field `modelKey`"},
        // the package
        {in_package({{"preparation", std::nullopt}}), "missing field `preparation`"},
        {in_package({{"dependencies", std::nullopt}}), "missing field `dependencies`"},
        {in_package({{"preparation", R"({"strategy":"s","allowBackgroundDownload":"false"})"}}),
         "invalid type: string \"false\", expected a boolean"},
        {in_package({{"runtime", R"({"kind":"k","env":null})"}}), "invalid type: null, expected a map"},
        {in_package({{"runtime", R"({"kind":"k","env":{"A":1}})"}}), "invalid type: integer `1`, expected a string"},
        {in_package({{"runtime", R"({"env":{}})"}}), "missing field `kind`"},
        {in_package({{"dependencies", R"({"models":[],"customNodes":[]})"}}), "missing field `pythonPackages`"},
        {in_package({{"dependencies", R"({"models":[],"customNodes":[{"id":"n","nodeClasses":null,"sources":[]}],"pythonPackages":[]})"}}),
         "invalid type: null, expected a sequence"},
        {in_package({{"dependencies", R"({"models":[],"customNodes":[],"pythonPackages":[{"id":"p","installStrategy":"pip"}]})"}}),
         "missing field `version`"},
        {in_package({{"workflow", R"({"id":"w","sourceEntry":"e","replacements":null,"sources":[]})"}}),
         "invalid type: null, expected a map"},
        {in_package({{"workflow", R"({"id":"w","sourceEntry":"e","outputMapping":{"primary":{"imageIndex":1}},"sources":[]})"}}),
         "missing field `nodeId`"},
        {in_package({{"workflow", R"({"id":"w","sourceEntry":"e","outputMapping":{"primary":{"nodeId":"1","imageIndex":-1}},"sources":[]})"}}),
         "invalid value: integer `-1`, expected u64"},
        {in_package({{"workflow", R"({"id":"w","sourceEntry":"e","outputMapping":{"primary":{"nodeId":"1","imageIndex":1.5}},"sources":[]})"}}),
         "invalid type: floating point `1.5`, expected u64"},
        {in_package({{"workflow", R"({"id":"w","sourceEntry":"e"})"}}), "missing field `sources`"},
        // download sources
        {with_source(R"({"type":"direct"})"), "missing field `value`"},
        {with_source(R"({"value":"x"})"), "missing field `type`"},
        {with_source(R"({"type":"a","type":"b","value":"x"})"), "duplicate field `type`"},
        {with_source(R"({"type":"direct","value":"x","priority":-1})"), "invalid value: integer `-1`, expected u32"},
        {with_source(R"({"type":"direct","value":"x","priority":4294967296})"),
         "invalid value: integer `4294967296`, expected u32"},
        {with_source(R"({"type":"direct","value":1})"), "invalid type: integer `1`, expected a string"},
        {with_source(R"(["direct","x",null,null,null,null])"), "invalid length 6"},
        {with_source("\"direct\""), "invalid type: string \"direct\", expected struct DownloadSource"},
    };
    for (const auto& c : cases) {
        auto read = parse_catalog(c.text);
        ASSERT_FALSE(read) << c.text;
        // Only the beginning is compared, since the position that follows depends on the length of
        // the fixture texts. The next check makes sure that there is one.
        EXPECT_THAT(read.message(), StartsWith(c.message)) << c.text;
        EXPECT_NE(read.message().find(" at line "), std::string::npos) << read.message();
    }

    // Written out by hand because the fixtures cannot give a known key twice: a second value would
    // replace the first. Both values are equal here, so the repetition itself is refused and not a
    // conflict between values.
    const std::string twice = R"({"products":[{"productType":"a","productType":"a","version":"1","name":"n",)"
                              R"("productCategory":"c","productDomain":"d","executionMode":"cloud","form":{"fields":[]}}],)"
                              R"("productPackages":[]})";
    auto duplicate = parse_catalog(twice);
    ASSERT_FALSE(duplicate);
    EXPECT_THAT(duplicate.message(), StartsWith("duplicate field `productType` at line 1 column "));
}

TEST(CatalogSnapshot, KeepsTextsAndListsExactlyAsSent) {
    // Reading does not tidy up. Spaces around a type, an empty type and a repeated type all pass,
    // and the list keeps its length and order. The keys productType_ and ProductType count as
    // unknown ones, not as second copies of productType, because keys are compared exactly.
    auto catalog = parse_catalog(fx::catalog(
        {fx::product(" cloud.a "), fx::product(""), fx::product(" cloud.a "),
         fx::product("cloud.b", {{"executionMode", R"({"local":null})"}, {"isMultipart", "null"},
                                 {"cloudConfig", "null"}, {"batchPolicy", "null"}, {"outputPolicy", "null"},
                                 {"requiredMinVersion", "null"}, {"productType_", "1"}, {"ProductType", "2"}})},
        {}, {{"pointsRules", R"([{"productType":"a","modelKey":"","pointsCost":1},{"productType":"a","modelKey":"","pointsCost":2}])"}}));
    ASSERT_TRUE(catalog) << catalog.message();
    ASSERT_EQ(catalog->products.size(), 4u);
    EXPECT_EQ(catalog->products[0].product_type, " cloud.a ");
    EXPECT_EQ(catalog->products[1].product_type, "");
    EXPECT_EQ(catalog->products[3].execution_mode, ExecutionMode::Local);
    // A null for a whole optional record means that there is none. It is not an empty record: an
    // empty object for cloudConfig is refused, since its provider would be missing.
    EXPECT_EQ(catalog->products[3].batch_policy, std::nullopt);
    ASSERT_EQ(catalog->points_rules.size(), 2u);
    // Both rules for the same product and model are kept in the order sent; reading does not
    // decide between them.
    EXPECT_EQ(catalog->points_rules[1].points_cost, 2);
}

TEST(CatalogSnapshot, MultipartFollowsTheProductThenItsCloudSettingsThenItsForm) {
    struct Case {
        std::optional<bool> product_flag;
        std::optional<bool> cloud_flag;
        std::string field_type;
        bool multipart;
    };
    // The first level that gives an answer decides, and false is an answer. With the product flag
    // false, a taskfile field no longer matters; with the product flag true, a false in the cloud
    // settings is not looked at. Only when neither flag is given does the field type count. It is
    // compared without surrounding spaces and regardless of case, but as a whole word, so
    // taskfiles does not match.
    const Case cases[] = {
        {std::nullopt, std::nullopt, "taskfile", true},
        {std::nullopt, std::nullopt, " TaskFile ", true},
        {std::nullopt, std::nullopt, "taskfiles", false},
        {std::nullopt, std::nullopt, "text", false},
        {false, std::nullopt, "taskfile", false},
        {std::nullopt, false, "taskfile", false},
        {std::nullopt, true, "text", true},
        {true, false, "text", true},
    };
    for (const auto& c : cases) {
        ProductDefinition product;
        product.is_multipart = c.product_flag;
        // Without a cloud flag the product gets no cloud settings at all, so those rows also cover
        // a product that has none. The values go in by position, with the flag last, after the
        // absent mock output.
        if (c.cloud_flag) product.cloud_config = CloudTaskConfig{"p", "o", "r", std::nullopt, c.cloud_flag};
        TaskFormField field;
        field.type = c.field_type;
        product.form.fields.push_back(field);
        EXPECT_EQ(is_multipart(product), c.multipart) << c.field_type;
    }
    EXPECT_FALSE(is_multipart(ProductDefinition{})) << "a form without fields";
}

}  // namespace
}  // namespace vantro::products
