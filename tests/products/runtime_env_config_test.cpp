/*
 * Checks how a list of environment entries is read from JSON and what is then taken from it: the
 * bundle address, the setup guide switch and the variables for a process. The lookups and the
 * variables follow different rules. The address and the switch pass over disabled entries and the
 * address also needs an exact scope, while the variables take enabled entries of other scopes too.
 */
#include "products/runtime_env_config.h"

#include <gtest/gtest.h>

#include "infra/config/app_config.h"
#include "infra/json/record.h"

namespace vantro::products {
namespace {

// The defaults make an entry that the lookups accept, so a test spells out only the part that
// should get it passed over.
RuntimeEnvConfigEntry entry(std::string key, std::string value, bool enabled = true, std::string scope_type = "global",
                            std::string scope_ref = "runtime_bundle") {
    return {std::move(scope_type), std::move(scope_ref), std::move(key), std::move(value), enabled, 1700000000000};
}

infra::config::RuntimeConfig roots() {
    infra::config::RuntimeConfig runtime;
    runtime.runtime_root = "/opt/rt";
    runtime.data_root = "/var/data";
    return runtime;
}

TEST(RuntimeEnvConfig, ReadsTheCloudListStrictly) {
    // The unknown member "x" is accepted on reading and is gone when the entries are written back.
    auto entries = infra::json::read_text<std::vector<RuntimeEnvConfigEntry>>(
        R"([{"scopeType":"global","scopeRef":"runtime_bundle","envKey":"K","valueTemplate":"v","enabled":true,"updatedAt":5,"x":1}])");
    ASSERT_TRUE(entries) << entries.message();
    EXPECT_EQ(infra::json::write_text(*entries),
              R"([{"scopeType":"global","scopeRef":"runtime_bundle","envKey":"K","valueTemplate":"v","enabled":true,"updatedAt":5}])");

    struct Case {
        const char* text;
        const char* message;
    };
    // Messages are compared in full, position included. The column is where reading stopped: a
    // missing field is noticed at the object's closing brace, column 81 here.
    const Case cases[] = {
        {R"({"items":[]})", "invalid type: map, expected a sequence at line 1 column 12"},
        {R"([{"scopeType":"g","scopeRef":"r","envKey":"K","valueTemplate":"v","enabled":"true","updatedAt":5}])",
         "invalid type: string \"true\", expected a boolean at line 1 column 82"},
        {R"([{"scopeType":"g","scopeRef":"r","envKey":"K","valueTemplate":"v","enabled":true}])",
         "missing field `updatedAt` at line 1 column 81"},
        {R"([{"scopeType":"g","scopeRef":"r","envKey":"K","valueTemplate":"v","enabled":true,"updatedAt":-1}])",
         "invalid value: integer `-1`, expected u64 at line 1 column 95"},
    };
    for (const auto& c : cases) {
        auto read = infra::json::read_text<std::vector<RuntimeEnvConfigEntry>>(c.text);
        ASSERT_FALSE(read) << c.text;
        EXPECT_EQ(read.message(), c.message);
    }
}

TEST(RuntimeEnvConfig, FindsTheBundleAddressAndTheGuideSwitch) {
    const auto runtime = roots();
    EXPECT_EQ(bundle_download_url({}, runtime), std::nullopt);
    EXPECT_FALSE(skips_setup_guide({}));

    // Each of the first four entries fails on one ground: disabled, scope type in another case,
    // scope reference in another case, blank value. The search then moves to the general key,
    // whose first entry is trimmed and expanded to "/var/data/bundle.7z".
    const std::vector<RuntimeEnvConfigEntry> passed_over = {
        entry(std::string(kBundleUrlPlatformKey), "https://off/a.7z", false),
        entry(std::string(kBundleUrlPlatformKey), "https://global/a.7z", true, "Global"),
        entry(std::string(kBundleUrlPlatformKey), "https://ref/a.7z", true, "global", "Runtime_bundle"),
        entry(std::string(kBundleUrlPlatformKey), "   "),
        entry(std::string(kBundleUrlKey), "  ${dataRoot}/bundle.7z  "),
        entry(std::string(kBundleUrlKey), "https://second/b.7z"),
    };
    EXPECT_EQ(bundle_download_url(passed_over, runtime), "/var/data/bundle.7z");
    auto with_platform = passed_over;
    // The platform entry is added last and still wins, so the key's rank counts before the order
    // in the list.
    with_platform.push_back(entry(std::string(kBundleUrlPlatformKey), "https://linux/a.7z"));
    EXPECT_EQ(bundle_download_url(with_platform, runtime), "https://linux/a.7z");

    struct Switch {
        const char* value;
        bool on;
    };
    // Case and surrounding blanks are ignored, the wide blank U+3000 included, but just a few
    // words switch it on: "y" and "enabled" do not.
    const Switch switches[] = {{"TRUE", true}, {" yes ", true}, {"on", true}, {"1", true}, {"\u3000Yes\u3000", true},
                               {"y", false},  {"0", false},     {"enabled", false}, {"${dataRoot}", false}};
    for (const auto& s : switches) {
        EXPECT_EQ(skips_setup_guide(std::vector{entry(std::string(kSkipGuideKey), s.value)}), s.on) << s.value;
    }
    EXPECT_FALSE(skips_setup_guide(std::vector{entry(std::string(kSkipGuideKey), "1", false)}));
    // An earlier "no" does not settle the matter; a later entry that is on is enough.
    EXPECT_TRUE(skips_setup_guide(std::vector{entry(std::string(kSkipGuideKey), "no"),
                                              entry(std::string(kSkipGuideKey), "1")}));
}

TEST(RuntimeEnvConfig, TurnsEnabledEntriesIntoVariables) {
    const auto runtime = roots();
    // Placeholders need the braces and the exact case, and one that is not known stays in the text
    // as written.
    EXPECT_EQ(expand_env_template("${runtimeRoot}/a:${runtimeRoot}/b ${dataRoot} ${RuntimeRoot} $dataRoot", runtime),
              "/opt/rt/a:/opt/rt/b /var/data ${RuntimeRoot} $dataRoot");
    // For a repeated key the later entry wins, so X is "later", the reverse of the address lookup.
    // The entry with the empty key is kept.
    auto variables = runtime_env_config_overrides(
        std::vector{entry("X", "first"), entry("X", "later"), entry("OFF", "v", false),
                    entry("HF_HOME", "${dataRoot}/hf", true, "package", "p"), entry("", "")},
        runtime);
    EXPECT_EQ(variables, (EnvMap{{"", ""}, {"HF_HOME", "/var/data/hf"}, {"X", "later"}}));
}

}  // namespace
}  // namespace vantro::products
