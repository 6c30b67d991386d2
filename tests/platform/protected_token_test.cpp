/*
 * Checks that tokens are sealed with a key file kept in a given folder and open again only with
 * that key. Sealing creates the folder and key on first use and returns "v1:" followed by base64
 * text. Opening only reads the key and gives no token when anything is wrong, so a folder needs
 * one sealing before anything can be opened there. The tests spoil the sealed text, then the key
 * file, and finally let several threads race to create the key.
 */
#include "platform/protected_token.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <fstream>
#include <thread>
#include <vector>

#include "support/temp_folder.h"

namespace vantro::platform {
namespace {

using vantro::testing::TempFolder;

std::filesystem::path key_file(const TempFolder& folder) { return folder / "user" / kTokenKeyFileName; }

// Reports a failure and returns an empty string, so the calling test goes on. ASSERT_TRUE cannot
// stand here, as it returns without a value.
std::string protect_or_fail(const std::filesystem::path& key_folder, std::string_view token) {
    auto sealed = protect_token(key_folder, token);
    EXPECT_TRUE(sealed) << sealed.message();
    return sealed ? *sealed : std::string();
}

TEST(ProtectedToken, RoundTripsAnyTokenWithoutShowingIt) {
    TempFolder folder;
    const auto key_folder = folder / "user";  // created on first use
    // The empty token is a valid one: it has to come back as an empty string, not as no token. The
    // length 10 keeps the part after the NUL.
    const std::string tokens[] = {"", "eyJhbGciOi.secret-part", "令牌🔑", std::string("nul\0inside", 10),
                                  std::string(4096, 'x')};
    for (const auto& token : tokens) {
        const std::string sealed = protect_or_fail(key_folder, token);
        ASSERT_TRUE(sealed.starts_with("v1:")) << sealed;
        if (!token.empty()) {
            EXPECT_EQ(sealed.find(token), std::string::npos);
        }
        EXPECT_NE(protect_or_fail(key_folder, token), sealed) << "each sealing takes a fresh nonce";
        EXPECT_EQ(unprotect_token(key_folder, sealed), token);
    }
}

TEST(ProtectedToken, KeyFileIsOwnerOnlyAndKeptAcrossCalls) {
    TempFolder folder;
    const std::string sealed = protect_or_fail(folder / "user", "token");
    struct stat status {};
    ASSERT_EQ(::stat(key_file(folder).c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600u);
    EXPECT_EQ(status.st_size, 32);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder / "user"), {}), 1)
        << "no staging file is left behind";
    EXPECT_EQ(unprotect_token(folder / "user", sealed), "token");
}

TEST(ProtectedToken, ValuesThatCannotBeOpenedGiveNoToken) {
    TempFolder folder;
    const auto key_folder = folder / "user";
    // The token has 16 bytes, so nonce and tag take the other 40. Base64 turns 56 bytes into 76
    // characters, the last a "=", which the missing padding case below removes. The shortest case
    // keeps 52 characters, or 39 bytes, one too few for nonce and tag.
    const std::string token = "secret-token-123";  // 56 sealed bytes: the base64 ends in one "="
    const std::string sealed = protect_or_fail(key_folder, token);
    const std::string body = sealed.substr(3);
    ASSERT_TRUE(body.ends_with("="));
    std::string altered = body;
    // The swap changes the character whatever it was. In the middle all six of its bits carry
    // data, whereas the last one before the "=" also has spare bits.
    altered[body.size() / 2] = altered[body.size() / 2] == 'A' ? 'B' : 'A';

    const std::string cases[] = {
        "",
        "v1:",
        token,
        "v2:" + body,
        "V1:" + body,
        body,
        "v1:" + body.substr(0, body.size() - 1),  // padding missing
        "v1:" + body.substr(0, body.size() - 4),  // truncated
        "v1:" + body + "\n",
        "v1:" + body + "AAAA",                    // longer than sealed
        "v1:" + altered,
        "v1:!!!!",
        "v1:" + body.substr(0, 52),               // 39 bytes: shorter than nonce and tag
    };
    for (const auto& value : cases) EXPECT_EQ(unprotect_token(key_folder, value), std::nullopt) << value;

    TempFolder other;
    // The order matters: the first attempt finds no key at all. Sealing then creates one in that
    // folder, so the second attempt fails because the key is a different one.
    EXPECT_EQ(unprotect_token(other / "user", sealed), std::nullopt) << "no key there";
    EXPECT_FALSE(std::filesystem::exists(key_file(other))) << "opening never creates a key";
    protect_or_fail(other / "user", "another");
    EXPECT_EQ(unprotect_token(other / "user", sealed), std::nullopt) << "another key";
}

// Each case first seals with a good key and then spoils the file. Opening has to give no token,
// and sealing has to fail with a message that names the reason.
TEST(ProtectedToken, UnfitKeyFilesAreRefusedNotUsed) {
    struct Case {
        const char* what;
        void (*spoil)(const std::filesystem::path& key);
        const char* message;
    };
    const Case cases[] = {
        {"readable by others", [](const auto& key) { ::chmod(key.c_str(), 0644); }, "mode 644"},
        {"too short",
         [](const auto& key) { std::filesystem::resize_file(key, 31); },
         "31 bytes"},
        {"too long",
         [](const auto& key) { std::ofstream(key, std::ios::app | std::ios::binary) << 'x'; },
         "33 bytes"},
        {"a symbolic link",
         [](const auto& key) {
             // The link leads to the unchanged key, so following it would open the token. It is
             // refused for being a link.
             std::filesystem::rename(key, key.parent_path() / "real.key");
             std::filesystem::create_symlink(key.parent_path() / "real.key", key);
         },
         "symbolic link"},
        {"a folder",
         [](const auto& key) {
             std::filesystem::remove(key);
             std::filesystem::create_directory(key);
         },
         "not a regular file"},
    };
    for (const auto& c : cases) {
        TempFolder folder;
        const std::string sealed = protect_or_fail(folder / "user", "token");
        c.spoil(key_file(folder));
        EXPECT_EQ(unprotect_token(folder / "user", sealed), std::nullopt) << c.what;
        auto refused = protect_token(folder / "user", "token");
        ASSERT_FALSE(refused) << c.what;
        EXPECT_NE(refused.message().find(c.message), std::string::npos) << c.what << ": " << refused.message();
    }
}

TEST(ProtectedToken, ThreadsCreatingTheKeyAtOnceAgreeOnOneKey) {
    // Only the creation of the key is a race, so each round needs a fresh folder.
    for (int round = 0; round < 10; ++round) {
        TempFolder folder;
        const auto key_folder = folder / "user";
        constexpr int kThreads = 8;
        // Sized before the threads start, and each thread writes only its own element, so no lock
        // is needed. A failed sealing leaves an empty string, which does not open below.
        std::vector<std::string> sealed(kThreads);
        std::vector<std::thread> threads;
        for (int index = 0; index < kThreads; ++index) {
            threads.emplace_back([&, index] {
                auto result = protect_token(key_folder, "token-" + std::to_string(index));
                if (result) sealed[index] = *result;
            });
        }
        for (auto& thread : threads) thread.join();
        // Opening uses the key that ended up on disk. A thread that had sealed with a key of its
        // own would fail here.
        for (int index = 0; index < kThreads; ++index)
            EXPECT_EQ(unprotect_token(key_folder, sealed[index]), "token-" + std::to_string(index)) << index;
    }
}

}  // namespace
}  // namespace vantro::platform
