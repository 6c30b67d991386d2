// Access tokens at rest. A token is stored only in protected form: sealed with
// a secret key that lives in a file only this user can read, so a copied
// database or task input does not give the token away.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace vantro::platform {

// The key file inside the key folder (the per-user folder).
inline constexpr std::string_view kTokenKeyFileName = "token.key";

// "v1:" + base64 (standard alphabet, padded) of nonce ‖ sealed token. Creates
// the key (and the key folder) on first use. Fails when the key file cannot be
// made or is refused: a symbolic link, not a regular file, owned by another
// user, readable by others, or not exactly 32 bytes.
Result<std::string> protect_token(const std::filesystem::path& key_folder, std::string_view token);

// The token sealed in `protected_text`; absent when it cannot be opened: wrong
// prefix, bad base64, truncated or altered, another key, or no usable key file.
std::optional<std::string> unprotect_token(const std::filesystem::path& key_folder,
                                           std::string_view protected_text);

}  // namespace vantro::platform
