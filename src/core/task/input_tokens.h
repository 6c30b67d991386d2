// The access tokens a task input carries. The cloud road's own token sits
// under "__cloudAccessToken"; the page also puts the session token into the
// input as "access_token", which a local workflow may hand to a node that
// calls the cloud and which the cloud receives with the input. Both are
// stored only in protected form, never leave through an answer to the page,
// and are opened only in memory where a run needs them.
#pragma once

#include <array>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>

#include "core/task/task_model.h"
#include "platform/result.h"

namespace vantro::core::task {

inline constexpr std::string_view kInputAccessTokenKey = "access_token";
inline constexpr std::array<std::string_view, 2> kTokenInputKeys{kCloudAccessTokenKey, kInputAccessTokenKey};

// Seals the token members of inputs before they are stored. One sealer seals
// each distinct token once, so a group of many children sharing the page's
// token reads the key once.
class TokenSealer {
public:
    explicit TokenSealer(std::filesystem::path key_folder) : key_folder_(std::move(key_folder)) {}

    // Every token member that is text becomes its protected form; fails when
    // the key cannot be had.
    Status seal(JsonValue& input);

private:
    std::filesystem::path key_folder_;
    std::map<std::string, std::string, std::less<>> sealed_;
};

// The input without its token members, as every answer to the page shows it.
void remove_input_tokens(JsonValue& input);

// The input with "access_token" opened, for a run to use in memory only. A
// stored value that cannot be opened (altered, another key) is dropped rather
// than passed on as if it were the token.
JsonValue with_clear_input_token(JsonValue input, const std::filesystem::path& key_folder);

}  // namespace vantro::core::task
