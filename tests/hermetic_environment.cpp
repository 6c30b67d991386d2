// Every test runs as it would on a fresh machine: the settings of whoever runs
// the tests never reach the application or the tools it starts. pip reads its
// PIP_* variables and the user's pip.conf, Python its PYTHON* variables and the
// user's site folder, and both keep caches under the home folder; a test that
// wants one of them sets it itself.
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include <gtest/gtest.h>

extern char** environ;

namespace {

class HermeticEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        std::vector<std::string> names;
        for (char** entry = environ; *entry != nullptr; ++entry) {
            std::string_view text(*entry);
            std::string_view name = text.substr(0, text.find('='));
            if (name.starts_with("PIP_") || name.starts_with("PYTHON") || name.starts_with("XDG_"))
                names.emplace_back(name);
        }
        for (const auto& name : names) ::unsetenv(name.c_str());
        // No test writes compiled files beside the machine's Python modules,
        // and no pip run asks the public index whether pip is current.
        ::setenv("PYTHONDONTWRITEBYTECODE", "1", 1);
        ::setenv("PIP_DISABLE_PIP_VERSION_CHECK", "1", 1);

        std::string pattern = (std::filesystem::temp_directory_path() / "vantro-test-home-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) FAIL() << "cannot make the tests' home folder";
        home_ = pattern;
        ::setenv("HOME", home_.c_str(), 1);
    }

    void TearDown() override {
        std::error_code ignored;
        if (!home_.empty()) std::filesystem::remove_all(home_, ignored);
    }

private:
    std::filesystem::path home_;
};

[[maybe_unused]] ::testing::Environment* const kHermetic = ::testing::AddGlobalTestEnvironment(new HermeticEnvironment);

}  // namespace
