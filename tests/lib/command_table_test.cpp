/*
 * Checks the command table as data, then drives each of its commands through a served process. The
 * first test fixes the number, spelling and run kinds of the entries. The second sends each name a
 * call without arguments and, where a payload is demanded, a second one with a payload of the
 * wrong type, and compares the failure texts.
 */
#include "lib/command_table.h"

#include <regex>
#include <set>

#include <gtest/gtest.h>

#include "support/serve_process.h"

namespace vantro::lib {
namespace {

using testing::ServeProcess;
using testing::TempFolder;

// The three kinds must add up to the table: 58 + 16 + 35 = 109. A new command changes the total
// and one of the kinds.
TEST(CommandTable, HoldsEveryCommandOnceWithItsRunKind) {
    auto table = command_table();
    EXPECT_EQ(table.size(), 109u);
    std::set<std::string_view> names;
    std::map<RunKind, int> kinds;
    // The two names looked up at the end sit on the limits of this form: "get_task" has 8
    // characters and the long one 48.
    static const std::regex name_form("[a-z0-9_]{8,48}");
    for (const auto& entry : table) {
        EXPECT_TRUE(names.insert(entry.name).second) << "twice: " << entry.name;
        EXPECT_TRUE(std::regex_match(std::string(entry.name), name_form)) << entry.name;
        ++kinds[entry.kind];
    }
    EXPECT_EQ(kinds[RunKind::Direct], 58);
    EXPECT_EQ(kinds[RunKind::Async], 16);
    EXPECT_EQ(kinds[RunKind::Blocking], 35);
    EXPECT_TRUE(names.contains("get_task"));
    EXPECT_TRUE(names.contains("generate_video_product_replace_storyboard_script"));
}

// Adds the quotes and escapes nothing, so a caller whose text holds quotes must pass them already
// escaped, as the last check does.
std::string as_json_string(std::string_view text) { return "\"" + std::string(text) + "\""; }

// Every command, called with nothing and with a payload of the wrong kind:
// each answers once with its binding failure, a result, or the honest
// not-available failure once its arguments passed.
TEST(CommandTable, EveryCommandChecksItsArgumentsThroughTheServeMode) {
    TempFolder folder;
    ServeProcess serve(folder);
    std::set<std::string_view> awaiting;
    for (const auto& entry : commands_not_built_yet()) awaiting.insert(entry.name);

    for (const auto& entry : command_table()) {
        const std::string name(entry.name);
        auto [status, answer] = serve.call(name, "{}");
        ASSERT_TRUE(status == 200 || status == 400) << name << " " << status << " " << answer;
        const std::string missing_payload =
            as_json_string("invalid args `payload` for command `" + name + "`: command " + name + " missing required key payload");
        // This exact answer shows that the command takes a payload, so it is called again with a
        // string in place of the object. The error must name a struct; which one differs by
        // command, so just the beginning is compared.
        if (answer == missing_payload) {
            auto [wrong_status, wrong_answer] = serve.call(name, R"({"payload":"x"})");
            EXPECT_EQ(wrong_status, 400) << name;
            const std::string prefix = "\"invalid args `payload` for command `" + name +
                                       "`: invalid type: string \\\"x\\\", expected struct ";
            EXPECT_TRUE(wrong_answer.starts_with(prefix)) << name << ": " << wrong_answer;
            continue;
        }
        // Commands that want some other key stop at the missing argument and are left out here.
        // One that is still awaited and failed for another reason must have got past its
        // arguments, and then has a single permitted answer.
        if (awaiting.contains(entry.name) && status == 400 && answer.find("missing required key") == std::string::npos) {
            EXPECT_EQ(answer, as_json_string("command `" + name + "` is not available in this build")) << name;
        }
    }

    // Two commands whose arguments stand directly in the call, checked to the last word: one key
    // missing, one of the wrong type.
    EXPECT_EQ(serve.call("set_workspace_directory", "{}").second,
              as_json_string("invalid args `path` for command `set_workspace_directory`: command set_workspace_directory missing "
                     "required key path"));
    EXPECT_EQ(serve.call("set_runtime_setup_skipped", R"({"skipped":"yes"})").second,
              as_json_string("invalid args `skipped` for command `set_runtime_setup_skipped`: invalid type: string \\\"yes\\\", "
                     "expected a boolean"));
}

}  // namespace
}  // namespace vantro::lib
