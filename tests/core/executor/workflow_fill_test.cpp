/*
 * Checks how a task's values reach the prompt of an installed workflow. The first tests take the
 * steps alone: substitution of whole-string placeholders, expansion of two task tokens inside
 * longer strings, and the merging of input, replacements and computed values into one variable
 * map. The fixture tests then run the whole path, from product type through catalog entry and
 * package to the workspace.json on disk. There the data folder, the configuration and the catalog
 * double are shared state, so files and catalog entries must be in place before a prompt is built.
 */
#include "core/executor/workflow_fill.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>

#include "support/local_catalog_double.h"
#include "support/temp_folder.h"

namespace vantro::core::executor {
namespace {

using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// The expected strings below are built from this id and product type, for example the output
// prefix that ends in "image/main_set/task-17", so changing either one breaks them.
Task task_17(JsonValue input = JsonValue::object()) {
    Task task;
    task.id = "task-17";
    task.product_type = "image.main_set";
    task.input = std::move(input);
    return task;
}

TEST(SubstitutePlaceholders, WholeStringPlaceholdersTakeTheVariablesValue) {
    // The odd entries are deliberate: an empty name is a usable key, "chain" holds text that is
    // itself a placeholder, and a null value must count as found, not as missing.
    const WorkflowVariables variables{
        {"seed", 42}, {"name", "shoe"}, {"list", {1, 2}}, {"", "empty name"}, {"chain", "{{seed}}"}, {"nothing", nullptr},
    };
    struct Case {
        JsonValue text;
        JsonValue expected;
    };
    // A string is replaced just when the whole of it is one placeholder, and the result keeps the
    // variable's JSON type: "{{seed}}" becomes the number 42, not the text "42". Other text around
    // it, even one trailing space, or a missing closing brace leaves the string as it was.
    const std::vector<Case> cases{
        {"{{seed}}", 42},
        {"${seed}", 42},
        {"{{list}}", {1, 2}},
        {"${nothing}", nullptr},
        {"x ${seed}", "x ${seed}"},
        {"{{seed}} ", "{{seed}} "},
        {"{{}}", "empty name"},
        {"${}", "empty name"},
        {"{{seed}", "{{seed}"},
        {"{{}", "{{}"},
        {"${", "${"},
        {"{{", "{{"},
        {"{{unknown}}", "{{unknown}}"},
        {"{{chain}}", "{{seed}}"},  // one pass: a substituted value is not looked at again
        {"{{ seed }}", "{{ seed }}"},  // names are not trimmed
        {7, 7},
    };
    for (const auto& c : cases) {
        JsonValue value = c.text;
        substitute_placeholders(value, variables);
        EXPECT_EQ(value, c.expected) << c.text.dump();
    }

    // Substitution goes down through arrays and objects but touches values alone: the inner key
    // "{{name}}" stays while its value becomes 42.
    JsonValue nested{{"k", {"{{name}}", {{"{{name}}", "${seed}"}}}}};
    substitute_placeholders(nested, variables);
    EXPECT_EQ(nested, (JsonValue{{"k", {"shoe", {{"{{name}}", 42}}}}}));
}

TEST(ExpandTaskTokens, ReplacesTheTwoTokensAtAnyDepth) {
    // Unlike the placeholders above, these tokens are replaced inside longer strings and as often
    // as they occur. Numbers, booleans, nulls and object keys pass through unchanged.
    const JsonValue value{{"out", "out/${taskId}"},
                          {"deep", {"${productType}/${taskId}/${taskId}", 3, true, nullptr}},
                          {"${taskId}", "keys stay"}};
    EXPECT_EQ(expand_task_tokens(value, task_17()),
              (JsonValue{{"out", "out/task-17"},
                         {"deep", {"image.main_set/task-17/task-17", 3, true, nullptr}},
                         {"${taskId}", "keys stay"}}));
}

TEST(WorkflowVariables, InputThenReplacementsThenTheFourOwnValues) {
    const Task task = task_17({{"width", 512},
                               {"prompt", "a red shoe"},
                               {"style", "plain"},
                               {"image", "/local/in.png"},
                               {"task_id", "forged"}});
    // A replacement beats the input, so width ends as 1024 and not 512. One that is just a
    // placeholder for its own name takes the input's value ("${prompt}" gives "a red shoe"), or
    // stays as text if the input has none ("negative"). A placeholder for another name stays as
    // text here, even though "style" has a value.
    const std::map<std::string, JsonValue> replacements{
        {"width", 1024},
        {"prompt", "${prompt}"},
        {"style", "{{style}}"},
        {"negative", "{{negative}}"},
        {"mood", "${style}"},
        {"out", "out/${taskId}"},
    };
    const WorkflowVariables variables = workflow_variables(task, replacements, "uploads/in.png");
    // The computed values go in last, so the input can forge neither task_id nor image: "forged"
    // gives way to "task-17" and the local path to the uploaded name. In output_prefix the dot of
    // the product type becomes a folder separator.
    const WorkflowVariables expected{
        {"width", 1024},
        {"prompt", "a red shoe"},
        {"style", "plain"},
        {"negative", "{{negative}}"},
        {"mood", "${style}"},
        {"out", "out/task-17"},
        {"image", "uploads/in.png"},
        {"task_id", "task-17"},
        {"product_type", "image.main_set"},
        {"output_prefix", "quorvel/image/main_set/task-17"},
    };
    EXPECT_EQ(variables, expected);

    // An input that is not an object contributes nothing.
    Task bare = task_17(JsonValue::array({1}));
    EXPECT_EQ(workflow_variables(bare, {}, "x.png").size(), 4u);
}

// Starts with one product whose package points at the workflow folder "pkg-main", but with no
// workspace.json on disk: until a test calls install, the workflow counts as missing.
class BuildWorkflowPromptTest : public ::testing::Test {
protected:
    BuildWorkflowPromptTest() {
        // install writes below this root and build_workflow_prompt reads below it, so the two must
        // agree.
        config.runtime.data_root = (folder / "data").string();
        catalog.put_product({"image.main_set", "pkg-main@1.0.0", std::nullopt});
        LocalPackage package;
        package.workflow = {"wf-main", "pkg-main", {{"seed", 7}, {"steps", "${steps}"}}, {}};
        catalog.put_package("pkg-main@1.0.0", package);
    }

    // Writes the workflow file and returns its path. An earlier file is truncated, which lets a
    // loop install one text after another. The entry is joined as it is, so "../elsewhere" lands
    // beside product-packages instead of in it.
    std::filesystem::path install(std::string_view text, std::string_view entry = "pkg-main") {
        const auto path = folder / "data" / "product-packages" / std::string(entry) / "workspace.json";
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path) << text;
        return path;
    }

    vantro::testing::TempFolder folder;
    infra::config::AppConfig config = infra::config::AppConfig::defaults();
    vantro::testing::LocalCatalogDouble catalog;
};

TEST_F(BuildWorkflowPromptTest, FillsThePromptOfTheInstalledWorkflow) {
    // The three inputs of node 2 take different routes: seed comes from the package's
    // replacements, steps goes from the task's input through the replacement "${steps}" and
    // arrives as the number 20, and cfg has no variable and stays as text. The node link ["1", 0]
    // is left alone, and "extra", beside the prompt, is not part of the result.
    install(R"({"prompt": {
        "1": {"class_type": "LoadImage", "inputs": {"image": "{{image}}"}},
        "2": {"class_type": "KSampler", "inputs": {"seed": "${seed}", "steps": "{{steps}}", "cfg": "{{cfg}}"}},
        "3": {"class_type": "SaveImage", "inputs": {"images": ["1", 0], "filename_prefix": "{{output_prefix}}"}}
    }, "extra": {"ignored": "{{seed}}"}})");
    auto prompt = build_workflow_prompt(catalog, config, task_17({{"steps", 20}, {"image", "/in/a.png"}}), "a.png");
    ASSERT_TRUE(prompt) << prompt.message();
    EXPECT_EQ(*prompt, JsonValue::parse(R"({
        "1": {"class_type": "LoadImage", "inputs": {"image": "a.png"}},
        "2": {"class_type": "KSampler", "inputs": {"seed": 7, "steps": 20, "cfg": "{{cfg}}"}},
        "3": {"class_type": "SaveImage", "inputs": {"images": ["1", 0], "filename_prefix": "quorvel/image/main_set/task-17"}}
    })"));
}

TEST_F(BuildWorkflowPromptTest, FailuresOfTheWorkflowFile) {
    const auto path = folder / "data" / "product-packages" / "pkg-main" / "workspace.json";
    // This call has to come before the loop, while no file is installed yet.
    auto missing = build_workflow_prompt(catalog, config, task_17(), "a.png");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.message(),
              "failed to read installed workflow " + path.string() + ": No such file or directory (os error 2)");

    struct Case {
        std::string text;
        std::string error;
    };
    // An array at the root has no prompt of its own, even if one of its elements has. The cut-off
    // text is 11 characters long, and the parser's message, passed on without the file's path,
    // points at column 11.
    const std::vector<Case> cases{
        {R"({"nodes": {}})", "workflow wf-main is missing a prompt root"},
        {R"([{"prompt": {}}])", "workflow wf-main is missing a prompt root"},
        {R"({"prompt": )",
         "syntax error while parsing value - unexpected end of input; expected '[', '{', or a literal at line 1 "
         "column 11"},
    };
    for (const auto& c : cases) {
        install(c.text);
        auto prompt = build_workflow_prompt(catalog, config, task_17(), "a.png");
        ASSERT_FALSE(prompt) << c.text;
        EXPECT_EQ(prompt.message(), c.error) << c.text;
    }
}

TEST_F(BuildWorkflowPromptTest, AWorkflowFolderOutsideThePackagesIsNeverRead) {
    install(R"({"prompt": {"1": "outside"}})", "../elsewhere");
    ASSERT_TRUE(std::filesystem::exists(folder / "data" / "elsewhere" / "workspace.json"));
    // The file installed above is readable, so a build that followed "../elsewhere" would succeed
    // and fail this test. The other two entries reach outside by other means: joining an absolute
    // path discards the root before it, and "pkg/../../elsewhere" begins with a plain name but
    // resolves to the same outside folder.
    for (const std::string entry : {"../elsewhere", "/etc", "pkg/../../elsewhere"}) {
        LocalPackage package;
        package.workflow = {"wf-main", entry, {}, {}};
        catalog.put_package("pkg-main@1.0.0", package);
        auto prompt = build_workflow_prompt(catalog, config, task_17(), "a.png");
        ASSERT_FALSE(prompt) << entry;
        EXPECT_THAT(prompt.message(), StartsWith("failed to read installed workflow ")) << entry;
        EXPECT_THAT(prompt.message(), HasSubstr("path `" + entry + "`")) << entry;
    }
}

TEST_F(BuildWorkflowPromptTest, TheProductAndItsPackageMustBeInTheCatalog) {
    catalog.put_product({"image.no_ref", std::nullopt, std::nullopt});
    catalog.put_product({"image.lost_package", "pkg-gone@2", std::nullopt});
    struct Case {
        std::string product_type;
        std::string error;
    };
    // Each case gets one lookup further than the one before: no product, a product without a
    // package reference, and a reference that no package answers to.
    const std::vector<Case> cases{
        {"image.unknown", "product not found: image.unknown"},
        {"image.no_ref", "local task is missing productPackageRef: image.no_ref"},
        {"image.lost_package", "product package not found: pkg-gone@2"},
    };
    for (const auto& c : cases) {
        Task task = task_17();
        task.product_type = c.product_type;
        auto prompt = build_workflow_prompt(catalog, config, task, "a.png");
        ASSERT_FALSE(prompt) << c.product_type;
        EXPECT_EQ(prompt.message(), c.error);
    }
}

}  // namespace
}  // namespace vantro::core::executor
