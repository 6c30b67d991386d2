// A ComfyUI server for the tests: in-process, on a loopback port, answering
// the requests the native side sends the way a real ComfyUI server does
// (shapes, status codes, the Origin check, output file names), over a folder
// of its own that holds its "input", "output" and "temp" folders.
//
// It runs a submitted prompt on one execution thread after a delay the test
// sets, one prompt at a time in the order they were accepted, keeps the
// queue as the server shows it (`GET /queue`, deleting waiting prompts with
// `POST /queue`, `POST /interrupt` of the running one), keeps the client id a
// prompt was posted with in its extra data, with a small set of real nodes on real images (LoadImage,
// ImageInvert, RepeatImageBatch, SaveImage, PreviewImage, through libvips),
// validates prompts as the server does (unknown node classes, input types,
// missing input files), records every request it receives, and can fail
// each step on demand.
//
// Like the server, it keeps what each node produced: a node whose class,
// inputs and upstream nodes (and, for LoadImage, file bytes) were seen before
// does not run again, so an unchanged prompt writes no file and its history
// lists the earlier file names.
//
// It announces on its WebSocket (`/ws?clientId=`, on the same port) what the
// server sends there: a greeting, the queue's size to every socket, and each
// run's events to the socket of the client id it was posted with, the end
// ones once the history holds the entry; a test can take the socket away.
//
// Not imitated: models and sampling, progress and preview messages, the queue's priorities,
// the history endpoint without an id,
// the cache's eviction, the node classes beyond the five above (custom
// classes can be listed but do not run), the manager extension's real
// answers beyond a fixed one.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/comfyui_socket.h"

namespace httplib {
class Server;
}

namespace vantro::testing {

using Json = nlohmann::json;

enum class ComfyEndpoint {
    SystemStats, ObjectInfo, UploadImage, Prompt, History, View, ImportFailInfo, Queue, QueueChange, Interrupt
};

// What an endpoint answers instead of its own answer.
struct InjectedFailure {
    int status = 500;
    std::string body;
    std::string content_type = "text/plain; charset=utf-8";
    // Sends the status and headers and part of `body` (which should be long
    // enough to cut), then closes the connection.
    bool cut_body = false;
};

struct ComfyUiRequest {
    struct Part {
        std::string name;
        std::string filename;
        std::string content_type;
        std::string content;
    };

    std::string method;
    std::string path;
    std::multimap<std::string, std::string> params;
    std::multimap<std::string, std::string> headers;  // names as sent
    std::string body;
    std::vector<Part> parts;  // the parts of a multipart body

    std::optional<std::string> header(std::string_view name) const;
    const Part* part(std::string_view name) const;
};

class ComfyUiDouble {
public:
    // Serves from `root` (created when missing); its input, output and temp
    // folders are made below it.
    explicit ComfyUiDouble(std::filesystem::path root);
    ~ComfyUiDouble();
    ComfyUiDouble(const ComfyUiDouble&) = delete;
    ComfyUiDouble& operator=(const ComfyUiDouble&) = delete;

    std::string base_url() const;
    int port() const { return port_; }
    std::filesystem::path input_folder() const { return root_ / "input"; }
    std::filesystem::path output_folder() const { return root_ / "output"; }
    std::filesystem::path temp_folder() const { return root_ / "temp"; }

    // How long after its submission a prompt runs; 0 by default. A change
    // applies to the prompts already waiting as well, so a long delay holds
    // runs until a test lets them go with a short one.
    void set_run_delay(std::chrono::milliseconds delay);
    // How long a prompt runs once it has left the queue, unless it is
    // interrupted first; 0 by default.
    void set_run_time(std::chrono::milliseconds time);
    // Waits until the prompt is the one running; false when `limit` passes first.
    bool wait_until_running(std::string_view prompt_id, std::chrono::milliseconds limit) const;
    // Waits until the prompt has its history entry; false when `limit` passes first.
    bool wait_until_finished(std::string_view prompt_id, std::chrono::milliseconds limit) const;
    // Waits until the prompt is neither waiting nor running (it ran, or was
    // deleted or interrupted); false when `limit` passes first.
    bool wait_until_out_of_queue(std::string_view prompt_id, std::chrono::milliseconds limit) const;
    // The prompt ids waiting in the queue, in order.
    std::vector<std::string> pending_prompts() const;
    // The prompt ids that have a history entry (run, failed or interrupted), in the order they ended.
    std::vector<std::string> finished_prompts() const;
    // From the prompt's acceptance until its history entry was stored: the
    // server's own share of a task's time. None before the prompt has ended.
    std::optional<std::chrono::steady_clock::duration> time_to_finish(std::string_view prompt_id) const;
    // What the server does with a WebSocket upgrade from now on; it announces by default.
    void set_socket(ComfySocket mode) { door_->set_mode(mode); }
    // The client ids of the WebSockets opened so far, in order.
    std::vector<std::string> socket_clients() const { return door_->clients(); }
    // Accepted prompts stay unfinished: the history answers {} for ever.
    void set_never_finish(bool never);
    // Lists another node class in /object_info (it cannot run).
    void add_node_class(std::string name);
    // The answer of an endpoint from now on; none gives its own answer back.
    void set_failure(ComfyEndpoint endpoint, std::optional<InjectedFailure> failure);
    // Changes each finished history entry before it is stored (outputs,
    // status); called on the execution thread.
    void set_entry_transform(std::function<void(Json& entry)> transform);
    // The manager extension's answer to import_fail_info_bulk; without one the
    // server has no manager and answers 405 as aiohttp does.
    void set_manager_answer(std::optional<Json> answer);

    std::vector<ComfyUiRequest> requests() const;
    // The requests whose path starts with `prefix`.
    std::vector<ComfyUiRequest> requests_to(std::string_view prefix) const;
    std::size_t count(std::string_view prefix) const { return requests_to(prefix).size(); }
    // The prompt ids in the order they were accepted.
    std::vector<std::string> accepted_prompts() const;

private:
    struct Pending {
        std::string prompt_id;
        std::uint64_t number = 0;
        Json prompt;
        Json extra_data;
        std::chrono::steady_clock::time_point submitted;
    };
    struct Answer;
    struct NodeCache;

    void route();
    Answer dispatch(ComfyEndpoint endpoint, const ComfyUiRequest& request, const std::string& capture);
    Answer answer_system_stats() const;
    Answer answer_object_info(const std::string& only) const;
    Answer answer_upload(const ComfyUiRequest& request);
    Answer answer_prompt(const ComfyUiRequest& request);
    Answer answer_history(const std::string& prompt_id) const;
    Answer answer_view(const ComfyUiRequest& request) const;
    Answer answer_import_fail_info() const;
    Answer answer_queue() const;
    Answer answer_queue_change(const ComfyUiRequest& request);
    Answer answer_interrupt(const ComfyUiRequest& request);
    // Waits out the run time; false when the run was interrupted meanwhile.
    bool run_for_its_time();
    Json interrupted_entry(const Pending& pending) const;
    // Sends what the server says on the WebSocket once a run has ended.
    void announce_end(const Pending& pending, const Json& entry, int queue_remaining);
    void execution_loop();
    Json run_prompt(const Pending& pending);
    Json node_classes() const;
    std::optional<Json> validation_errors(const Json& prompt) const;

    std::filesystem::path root_;
    std::unique_ptr<httplib::Server> server_;
    std::thread listener_;
    std::unique_ptr<ComfyUiSocketDoor> door_;  // the port clients see, in front of `server_`
    int port_ = 0;

    mutable std::mutex mutex_;
    std::condition_variable wake_;
    bool stopping_ = false;
    mutable std::condition_variable changed_;  // a prompt started running or finished
    std::chrono::milliseconds run_delay_{0};
    std::chrono::milliseconds run_time_{0};
    std::optional<Pending> running_;
    bool interrupt_requested_ = false;
    bool never_finish_ = false;
    std::set<std::string> extra_classes_;
    std::map<ComfyEndpoint, InjectedFailure> failures_;
    std::function<void(Json&)> entry_transform_;
    std::optional<Json> manager_answer_;
    std::vector<ComfyUiRequest> requests_;
    std::vector<Pending> queue_;
    std::vector<std::string> accepted_;
    std::map<std::string, Json> history_;
    std::vector<std::string> finished_;
    std::map<std::string, std::chrono::steady_clock::duration> times_to_finish_;
    std::uint64_t next_number_ = 0;
    std::unique_ptr<NodeCache> cache_;  // the execution thread's own
    std::thread executor_;
};

}  // namespace vantro::testing
