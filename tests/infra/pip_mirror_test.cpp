/*
 * Checks which package index and trusted hosts are handed to pip, in three forms: command-line
 * arguments, environment variables and a pip.conf inside the runtime's environment. A configured
 * index wins; without one, two environment flags decide whether the built-in index is used or none
 * at all. The tests set those flags for a scope at a time and compare complete argument lists and
 * file texts. The last tests call configure_runtime_pip repeatedly on one folder, so each call
 * meets the file the previous one left.
 */
#include "infra/pip_mirror.h"

#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "infra/config/app_config.h"
#include "support/small_disk.h"
#include "support/temp_folder.h"

namespace vantro::infra::pip_mirror {
namespace {

using testing::ScopedEnvironment;
using Args = std::vector<std::string>;

// pip_index_args fills a list it is given. A new list for each call keeps one configuration's
// arguments out of the next comparison.
Args args_for(const config::InstallerConfig& installer) {
    Args args;
    pip_index_args(installer, args);
    return args;
}

TEST(PipMirror, FlagDecidesWhetherTheBuiltinIndexApplies) {
    struct Case {
        std::optional<std::string> vite_flag;
        std::optional<std::string> flag;
        bool builtin;
    };
    // When VITE_APP_I18N_ENABLED is set it decides alone, even when empty: "" beside "1" still
    // gives the built-in index, and "Yes" beside "0" turns it off. Values are trimmed and compared
    // without regard to case, so "  TRUE " counts as on, while "y" and "enabled" do not.
    const Case cases[] = {
        {std::nullopt, std::nullopt, true}, {std::nullopt, "  TRUE ", false}, {"", "1", true},
        {std::nullopt, "y", true},          {std::nullopt, "enabled", true},  {"on", std::nullopt, false},
        {"Yes", "0", false},
    };
    for (const auto& c : cases) {
        ScopedEnvironment vite("VITE_APP_I18N_ENABLED", c.vite_flag);
        ScopedEnvironment plain("APP_I18N_ENABLED", c.flag);
        EXPECT_EQ(default_mirror_enabled(), c.builtin) << c.vite_flag.value_or("<unset>") << " / " << c.flag.value_or("<unset>");
    }
}

TEST(PipMirror, ArgumentsAndEnvironmentFollowTheEffectiveIndex) {
    const std::string builtin(config::kBuiltinPipIndexUrl);
    {
        ScopedEnvironment vite("VITE_APP_I18N_ENABLED", std::nullopt);
        ScopedEnvironment plain("APP_I18N_ENABLED", std::nullopt);
        config::InstallerConfig none;
        // The built-in index is HTTPS: its host is never trusted on our own.
        EXPECT_EQ(args_for(none), (Args{"--index-url", builtin}));
        auto environment = index_env(none);
        EXPECT_EQ(environment.at("PIP_INDEX_URL"), builtin);
        EXPECT_EQ(environment.at("UV_INDEX_URL"), builtin);
        // The same URL goes out under three names, so pip and uv both find it whichever variable
        // they read.
        EXPECT_EQ(environment.at("UV_DEFAULT_INDEX"), builtin);
        EXPECT_EQ(environment.count("PIP_TRUSTED_HOST"), 0u);

        config::InstallerConfig two_hosts;
        two_hosts.pip_index_url = "  http://mirror.local/simple ";
        // Blank hosts are dropped and the others trimmed, so four entries become two. Each one
        // gets its own --trusted-host flag.
        two_hosts.pip_trusted_hosts = {"", "mirror.local", "  ", " second "};
        EXPECT_EQ(args_for(two_hosts), (Args{"--index-url", "http://mirror.local/simple", "--trusted-host", "mirror.local",
                                             "--trusted-host", "second"}));
        // The environment variable carries only the first usable host, while the argument list
        // above carries both.
        EXPECT_EQ(index_env(two_hosts).at("PIP_TRUSTED_HOST"), "mirror.local");
        EXPECT_EQ(trusted_host(two_hosts), (Args{"mirror.local", "second"}));

        config::InstallerConfig blank;
        // An index of spaces counts as not configured, so the built-in one takes its place.
        blank.pip_index_url = "   ";
        EXPECT_EQ(args_for(blank), (Args{"--index-url", builtin}));
    }
    {
        ScopedEnvironment plain("APP_I18N_ENABLED", "true");
        config::InstallerConfig hosts_only;
        // Trusted hosts mean nothing without an index. With the built-in index switched off and
        // none configured, the host is left out too and both results are empty.
        hosts_only.pip_trusted_hosts = {"a"};
        EXPECT_TRUE(args_for(hosts_only).empty());
        EXPECT_TRUE(index_env(hosts_only).empty());

        config::InstallerConfig configured;
        configured.pip_index_url = "https://idx/simple";
        EXPECT_EQ(args_for(configured), (Args{"--index-url", "https://idx/simple"}));
        // The count matches the three index variables checked above, which leaves no entry for
        // PIP_TRUSTED_HOST.
        EXPECT_EQ(index_env(configured).size(), 3u);
    }
}

// pip reads a host from its command line, from PIP_TRUSTED_HOST and from
// pip.conf: each must name the same host, or one of them trusts another name.
TEST(PipMirror, EveryFormPassesTheHostTrimmed) {
    ScopedEnvironment plain("APP_I18N_ENABLED", std::nullopt);
    struct Case {
        std::string configured;
        std::string host;
    };
    // Trimming covers more than ASCII blanks: the fourth row has an ideographic space in front and
    // a no-break space behind. The row with a port shows that the text between the blanks is kept
    // as it is.
    const Case cases[] = {
        {"mirror.local", "mirror.local"},
        {"  mirror.local ", "mirror.local"},
        {"\tmirror.local\n", "mirror.local"},
        {"\u3000mirror.local\u00a0", "mirror.local"},
        {" 10.0.0.2:3141 ", "10.0.0.2:3141"},
    };
    for (const auto& c : cases) {
        config::InstallerConfig installer;
        installer.pip_index_url = "http://mirror.local/simple";
        installer.pip_trusted_hosts = {c.configured};
        EXPECT_EQ(args_for(installer), (Args{"--index-url", "http://mirror.local/simple", "--trusted-host", c.host}))
            << c.configured;
        EXPECT_EQ(index_env(installer).at("PIP_TRUSTED_HOST"), c.host) << c.configured;
        EXPECT_EQ(trusted_host(installer), Args{c.host}) << c.configured;
    }
}

}  // namespace
}  // namespace vantro::infra::pip_mirror

namespace vantro::infra::pip_mirror {
namespace {

TEST(PipMirrorFile, FileFollowsTheSettingsFromATableOfConfigurations) {
    testing::TempFolder folder;
    auto runtime = config::RuntimeConfig::defaults();
    runtime.runtime_root = (folder / "runtime").string();
    // The folder name comfyui-default comes from the default configuration, which this test leaves
    // unchanged. If that default changes, this path must change with it.
    const auto file = folder / "runtime/envs/comfyui-default/pip.conf";
    config::InstallerConfig none;
    {
        testing::ScopedEnvironment flag("APP_I18N_ENABLED", std::nullopt);
        // A missing interpreter is not an error: the call succeeds and skips the file.
        ASSERT_TRUE(configure_runtime_pip(runtime, none));
        EXPECT_FALSE(std::filesystem::exists(file)) << "without an interpreter nothing is written";
    }
    std::filesystem::create_directories(folder / "runtime/envs/comfyui-default/bin");
    // An empty file is enough to pass for an interpreter here. The temporary stream closes at the
    // end of the statement.
    std::ofstream(folder / "runtime/envs/comfyui-default/bin/python3") << "";

    struct Case {
        std::optional<std::string> i18n_flag;
        std::optional<std::string> index;
        std::vector<std::string> hosts;
        std::vector<std::string> extra;
        std::optional<std::string> expected;  // none: no file
    };
    const std::string builtin(config::kBuiltinPipIndexUrl);
    // The order of the rows matters because they share one file. The first three each replace it,
    // the fourth must remove what the third left, and the fifth must succeed with no file there.
    // An empty host list still writes its key followed by an indented blank line, and the extra
    // index of the third row does not appear in the file.
    const Case cases[] = {
        {std::nullopt, std::nullopt, {}, {}, "[global]\nindex-url = " + builtin + "\ntrusted-host =\n    \n"},
        {std::nullopt, "  https://mirror.example/simple  ", {}, {}, "[global]\nindex-url = https://mirror.example/simple\ntrusted-host =\n    \n"},
        {"1", "https://mirror.example/simple", {"a.example", "  ", " b.example "}, {"https://extra/simple"},
         "[global]\nindex-url = https://mirror.example/simple\ntrusted-host =\n    a.example\n    b.example\n"},
        {"1", "   ", {"a.example"}, {}, std::nullopt},
        {"1", std::nullopt, {}, {}, std::nullopt},
    };
    for (const auto& c : cases) {
        testing::ScopedEnvironment flag("APP_I18N_ENABLED", c.i18n_flag);
        config::InstallerConfig installer;
        installer.pip_index_url = c.index;
        installer.pip_trusted_hosts = c.hosts;
        installer.pip_extra_index_urls = c.extra;
        ASSERT_TRUE(configure_runtime_pip(runtime, installer));
        if (c.expected) {
            std::ifstream in(file);
            std::stringstream text;
            text << in.rdbuf();
            EXPECT_EQ(text.str(), *c.expected) << c.index.value_or("<none>");
        } else {
            EXPECT_FALSE(std::filesystem::exists(file)) << "no index removes the file";
        }
    }
}

TEST(PipMirrorFile, AWriteCutShortLeavesTheEarlierSettingsWhole) {
    testing::TempFolder folder;
    testing::ScopedEnvironment flag("APP_I18N_ENABLED", std::nullopt);
    auto runtime = config::RuntimeConfig::defaults();
    runtime.runtime_root = (folder / "runtime").string();
    const auto env = folder / "runtime/envs/comfyui-default";
    std::filesystem::create_directories(env / "bin");
    std::ofstream(env / "bin/python3") << "";
    config::InstallerConfig earlier;
    earlier.pip_index_url = "https://earlier.example/simple";
    ASSERT_TRUE(configure_runtime_pip(runtime, earlier));
    const std::string earlier_text = "[global]\nindex-url = https://earlier.example/simple\ntrusted-host =\n    \n";

    config::InstallerConfig later;
    later.pip_index_url = "https://later.example/simple";
    // Declared outside the block so that the result outlives the disk limit. Only the second write
    // runs under the limit; the checks and reads below do not.
    Status written = ok();
    {
        testing::SmallDisk disk(16);
        written = configure_runtime_pip(runtime, later);
    }
    // The message names the final path, pip.conf, and ends with the system's own error text and
    // number.
    EXPECT_EQ(written.message(), "failed to write pip mirror config " + (env / "pip.conf").string() +
                                     ": File too large (os error 27)");
    std::ifstream in(env / "pip.conf");
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_EQ(text.str(), earlier_text) << "a pip started now reads the earlier settings, not half of the new ones";
    // The exact listing shows that the failed write left no partial file beside pip.conf.
    EXPECT_EQ(testing::names_in(env), (std::vector<std::string>{"bin", "pip.conf"}));
}

}  // namespace
}  // namespace vantro::infra::pip_mirror
