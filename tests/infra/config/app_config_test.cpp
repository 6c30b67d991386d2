/*
 * Checks AppConfig::load_from from the outside: a test stores text as a config file in a temporary
 * folder, loads it, then compares either the fields or the exact error message. The cases cover
 * defaults, JSON shape and type rules, the move of an old local address, environment overrides,
 * removal of stored built-in pip values and read failures. The fixture supplies the folder and
 * neutral environment variables, and a test that needs a variable sets it again in an inner scope.
 */
#include "infra/config/app_config.h"

#include <fstream>

#include <gtest/gtest.h>

#include "support/temp_folder.h"

namespace vantro::infra::config {
namespace {

using testing::ScopedEnvironment;
using testing::TempFolder;

// Every test starts without the variables that change the defaults.
class AppConfigTest : public ::testing::Test {
protected:
    // Replaces the whole file on each call, so one test can load many texts in turn. The stream is
    // a temporary that is destroyed, and so flushed and closed, at the end of its statement,
    // before load_from opens the file. Binary mode keeps newlines and non-text bytes exactly as
    // given.
    Result<AppConfig> load_text(const std::string& text) {
        std::ofstream(folder_ / "app_config.json", std::ios::binary) << text;
        return AppConfig::load_from(folder_ / "app_config.json");
    }

    TempFolder folder_;
    // With COMFYUI_PORT set to 9100 on the developer's machine, for example, the expected port
    // 18188 and the address built from it would both come out different.
    ScopedEnvironment port_{"COMFYUI_PORT", std::nullopt};
    ScopedEnvironment address_{"COMFYUI_BASE_URL", std::nullopt};
    ScopedEnvironment cloud_{"CLOUD_API_BASE_URL", std::nullopt};
};

TEST_F(AppConfigTest, NoFileEmptyObjectAndEmptyArrayAllGiveTheDefaults) {
    // Has to run before the first load_text call, while the folder still holds no config file.
    auto missing = AppConfig::load_from(folder_ / "app_config.json");
    ASSERT_TRUE(missing) << missing.message();
    EXPECT_EQ(missing->comfyui_base_url, "http://127.0.0.1:18188");
    EXPECT_EQ(missing->runtime.comfyui_port, 18188);
    EXPECT_EQ(missing->cloud_api_base_url, "http://127.0.0.1:3001/api");
    EXPECT_EQ(missing->scheduler.max_concurrency, 5u);
    EXPECT_EQ(missing->comfyui_timeout_ms, 600000u);
    EXPECT_EQ(missing->runtime.comfyui_version, std::optional<std::string>("0.17.0"));
    EXPECT_EQ(missing->installer.download_temp_extension, "part");

    // An empty array passes because each top-level position may be left out. Comparing whole
    // objects also covers fields that the checks above don't name.
    for (const char* text : {"{}", "[]", "  {}\n"}) {
        auto loaded = load_text(text);
        ASSERT_TRUE(loaded) << text << ": " << loaded.message();
        EXPECT_EQ(*loaded, *missing) << text;
    }
}

TEST_F(AppConfigTest, AcceptsAndRefusesFilesByTheRecordRules) {
    struct Case {
        std::string text;
        std::string error;  // empty: loads
    };
    // Expected columns count from 1 and point at the last character read: in the 65536 case the
    // number fills columns 28 to 32, so the error says 32. Unknown keys are ignored, at the top
    // level as well as inside a section. A repeated key is an error only within one section, so
    // env_name may appear in both runtime and installer. A scheduler section may be absent, but
    // once present it must give max_concurrency.
    const Case cases[] = {
        {R"({"scheduler":{}})", "failed to parse app config: missing field `max_concurrency` at line 1 column 15"},
        {R"({"scheduler":{"max_concurrency":2,"other":[1]}})", ""},
        {R"({"scheduler":[]})",
         "failed to parse app config: invalid length 0, expected struct SchedulerConfig with 1 element at line 1 column 15"},
        {R"({"comfyui_port":1})", ""},
        {R"({"runtime":{"comfyui_port":65536}})",
         "failed to parse app config: invalid value: integer `65536`, expected u16 at line 1 column 32"},
        {R"({"runtime":{"comfyui_port":"8080"}})",
         "failed to parse app config: invalid type: string \"8080\", expected u16 at line 1 column 33"},
        {R"({"runtime":{"env_name":"a","env_name":"b"}})",
         "failed to parse app config: duplicate field `env_name` at line 1 column 41"},
        {R"({"runtime":{"env_name":"a"},"installer":{"env_name":"b"}})", ""},
        {R"({"runtime":null})", "failed to parse app config: invalid type: null, expected struct RuntimeConfig at line 1 column 15"},
        {R"({"installer":"x"})", "failed to parse app config: invalid type: string \"x\", expected struct InstallerConfig at line 1 column 16"},
        {R"({"runtime":{"autostart_comfyui":"true"}})",
         "failed to parse app config: invalid type: string \"true\", expected a boolean at line 1 column 38"},
        {R"({"runtime":{"monitor_interval_ms":-1}})",
         "failed to parse app config: invalid value: integer `-1`, expected u64 at line 1 column 36"},
        {R"({"runtime":{"monitor_interval_ms":1.5}})",
         "failed to parse app config: invalid type: floating point `1.5`, expected u64 at line 1 column 37"},
        {R"({"runtime":{"startup_retry_attempts":4294967296}})",
         "failed to parse app config: invalid value: integer `4294967296`, expected u32 at line 1 column 47"},
        {"{} {}", "failed to parse app config: "},
        {"\xEF\xBB\xBF{}", "failed to parse app config: "},
        {"{\"a\":", "failed to parse app config: "},
    };
    for (const auto& c : cases) {
        auto loaded = load_text(c.text);
        if (c.error.empty()) {
            EXPECT_TRUE(loaded) << c.text << ": " << loaded.message();
            continue;
        }
        ASSERT_FALSE(loaded) << c.text;
        if (c.error.ends_with(": ")) {
            EXPECT_TRUE(loaded.message().starts_with(c.error)) << loaded.message();
            EXPECT_NE(loaded.message().find(" at line 1 column "), std::string::npos) << loaded.message();
        } else {
            EXPECT_EQ(loaded.message(), c.error) << c.text;
        }
    }
}

TEST_F(AppConfigTest, ReadsEverySectionInKeyedAndPositionalForm) {
    auto keyed = load_text(R"({
        "runtime": {"runtime_root": "/opt/rt", "comfyui_version": null, "python_path": "py", "comfyui_port": 9000},
        "installer": {"pip_trusted_hosts": ["a", "b"], "download_retry_attempts": 7},
        "comfyui_poll_interval_ms": 250,
        "cloud_api_base_url": "https://cloud.example/api"
    })");
    ASSERT_TRUE(keyed) << keyed.message();
    EXPECT_EQ(keyed->runtime.runtime_root, "/opt/rt");
    EXPECT_FALSE(keyed->runtime.comfyui_version.has_value()) << "null means absent";
    EXPECT_EQ(keyed->runtime.python_path, std::optional<std::string>("py"));
    EXPECT_EQ(keyed->runtime.comfyui_port, 9000);
    EXPECT_EQ(keyed->runtime.env_name, "comfyui-default") << "missing keys of a present section keep their defaults";
    EXPECT_EQ(keyed->comfyui_base_url, "http://127.0.0.1:18188") << "the default address does not follow the file's port";
    EXPECT_EQ(keyed->installer.pip_trusted_hosts, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(keyed->installer.download_retry_attempts, 7u);
    EXPECT_EQ(keyed->comfyui_poll_interval_ms, 250u);
    EXPECT_EQ(keyed->cloud_api_base_url, "https://cloud.example/api");

    // Arrays fill fields in declaration order: [3] is the scheduler with max_concurrency 3, and
    // [false] is the runtime with autostart_comfyui off. Positions left out at the end keep their
    // defaults.
    auto positional = load_text(R"([[3], [false]])");
    ASSERT_TRUE(positional) << positional.message();
    EXPECT_EQ(positional->scheduler.max_concurrency, 3u);
    EXPECT_FALSE(positional->runtime.autostart_comfyui);
    EXPECT_TRUE(positional->runtime.auto_restart_on_unhealthy);
}

TEST_F(AppConfigTest, MovesOnlyTheLegacyLocalAddressTogetherWithItsPort) {
    struct Case {
        std::string text;
        std::uint16_t port;
        std::string address;
    };
    // The move to 18188 needs both the old address and port 8188 in the file. The address matches
    // in either letter case, but a trailing slash, another port or a missing key prevents the
    // move. When it happens, the address is rebuilt from comfyui_host, so the first case yields
    // 10.0.0.2.
    const Case cases[] = {
        {R"({"comfyui_base_url":"HTTP://LOCALHOST:8188","runtime":{"comfyui_port":8188,"comfyui_host":"10.0.0.2"}})", 18188,
         "http://10.0.0.2:18188"},
        {R"({"comfyui_base_url":"http://127.0.0.1:8188","runtime":{"comfyui_port":8188}})", 18188, "http://127.0.0.1:18188"},
        {R"({"comfyui_base_url":"http://127.0.0.1:8188/","runtime":{"comfyui_port":8188}})", 8188, "http://127.0.0.1:8188/"},
        {R"({"comfyui_base_url":"http://127.0.0.1:8188","runtime":{"comfyui_port":8189}})", 8189, "http://127.0.0.1:8188"},
        {R"({"runtime":{"comfyui_port":8188}})", 8188, "http://127.0.0.1:18188"},
        {R"({"comfyui_base_url":"http://127.0.0.1:8188"})", 18188, "http://127.0.0.1:8188"},
    };
    for (const auto& c : cases) {
        auto loaded = load_text(c.text);
        ASSERT_TRUE(loaded) << c.text << ": " << loaded.message();
        EXPECT_EQ(loaded->runtime.comfyui_port, c.port) << c.text;
        EXPECT_EQ(loaded->comfyui_base_url, c.address) << c.text;
    }
}

TEST_F(AppConfigTest, EnvironmentOverridesTheLocalAddress) {
    {
        ScopedEnvironment port("COMFYUI_PORT", " 9100 ");
        auto loaded = load_text(R"({"comfyui_base_url":"http://other:1","runtime":{"comfyui_host":"h"}})");
        ASSERT_TRUE(loaded);
        EXPECT_EQ(loaded->runtime.comfyui_port, 9100);
        EXPECT_EQ(loaded->comfyui_base_url, "http://h:9100");
    }
    {
        ScopedEnvironment port("COMFYUI_PORT", "+9200");
        // An explicit address wins over the one built from the port. Outer spaces go, but the
        // trailing slash stays.
        ScopedEnvironment address("COMFYUI_BASE_URL", "  http://x:1/  ");
        auto loaded = load_text("{}");
        ASSERT_TRUE(loaded);
        EXPECT_EQ(loaded->runtime.comfyui_port, 9200);
        EXPECT_EQ(loaded->comfyui_base_url, "http://x:1/");
    }
    {
        // 70000 doesn't fit in 16 bits and the address is blank, so both are ignored without an
        // error.
        ScopedEnvironment port("COMFYUI_PORT", "70000");
        ScopedEnvironment address("COMFYUI_BASE_URL", "   ");
        auto loaded = load_text("{}");
        ASSERT_TRUE(loaded);
        EXPECT_EQ(loaded->runtime.comfyui_port, 18188);
        EXPECT_EQ(loaded->comfyui_base_url, "http://127.0.0.1:18188");
    }
    {
        // Precedence is reversed here: the file beats the variable, which only replaces the
        // default.
        ScopedEnvironment cloud("CLOUD_API_BASE_URL", "https://env/api");
        auto from_file = load_text(R"({"cloud_api_base_url":"https://file/api"})");
        ASSERT_TRUE(from_file);
        EXPECT_EQ(from_file->cloud_api_base_url, "https://file/api");
        auto from_env = load_text("{}");
        ASSERT_TRUE(from_env);
        EXPECT_EQ(from_env->cloud_api_base_url, "https://env/api");
    }
    {
        ScopedEnvironment cloud("CLOUD_API_BASE_URL", "");
        auto loaded = load_text("{}");
        ASSERT_TRUE(loaded);
        EXPECT_EQ(loaded->cloud_api_base_url, "");
    }
}

TEST_F(AppConfigTest, DropsStoredCopiesOfTheBuiltinIndex) {
    // The URL is padded with spaces to show that the comparison trims it first.
    auto copies = load_text(std::string(R"({"installer":{"pip_index_url":"  )") + std::string(kBuiltinPipIndexUrl) +
                            R"(  ","pip_trusted_hosts":[")" + std::string(kBuiltinPipTrustedHost) + R"("]}})");
    ASSERT_TRUE(copies) << copies.message();
    EXPECT_FALSE(copies->installer.pip_index_url.has_value());
    EXPECT_TRUE(copies->installer.pip_trusted_hosts.empty());

    // A second host makes the list a custom one, so it is kept whole, built-in host included.
    auto two = load_text(std::string(R"({"installer":{"pip_trusted_hosts":[")") + std::string(kBuiltinPipTrustedHost) +
                         R"(","other"]}})");
    ASSERT_TRUE(two);
    EXPECT_EQ(two->installer.pip_trusted_hosts.size(), 2u);
}

TEST_F(AppConfigTest, UnreadableFilesFailWithTheReadText) {
    // A folder under the config's name exists but can't be read as a file, which must be an error
    // and not count as a missing file.
    std::filesystem::create_directory(folder_ / "app_config.json");
    auto folder = AppConfig::load_from(folder_ / "app_config.json");
    ASSERT_FALSE(folder);
    EXPECT_TRUE(folder.message().starts_with("failed to read app config: ")) << folder.message();

    // The folder has to go first, or load_text could not create a file at that path.
    std::filesystem::remove(folder_ / "app_config.json");
    // The byte 0xFF never occurs in UTF-8. The "read" prefix shows that encoding is checked before
    // JSON parsing, whereas the byte order mark tested earlier is valid UTF-8 and fails as a parse
    // error.
    auto invalid = load_text("{\"comfyui_base_url\":\"\xFF\"}");
    ASSERT_FALSE(invalid);
    EXPECT_EQ(invalid.message(), "failed to read app config: stream did not contain valid UTF-8");
}

}  // namespace
}  // namespace vantro::infra::config
