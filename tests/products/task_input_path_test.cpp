/*
 * Checks which input value of a task is taken as its picture path. Each case pairs a product with
 * JSON input and expects the first value that looks like a path, or an empty string when there is
 * none. A slash, a backslash or a drive letter with a colon is enough to qualify, and the text is
 * returned untouched, blanks included.
 */
#include "products/task_input_path.h"

#include <gtest/gtest.h>

namespace vantro::products {
namespace {

// Sets just the two members the path search is tested with; the rest of the definition keeps its
// defaults.
ProductDefinition product(std::string product_type, std::optional<BatchPolicy> batch = std::nullopt) {
    ProductDefinition definition;
    definition.product_type = std::move(product_type);
    definition.batch_policy = std::move(batch);
    return definition;
}

TEST(TaskInputPath, TakesTheFirstInputThatLooksLikeAFile) {
    const BatchPolicy source_path{true, std::nullopt, "source_path", "per_file"};
    const BatchPolicy input_only{false, "image", std::nullopt, std::nullopt};
    // An empty field name must count as no name. The matching case has a path under the key "" and
    // still expects the one under "image".
    const BatchPolicy empty_source{true, "image", "", std::nullopt};
    struct Case {
        const char* what;
        ProductDefinition product;
        const char* input;
        std::string path;
    };
    // A value that does not qualify lets the search go on to the next key, but within a list only
    // the first element is tried, so [1,"D:/x.jpg"] gives nothing. The color replace type is
    // compared untrimmed: with a leading blank it is an ordinary product and `product_image` is
    // used again. `model_display` may be an object or the JSON text of one.
    const Case cases[] = {
        {"image path", product("cloud.a"), R"({"image":"C:/shop/a.png"})", "C:/shop/a.png"},
        {"bare name", product("cloud.a"), R"({"image":"a.png"})", ""},
        {"bare name, other key", product("cloud.a"), R"({"image":"a.png","source_image":"/in/s.png"})", "/in/s.png"},
        {"first of a list", product("cloud.a"), R"({"product_image":["D:/x.jpg","E:/y.jpg"]})", "D:/x.jpg"},
        {"list starting with a number", product("cloud.a"), R"({"product_image":[1,"D:/x.jpg"]})", ""},
        {"blanks kept", product("cloud.a"), R"({"image":"  /in/a.png "})", "  /in/a.png "},
        {"drive letter alone", product("cloud.a"), R"({"image":"x:"})", "x:"},
        {"web address", product("cloud.a"), R"({"image":"https://cdn/x.png"})", "https://cdn/x.png"},
        {"backslash", product("cloud.a"), R"({"image":"in\\a.png"})", "in\\a.png"},
        {"batch key before the others", product("cloud.a"), R"({"product_image":"/p.png","image":"/i.png"})", "/i.png"},
        {"source field first", product("cloud.a", source_path), R"({"source_path":"/s.png","image":"/i.png"})",
         "/s.png"},
        {"input field", product("cloud.a", input_only), R"({"image":"C:\\in\\a.png"})", "C:\\in\\a.png"},
        {"empty source field", product("cloud.a", empty_source), R"({"":"/x.png","image":"/i.png"})", "/i.png"},
        {"color replace skips product keys", product("cloud.batch_color_replace"),
         R"({"product_image":"/p.png","replacement_image":"/r.png","source_image":"/s.png"})", "/s.png"},
        {"color replace type untrimmed", product(" cloud.batch_color_replace"), R"({"product_image":"/p.png"})",
         "/p.png"},
        {"model display object", product("cloud.a"), R"({"model_display":{"sourceImage":"C:/m.png"}})", "C:/m.png"},
        {"model display text", product("cloud.a"), R"({"model_display":"{\"sourceImage\":\"C:/m.png\"}"})",
         "C:/m.png"},
        {"model display bad text", product("cloud.a"), R"({"model_display":"{sourceImage"})", ""},
        {"model display not a path", product("cloud.a"), R"({"model_display":{"sourceImage":"m.png"}})", ""},
        {"input null", product("cloud.a"), "null", ""},
        {"input array", product("cloud.a"), R"(["/a.png"])", ""},
        {"input text", product("cloud.a"), R"("/a.png")", ""},
    };
    for (const auto& c : cases) {
        // Input that is null, an array or a bare text has no keys to search and gives an empty
        // path, not an error.
        EXPECT_EQ(map_cloud_input_images(c.product, JsonValue::parse(c.input)), c.path) << c.what;
    }
}

}  // namespace
}  // namespace vantro::products
