/*
 * Swaps the token members of a task input for their protected form, strips them, or opens one for
 * a run; an input that is not an object passes through unchanged.
 */
#include "core/task/input_tokens.h"

#include "platform/protected_token.h"

namespace vantro::core::task {

Status TokenSealer::seal(JsonValue& input) {
    if (!input.is_object()) return ok();
    for (std::string_view key : kTokenInputKeys) {
        auto found = input.find(key);
        if (found == input.end() || !found->is_string()) continue;
        std::string& token = found->get_ref<std::string&>();
        auto known = sealed_.find(token);
        if (known == sealed_.end()) {
            std::string sealed = TRY(platform::protect_token(key_folder_, token));
            known = sealed_.emplace(token, std::move(sealed)).first;
        }
        // Written through the reference into the input itself, so it comes after the lookup and
        // the insertion, which both need the clear text as key.
        token = known->second;
    }
    return ok();
}

void remove_input_tokens(JsonValue& input) {
    if (!input.is_object()) return;
    for (std::string_view key : kTokenInputKeys) input.erase(std::string(key));
}

JsonValue with_clear_input_token(JsonValue input, const std::filesystem::path& key_folder) {
    if (!input.is_object()) return input;
    auto found = input.find(kInputAccessTokenKey);
    if (found == input.end() || !found->is_string()) return input;
    std::string& stored = found->get_ref<std::string&>();
    if (auto clear = platform::unprotect_token(key_folder, stored)) {
        stored = std::move(*clear);
        return input;
    }
    // This ends the life of `stored`, which refers into the input, so nothing may read it
    // afterwards.
    input.erase(found);
    return input;
}

}  // namespace vantro::core::task
