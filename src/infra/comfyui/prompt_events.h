// ComfyUI's WebSocket for one client id: the server announces there, as they
// happen, the events of every prompt posted with that id, among them the end
// of each run. Waiting on it lets a caller read a prompt's history the moment
// the server has it instead of at the next poll. Any failure to open or keep
// the socket only means nothing is heard: the caller's poll stays the road
// that always works.
#pragma once

#include <chrono>
#include <memory>
#include <stop_token>
#include <string_view>

namespace vantro::infra::comfyui {

class PromptEvents {
public:
    enum class Heard {
        End,     // the server said the prompt ended (success, error or interruption)
        Quiet,   // the time passed, or a stop was requested, without that
        Closed,  // the socket is gone; nothing more will be heard on it
    };

    // Connects to `{base_url}/ws?clientId={client_id}` (plain http addresses
    // only) and waits up to `greeting_limit` for the server's first message,
    // which it sends once the socket is registered for the id: from then on
    // no event of the id's prompts is missed. None when the socket cannot be
    // opened within the connection limit or a stop is requested meanwhile.
    static std::unique_ptr<PromptEvents> open(std::string_view base_url, std::string_view client_id,
                                              std::chrono::milliseconds greeting_limit, const std::stop_token& stop);
    ~PromptEvents();
    PromptEvents(const PromptEvents&) = delete;
    PromptEvents& operator=(const PromptEvents&) = delete;

    // Waits until the server announces the end of `prompt_id`, `limit` has
    // passed, the socket closes, or a stop is requested.
    Heard wait_for_end(std::string_view prompt_id, std::chrono::milliseconds limit, const std::stop_token& stop);

    struct Connection;

private:
    explicit PromptEvents(std::unique_ptr<Connection> connection);
    std::unique_ptr<Connection> connection_;
};

}  // namespace vantro::infra::comfyui
