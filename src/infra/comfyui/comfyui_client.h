// The client of one ComfyUI server: whether it answers, which node classes it
// has loaded, uploading a task's input image, submitting a filled workflow,
// which custom node packs failed to import, and waiting for a prompt's
// output images; and, for prompts that nobody waits for any more, reading the
// queue, taking queued prompts out of it and interrupting a running one.
// Every failure comes back as one text; nothing is logged or
// retried here.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "infra/comfyui/comfyui_records.h"
#include "infra/http/http_client.h"
#include "infra/json/json_node.h"
#include "platform/result.h"

namespace vantro::infra::comfyui {

using json::JsonValue;

// Used by one thread at a time; every call blocks that thread. Keeps its
// connection open between calls.
class ComfyUiClient {
public:
    // Every trailing "/" of the address is dropped; the address itself is not
    // checked. "failed to build comfyui client: {}" when no HTTP handle can
    // be made. Requests are limited to 60 s, connecting to 5 s.
    static Result<ComfyUiClient> create(std::string_view base_url);

    const std::string& base_url() const { return base_url_; }

    // Succeeds when the server answers with a status below 400.
    Status system_stats();
    // The loaded node classes: class name to its description.
    Result<JsonValue> object_info();
    // Sends the file as the form part "image" with "overwrite" "true", under
    // its own file name or under `stored_name` when one is given.
    Result<UploadImageResponse> upload_image(const std::filesystem::path& path,
                                             std::optional<std::string_view> stored_name = std::nullopt);
    // Sends {"prompt": prompt}, with "client_id" beside it when one is given:
    // the server keeps that id with the queued prompt, which is how a later
    // start tells its own prompts from another program's.
    Result<PromptResponse> submit_prompt(const JsonValue& prompt,
                                         std::optional<std::string_view> client_id = std::nullopt);
    // The manager extension's report on the given custom node packs; none for
    // an empty list (nothing is sent) and for an answer from 400 to 599.
    Result<std::optional<JsonValue>> import_fail_info_bulk(std::span<const std::string> ids);

    // Polls the prompt's history every `poll_interval_ms` until it lists at
    // least one image (in node id order compared as text, then position),
    // reports an execution error, or `timeout_ms` has passed since the call.
    // With the client id the prompt was posted with, the server's WebSocket
    // for that id is listened to as well, and the history is read at once
    // when it announces the prompt's end; a server or socket that says
    // nothing leaves the poll alone. A requested stop ends the wait with an
    // error before the next poll.
    Result<std::vector<HistoryOutputImage>> wait_for_history(std::string_view prompt_id, std::uint64_t timeout_ms,
                                                             std::uint64_t poll_interval_ms,
                                                             std::stop_token stop = {},
                                                             std::optional<std::string_view> client_id = std::nullopt);

    // The prompts running and waiting, each with the client id it was posted with.
    Result<PromptQueue> queue();
    // Takes the waiting prompts with these ids out of the queue; the server
    // passes over an id that is not waiting (running, finished or unknown).
    Status delete_queued(std::span<const std::string> prompt_ids);
    // Interrupts the prompt if it is the one running; the server does nothing
    // when another prompt runs, so another program's work is never cut.
    Status interrupt(std::string_view prompt_id);

private:
    ComfyUiClient(std::string_view base_url, std::shared_ptr<const http::Client> http);
    std::string url(std::string_view path) const { return base_url_ + std::string(path); }

    std::string base_url_;
    std::shared_ptr<const http::Client> http_;
};

// The address without its trailing "/" characters; one made only of them becomes empty.
std::string_view trim_trailing_slashes(std::string_view url);

}  // namespace vantro::infra::comfyui
