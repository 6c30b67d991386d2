#include "infra/pip_mirror.h"

#include <gtest/gtest.h>

#include "infra/config/app_config.h"
#include "support/temp_folder.h"

namespace vantro::infra::pip_mirror {
namespace {

using testing::ScopedEnvironment;
using Args = std::vector<std::string>;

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
    const std::string builtin(kBuiltinIndexUrl);
    {
        ScopedEnvironment vite("VITE_APP_I18N_ENABLED", std::nullopt);
        ScopedEnvironment plain("APP_I18N_ENABLED", std::nullopt);
        config::InstallerConfig none;
        // The built-in index is HTTPS: its host is never trusted on our own.
        EXPECT_EQ(args_for(none), (Args{"--index-url", builtin}));
        auto environment = index_env(none);
        EXPECT_EQ(environment.at("PIP_INDEX_URL"), builtin);
        EXPECT_EQ(environment.at("UV_INDEX_URL"), builtin);
        EXPECT_EQ(environment.at("UV_DEFAULT_INDEX"), builtin);
        EXPECT_EQ(environment.count("PIP_TRUSTED_HOST"), 0u);

        config::InstallerConfig two_hosts;
        two_hosts.pip_index_url = "  http://mirror.local/simple ";
        two_hosts.pip_trusted_hosts = {"", "mirror.local", "  ", "second"};
        EXPECT_EQ(args_for(two_hosts), (Args{"--index-url", "http://mirror.local/simple", "--trusted-host", "mirror.local",
                                             "--trusted-host", "second"}));
        EXPECT_EQ(index_env(two_hosts).at("PIP_TRUSTED_HOST"), "mirror.local");

        config::InstallerConfig blank;
        blank.pip_index_url = "   ";
        EXPECT_EQ(args_for(blank), (Args{"--index-url", builtin}));
    }
    {
        ScopedEnvironment plain("APP_I18N_ENABLED", "true");
        config::InstallerConfig hosts_only;
        hosts_only.pip_trusted_hosts = {"a"};
        EXPECT_TRUE(args_for(hosts_only).empty());
        EXPECT_TRUE(index_env(hosts_only).empty());

        config::InstallerConfig configured;
        configured.pip_index_url = "https://idx/simple";
        EXPECT_EQ(args_for(configured), (Args{"--index-url", "https://idx/simple"}));
        EXPECT_EQ(index_env(configured).size(), 3u);
    }
}

}  // namespace
}  // namespace vantro::infra::pip_mirror
