/*
 * Checks how a saved file's name is built from a task. The base comes from the first usable
 * source, the template is then filled in, later positions get a numeric suffix and the given
 * extension ends the name. The rows run through one loop, and a failing row prints its path and
 * input.
 */
#include "core/cloud_artifacts/output_base_name.h"

#include <gtest/gtest.h>

namespace vantro::core::cloud_artifacts {
namespace {

using infra::json::JsonValue;

TEST(OutputBaseName, TheBaseComesFromTheTaskInOrder) {
    struct Case {
        std::string file_path;
        JsonValue input;
        std::optional<std::string> file_name_template;
        // Zero adds no suffix, while 2 turns My Shoe into My Shoe_2.png.
        std::uint64_t position;
        std::string expected;
    };
    // Rows with two sources pin their order: a custom name beats the template, and file_path and
    // product_image each beat image. Blank or non-string values fall through to the next source,
    // so a product_image of 5 leaves source_image to give source.png.
    const std::vector<Case> cases{
        {"", {{"custom_base_name", "  My Shoe  "}}, "{baseName}-main", 0, "My Shoe.png"},
        {"", {{"custom_base_name", "My Shoe"}}, std::nullopt, 2, "My Shoe_2.png"},
        {"", {{"custom_base_name", "a/b\\c"}}, std::nullopt, 0, "a_b_c.png"},
        {"", {{"custom_base_name", "   "}, {"image", "/in/shoe.jpg"}}, std::nullopt, 0, "shoe.png"},
        {"/shop/boot.tif", {{"image", "/in/shoe.jpg"}}, std::nullopt, 1, "boot_1.png"},
        {"  ", {{"image", "/in/shoe.jpg"}, {"product_image", "/in/product.webp"}}, std::nullopt, 0, "product.png"},
        {"", {{"product_image", 5}, {"source_image", " /in/source.png "}}, std::nullopt, 0, "source.png"},
        {"", {{"model_display_image", "/in/model.png"}, {"replacement_image", "/in/repl.png"}}, std::nullopt, 0,
         "repl.png"},
        {"/shop/", JsonValue::object(), std::nullopt, 0, "shop.png"},
        {"", JsonValue::object(), std::nullopt, 0, "output.png"},
        {"", JsonValue::array(), std::nullopt, 3, "output_3.png"},
        {"", JsonValue::object(), "{baseName}-主图", 0, "output-主图.png"},
        {"/in/shoe.jpg", JsonValue::object(), "{baseName}/{baseName}", 0, "shoe_shoe.png"},
        {"/in/shoe.jpg", JsonValue::object(), "  ", 0, "shoe.png"},
        {"/in/shoe.jpg", JsonValue::object(), "fixed", 1, "fixed_1.png"},
    };
    for (const auto& c : cases) {
        task::Task task;
        task.file_path = c.file_path;
        task.input = c.input;
        EXPECT_EQ(output_base_name(task, c.file_name_template, c.position, "png"), c.expected)
            << c.file_path << " " << c.input.dump();
    }
}

}  // namespace
}  // namespace vantro::core::cloud_artifacts
