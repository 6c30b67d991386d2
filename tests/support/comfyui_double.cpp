/*
 * Answers HTTP requests the way a ComfyUI server does and runs small image graphs for real with
 * libvips, so tests can upload, post a prompt and fetch the pictures. A request goes from its
 * route through `serve` to `dispatch`, which records it, gives an injected failure if one is set,
 * and otherwise calls the endpoint's answer method. `answer_prompt` checks a prompt and queues it;
 * the single thread in `execution_loop` takes prompts in order, runs them, files the entry in the
 * history and only then announces the end on the socket. The queue, the history and the test's
 * switches are shared under `mutex_`: `wake_` rouses the executor, `changed_` the waiting tests.
 * Calls into `door_` are made with the mutex released, because the door's own callback takes it.
 */
#include "support/comfyui_double.h"

#include <httplib.h>
#include <vips/vips8>

#include <algorithm>
#include <fstream>
#include <random>
#include <regex>
#include <sstream>
#include <stdexcept>

#include <fmt/format.h>

#include "core/image/image.h"
#include "support/image_fixtures.h"
#include "support/file_contents.h"

namespace vantro::testing {
namespace fs = std::filesystem;
namespace {

using vantro::testing::file_contents;

using vips::VImage;

constexpr const char* kJsonType = "application/json; charset=utf-8";

// Draws 128 random bits as 32 hex digits and overwrites two of them with the fixed version digit 4
// and variant digit a. The substrings therefore skip the digits at index 12 and 16:
// 00112233445566778899aabbccddeeff becomes 00112233-4455-4677-a899-aabbccddeeff.
std::string random_uuid() {
    // The generator is one object for the whole process, and prompts can be posted on several
    // server threads at once, so each draw needs the lock.
    static std::mutex mutex;
    static std::mt19937_64 generator{std::random_device{}()};
    std::lock_guard lock(mutex);
    std::uniform_int_distribution<std::uint64_t> draw;
    const std::uint64_t high = draw(generator);
    const std::uint64_t low = draw(generator);
    const std::string hex = fmt::format("{:016x}{:016x}", high, low);
    return fmt::format("{}-{}-4{}-a{}-{}", hex.substr(0, 8), hex.substr(8, 4), hex.substr(13, 3), hex.substr(17, 3),
                       hex.substr(20, 12));
}

Json socket_message(std::string_view type, Json data) { return Json{{"type", type}, {"data", std::move(data)}}; }

// The id whose socket hears a prompt's events: the one it was posted with.
std::optional<std::string> socket_client_id(const Json& extra_data) {
    // An id that is not a string counts as none: the prompt still runs, but only the broadcast
    // messages are sent for it.
    auto found = extra_data.find("client_id");
    if (found == extra_data.end() || !found->is_string()) return std::nullopt;
    return found->get<std::string>();
}

// Wall-clock time with its fraction, used for message timestamps only. Delays, deadlines and
// durations are measured on the steady clock, which does not jump when the system time is set.
double unix_seconds_now() {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// A name the server keeps inside one of its folders: no root, no "..".
bool is_plain_relative(std::string_view text) {
    // An empty text is refused too, so callers with an optional subfolder test for empty first. A
    // NUL is refused because the C file calls would end the path there.
    if (text.empty() || text.front() == '/' || text.find('\0') != std::string_view::npos) return false;
    std::stringstream stream{std::string(text)};
    std::string part;
    // Parts are compared whole: "a/../b" is refused, while "a..b" is an ordinary name.
    while (std::getline(stream, part, '/')) {
        if (part == "..") return false;
    }
    return true;
}

// One input of a node class: its ComfyUI type and whether the class needs it.
struct InputSpec {
    std::string name;
    std::string type;  // IMAGE, INT, STRING, or FILE for LoadImage's file list
};

struct NodeClass {
    std::string name;
    std::vector<InputSpec> required;
    std::vector<std::string> outputs;
    // A run starts from the nodes that have this set; another node runs only when one of them
    // links to it, directly or through others. A prompt without such a node is refused.
    bool output_node = false;
    std::string category;
};

// This one table feeds both the /object_info listing and the input checks of `validation_errors`.
// What a class does is chosen by name in `run_prompt`, so a class added here also needs a branch
// there, or it yields an empty batch.
const std::vector<NodeClass>& builtin_classes() {
    static const std::vector<NodeClass> classes{
        {"LoadImage", {{"image", "FILE"}}, {"IMAGE", "MASK"}, false, "image"},
        {"ImageInvert", {{"image", "IMAGE"}}, {"IMAGE"}, false, "image"},
        {"RepeatImageBatch", {{"image", "IMAGE"}, {"amount", "INT"}}, {"IMAGE"}, false, "image/batch"},
        {"SaveImage", {{"images", "IMAGE"}, {"filename_prefix", "STRING"}}, {}, true, "image"},
        {"PreviewImage", {{"images", "IMAGE"}}, {}, true, "image"},
    };
    return classes;
}

// The pointer leads into the static table and stays good until the program ends. Null means the
// name is not built in; it may still be a class added with `add_node_class`.
const NodeClass* find_builtin(std::string_view name) {
    for (const auto& node_class : builtin_classes()) {
        if (node_class.name == name) return &node_class;
    }
    return nullptr;
}

// The body of a refusal that concerns the prompt as a whole, hence the empty "node_errors". Faults
// of single inputs are reported by `validation_errors`, which fills that part in.
Json error_body(std::string_view type, std::string_view message, std::string_view details) {
    return Json{{"error", {{"type", type}, {"message", message}, {"details", details}, {"extra_info", Json::object()}}},
                {"node_errors", Json::object()}};
}

// A link names a node and one of its output slots, such as ["4", 0]; the id has to be a string and
// the slot an integer. Anything else, ["4", "0"] included, is taken as a literal value.
bool is_link(const Json& value) {
    return value.is_array() && value.size() == 2 && value[0].is_string() && value[1].is_number_integer();
}

// Images of a batch flowing between the nodes of one run.
using Batch = std::vector<VImage>;

}  // namespace

// What the server keeps of every node it ran, by the node's signature: its
// class, its literal inputs, the signatures of the nodes it links to, and for
// LoadImage the bytes of its file. A node whose signature was seen before does
// not run again; an output node hands its earlier answer back as it was.
struct ComfyUiDouble::NodeCache {
    // For an output node `ui` holds the file list it reported and `batch` is empty; for the others
    // it is the other way round.
    struct Entry {
        Batch batch;
        std::optional<Json> ui;
    };
    // Touched only by `run_prompt` on the executor thread, so it needs no lock. A node that failed
    // leaves no entry and is tried again by the next prompt.
    std::map<std::string, Entry> entries;
};

namespace {

// Thrown inside `run_prompt` and caught at its end. It derives from no exception class, so when a
// nested node fails it passes the handlers of the nodes that asked for it, and the report names
// the node that really failed.
struct RunFailure {
    std::string node_id;
    std::string node_type;
    std::string message;
    std::string exception_type;
};

}  // namespace

// What an answer method hands back to `serve`, which turns it into the HTTP response. Answer
// methods thus never touch the response object, and an injected failure takes the same way out as
// a real answer.
struct ComfyUiDouble::Answer {
    int status = 200;
    std::string body;
    std::string content_type = kJsonType;
    std::vector<std::pair<std::string, std::string>> headers;
    bool cut_body = false;

    static Answer json(const Json& value, int status = 200) { return {status, value.dump(), kJsonType, {}, false}; }
};

// Header names are compared without regard to case, as HTTP asks, and the first match wins. The
// size test comes first because `std::equal` is given no end for `name` and would read past a
// shorter one.
std::optional<std::string> ComfyUiRequest::header(std::string_view name) const {
    for (const auto& [key, value] : headers) {
        if (key.size() == name.size() &&
            std::equal(key.begin(), key.end(), name.begin(),
                       [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) ==
                                                   std::tolower(static_cast<unsigned char>(b)); }))
            return value;
    }
    return std::nullopt;
}

// The first part of that name, compared exactly, or null. The pointer leads into `parts`, so it
// lasts only as long as the request and its list stay as they are.
const ComfyUiRequest::Part* ComfyUiRequest::part(std::string_view name) const {
    for (const auto& candidate : parts) {
        if (candidate.name == name) return &candidate;
    }
    return nullptr;
}

// The order of the steps matters: the routes must be set before listening, the port must be bound
// before the door is told of it, and the executor starts last because it sends through `door_` as
// soon as it has a prompt.
ComfyUiDouble::ComfyUiDouble(fs::path root)
    : root_(std::move(root)), server_(std::make_unique<httplib::Server>()), cache_(std::make_unique<NodeCache>()) {
    testing::require_vips();
    fs::create_directories(input_folder());
    fs::create_directories(output_folder());
    fs::create_directories(temp_folder());
    route();
    // The real server's answers leave at once (aiohttp sets TCP_NODELAY); with
    // Nagle's algorithm the body written after the headers would wait for the
    // peer's delayed acknowledgement, some 40 ms an answer on loopback.
    server_->set_tcp_nodelay(true);
    // Binding apart from listening makes the port known here, while the listener thread is still
    // to start.
    const int http_port = server_->bind_to_any_port("127.0.0.1");
    if (http_port <= 0) throw std::runtime_error("the ComfyUI double could not bind a port");
    listener_ = std::thread([this] { server_->listen_after_bind(); });
    while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // The callback gives the door the queue size as clients count it, the running prompt included.
    // It takes `mutex_`, so calling into the door with that lock held could deadlock.
    door_ = std::make_unique<ComfyUiSocketDoor>(http_port, [this] {
        std::lock_guard lock(mutex_);
        return static_cast<int>(queue_.size() + (running_ ? 1 : 0));
    });
    // The address tests are given is the door's, not that of the HTTP server bound above.
    port_ = door_->port();
    executor_ = std::thread([this] { execution_loop(); });
}

// The door stops first, then the executor, then the HTTP server. A prompt in its waiting time is
// let through at once and still recorded; prompts left in the queue are dropped, since the loop
// looks at `stopping_` before it takes another.
ComfyUiDouble::~ComfyUiDouble() {
    door_->stop();
    {
        // Without the lock the flag could be set between the executor's test and its wait. The
        // notification would then be missed and the join below would hang.
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    executor_.join();
    server_->stop();
    listener_.join();
}

std::string ComfyUiDouble::base_url() const { return fmt::format("http://127.0.0.1:{}", port_); }

// The delay counts from a prompt's posting and is read anew at each turn of the executor, so it
// also applies to prompts already waiting. The wake-up makes the executor work out the due time
// again.
void ComfyUiDouble::set_run_delay(std::chrono::milliseconds delay) {
    {
        std::lock_guard lock(mutex_);
        run_delay_ = delay;
    }
    wake_.notify_all();
}

// Applies to the run in progress as well. If a run began two seconds ago with ten seconds to go
// through, setting the time to zero puts its end in the past, and the wake-up ends it now.
void ComfyUiDouble::set_run_time(std::chrono::milliseconds time) {
    {
        std::lock_guard lock(mutex_);
        run_time_ = time;
    }
    wake_.notify_all();
}

// Looks at the present state only: a run that ends before this thread gets the lock is not seen,
// and the call then waits out its limit. With a run time set, the prompt stays visible as running
// for that long.
bool ComfyUiDouble::wait_until_running(std::string_view prompt_id, std::chrono::milliseconds limit) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return running_ && running_->prompt_id == prompt_id; });
}

// An entry stays in the history, so asking late answers true at once. The closing socket messages
// go out after the entry is stored and may still be under way when this returns.
bool ComfyUiDouble::wait_until_finished(std::string_view prompt_id, std::chrono::milliseconds limit) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return history_.contains(std::string(prompt_id)); });
}

// True as well for an id that was never queued, for one deleted from the queue, and for one
// accepted while `set_never_finish` was on. It says nothing about whether the prompt ran.
bool ComfyUiDouble::wait_until_out_of_queue(std::string_view prompt_id, std::chrono::milliseconds limit) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] {
        if (running_ && running_->prompt_id == prompt_id) return false;
        return std::none_of(queue_.begin(), queue_.end(),
                            [&](const Pending& pending) { return pending.prompt_id == prompt_id; });
    });
}

std::vector<std::string> ComfyUiDouble::pending_prompts() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> ids;
    for (const auto& pending : queue_) ids.push_back(pending.prompt_id);
    return ids;
}

std::vector<std::string> ComfyUiDouble::finished_prompts() const {
    std::lock_guard lock(mutex_);
    return finished_;
}

// Measured from posting to the entry's place in the history, so run delay, time behind other
// prompts and run time all count. None until the prompt has finished.
std::optional<std::chrono::steady_clock::duration> ComfyUiDouble::time_to_finish(std::string_view prompt_id) const {
    std::lock_guard lock(mutex_);
    auto found = times_to_finish_.find(std::string(prompt_id));
    if (found == times_to_finish_.end()) return std::nullopt;
    return found->second;
}

// Decides only what happens to prompts posted from now on: they are accepted and answered as usual
// but not queued. Prompts already in the queue still run.
void ComfyUiDouble::set_never_finish(bool never) {
    std::lock_guard lock(mutex_);
    never_finish_ = never;
}

// Prompts may then name the class and /object_info lists it, without inputs or outputs. It is no
// output node, its inputs go unchecked, and a node linked to it receives an empty batch.
void ComfyUiDouble::add_node_class(std::string name) {
    std::lock_guard lock(mutex_);
    extra_classes_.insert(std::move(name));
}

// The failure holds for each request to that endpoint until it is replaced or removed with none.
void ComfyUiDouble::set_failure(ComfyEndpoint endpoint, std::optional<InjectedFailure> failure) {
    std::lock_guard lock(mutex_);
    if (failure) failures_[endpoint] = std::move(*failure);
    else failures_.erase(endpoint);
}

// The executor copies the function when it takes a prompt, so a change made during a run holds
// from the next one. The function is called without the lock, and its result is what both the
// history and the socket messages show.
void ComfyUiDouble::set_entry_transform(std::function<void(Json&)> transform) {
    std::lock_guard lock(mutex_);
    entry_transform_ = std::move(transform);
}

void ComfyUiDouble::set_manager_answer(std::optional<Json> answer) {
    std::lock_guard lock(mutex_);
    manager_answer_ = std::move(answer);
}

std::vector<ComfyUiRequest> ComfyUiDouble::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

// The prefix is tested against the path without its query, so "/object_info" finds both the full
// listing and "/object_info/SaveImage". Refused requests are found too, since `dispatch` records
// before it answers.
std::vector<ComfyUiRequest> ComfyUiDouble::requests_to(std::string_view prefix) const {
    std::lock_guard lock(mutex_);
    std::vector<ComfyUiRequest> matching;
    for (const auto& request : requests_) {
        if (std::string_view(request.path).starts_with(prefix)) matching.push_back(request);
    }
    return matching;
}

// In the order of posting. Prompts that were later deleted, or that never finish, stay in this
// list.
std::vector<std::string> ComfyUiDouble::accepted_prompts() const {
    std::lock_guard lock(mutex_);
    return accepted_;
}

void ComfyUiDouble::route() {
    // Records the request, answers it, and sends the answer (whole or cut short).
    auto serve = [this](ComfyEndpoint endpoint, const httplib::Request& request, httplib::Response& response,
                        std::vector<ComfyUiRequest::Part> parts) {
        ComfyUiRequest recorded;
        recorded.method = request.method;
        recorded.path = request.path;
        recorded.params.insert(request.params.begin(), request.params.end());
        recorded.headers.insert(request.headers.begin(), request.headers.end());
        recorded.body = request.body;
        recorded.parts = std::move(parts);
        // Entry 0 of the matches is the whole path and entry 1 the pattern's group, the class name
        // or prompt id. Routes without a group give an empty text, which `answer_object_info`
        // reads as "all classes".
        const std::string capture = request.matches.size() > 1 ? request.matches[1].str() : std::string();
        Answer answer = dispatch(endpoint, recorded, capture);

        response.status = answer.status;
        for (const auto& [name, value] : answer.headers) response.set_header(name, value);
        if (!answer.cut_body) {
            // An empty 200, as the queue and interrupt endpoints give, goes out without a content
            // type. Other statuses get theirs even when the body is empty.
            if (!answer.body.empty() || answer.status != 200) response.set_content(answer.body, answer.content_type);
            return;
        }
        // Announce the whole body, send half of it, then drop the connection.
        auto body = std::make_shared<std::string>(std::move(answer.body));
        // The provider is called after this handler has returned, so it shares ownership of the
        // body. Returning false makes httplib give up and close the connection: of a 1000-byte
        // body the client is promised 1000 bytes and receives 500.
        response.set_content_provider(body->size(), answer.content_type,
                                      [body](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                          if (offset == 0) sink.write(body->data(), body->size() / 2);
                                          return false;
                                      });
    };
    // The handlers outlive this call, so they take copies of `serve`, which itself holds nothing
    // but `this`.
    auto handle = [serve](ComfyEndpoint endpoint) {
        return [serve, endpoint](const httplib::Request& request, httplib::Response& response) {
            serve(endpoint, request, response, {});
        };
    };
    // The form's parts in the order they were sent.
    auto handle_form = [serve](ComfyEndpoint endpoint) {
        return [serve, endpoint](const httplib::Request& request, httplib::Response& response,
                                 const httplib::ContentReader& reader) {
            std::vector<ComfyUiRequest::Part> parts;
            // With a content reader httplib leaves the body for the handler to read, and the
            // request is const. A body that is no form is gathered in the copy, so that it is
            // recorded; of a form only the parts are kept.
            httplib::Request copy = request;
            if (request.is_multipart_form_data()) {
                reader(
                    [&](const httplib::MultipartFormData& header) {
                        parts.push_back({header.name, header.filename, header.content_type, {}});
                        return true;
                    },
                    [&](const char* data, std::size_t length) {
                        // A part's content can arrive in several pieces. They all belong to the
                        // part opened by the latest header callback, so they are appended to the
                        // last one.
                        parts.back().content.append(data, length);
                        return true;
                    });
            } else {
                reader([&](const char* data, std::size_t length) {
                    copy.body.append(data, length);
                    return true;
                });
            }
            serve(endpoint, copy, response, std::move(parts));
        };
    };
    // Patterns must match the whole path, and [^/]+ takes exactly one segment. A path or method
    // with no route here is refused by httplib itself and does not show up in `requests`.
    server_->Get("/system_stats", handle(ComfyEndpoint::SystemStats));
    server_->Get("/object_info", handle(ComfyEndpoint::ObjectInfo));
    server_->Get(R"(/object_info/([^/]+))", handle(ComfyEndpoint::ObjectInfo));
    server_->Post("/upload/image", handle_form(ComfyEndpoint::UploadImage));
    server_->Post("/prompt", handle(ComfyEndpoint::Prompt));
    server_->Get(R"(/history/([^/]+))", handle(ComfyEndpoint::History));
    server_->Get("/view", handle(ComfyEndpoint::View));
    server_->Post("/v2/customnode/import_fail_info_bulk", handle(ComfyEndpoint::ImportFailInfo));
    server_->Get("/queue", handle(ComfyEndpoint::Queue));
    server_->Post("/queue", handle(ComfyEndpoint::QueueChange));
    server_->Post("/interrupt", handle(ComfyEndpoint::Interrupt));
}

ComfyUiDouble::Answer ComfyUiDouble::dispatch(ComfyEndpoint endpoint, const ComfyUiRequest& request,
                                              const std::string& capture) {
    {
        std::lock_guard lock(mutex_);
        requests_.push_back(request);
        if (auto found = failures_.find(endpoint); found != failures_.end()) {
            const InjectedFailure& failure = found->second;
            return Answer{failure.status, failure.body, failure.content_type, {}, failure.cut_body};
        }
    }
    // The server refuses a browser page of another origin; a missing Origin is fine.
    if (auto origin = request.header("Origin"); origin && *origin != "http://" + request.header("Host").value_or(""))
        return Answer{403, "", "text/plain", {}, false};

    switch (endpoint) {
        case ComfyEndpoint::SystemStats: return answer_system_stats();
        case ComfyEndpoint::ObjectInfo: return answer_object_info(capture);
        case ComfyEndpoint::UploadImage: return answer_upload(request);
        case ComfyEndpoint::Prompt: return answer_prompt(request);
        case ComfyEndpoint::History: return answer_history(capture);
        case ComfyEndpoint::View: return answer_view(request);
        case ComfyEndpoint::ImportFailInfo: return answer_import_fail_info();
        case ComfyEndpoint::Queue: return answer_queue();
        case ComfyEndpoint::QueueChange: return answer_queue_change(request);
        case ComfyEndpoint::Interrupt: return answer_interrupt(request);
    }
    return Answer{500, "", "text/plain", {}, false};
}

ComfyUiDouble::Answer ComfyUiDouble::answer_system_stats() const {
    // The figures are fixed; only the port is the double's own. 16ull << 30 is 17179869184 bytes,
    // or 16 GiB, and needs the wide type because it does not fit an int. The extra braces under
    // "devices" make it a list with one object in it.
    return Answer::json(Json{
        {"system",
         {{"os", "posix"},
          {"ram_total", 16ull << 30},
          {"ram_free", 8ull << 30},
          {"comfyui_version", "0.3.64"},
          {"required_frontend_version", "1.27.10"},
          {"installed_templates_version", "0.1.94"},
          {"required_templates_version", "0.1.94"},
          {"python_version", "3.11.2"},
          {"pytorch_version", "2.5.1+cpu"},
          {"embedded_python", false},
          {"argv", {"main.py", "--listen", "127.0.0.1", "--port", std::to_string(port_), "--cpu"}}}},
        {"devices",
         {{{"name", "cpu"},
           {"type", "cpu"},
           {"index", nullptr},
           {"vram_total", 16ull << 30},
           {"vram_free", 8ull << 30},
           {"torch_vram_total", 16ull << 30},
           {"torch_vram_free", 8ull << 30}}}},
    });
}

Json ComfyUiDouble::node_classes() const {
    Json files = Json::array();
    std::error_code error;
    // The folder is read on each call, so an upload appears in the next listing. Files in
    // subfolders are not listed, though a prompt may name them. The error code turns an unreadable
    // folder into an empty list instead of an exception.
    for (const auto& entry : fs::directory_iterator(input_folder(), error)) {
        if (entry.is_regular_file()) files.push_back(entry.path().filename().string());
    }
    Json classes = Json::object();
    for (const auto& node_class : builtin_classes()) {
        Json required = Json::object();
        Json order = Json::array();
        for (const auto& input : node_class.required) {
            order.push_back(input.name);
            // The three shapes are a list of choices with options, [[files], {...}], a type with
            // options, ["INT", {...}], and a bare type, ["IMAGE"].
            if (input.type == "FILE") required[input.name] = {files, {{"image_upload", true}}};
            else if (input.type == "INT") required[input.name] = {"INT", {{"default", 1}, {"min", 1}, {"max", 4096}}};
            else required[input.name] = {input.type};
        }
        classes[node_class.name] = {
            {"input", {{"required", required}}},
            {"input_order", {{"required", order}}},
            {"output", node_class.outputs},
            {"output_is_list", Json(std::vector<bool>(node_class.outputs.size(), false))},
            {"output_name", node_class.outputs},
            {"name", node_class.name},
            {"display_name", node_class.name},
            {"description", ""},
            {"python_module", "nodes"},
            {"category", node_class.category},
            {"output_node", node_class.output_node},
        };
    }
    // Taken only for the added classes, the one piece of shared state used here. Callers must not
    // hold the lock already.
    std::lock_guard lock(mutex_);
    for (const auto& name : extra_classes_) {
        classes[name] = {
            {"input", {{"required", Json::object()}}}, {"input_order", {{"required", Json::array()}}},
            {"output", Json::array()},                 {"output_is_list", Json::array()},
            {"output_name", Json::array()},            {"name", name},
            {"display_name", name},                    {"description", ""},
            {"python_module", "custom_nodes.extra"},   {"category", "extra"},
            {"output_node", false},
        };
    }
    return classes;
}

// An unknown class is answered with an empty object and status 200, not with a 404, so clients
// have to look for the key.
ComfyUiDouble::Answer ComfyUiDouble::answer_object_info(const std::string& only) const {
    Json classes = node_classes();
    if (only.empty()) return Answer::json(classes);
    if (!classes.contains(only)) return Answer::json(Json::object());
    return Answer::json(Json{{only, classes[only]}});
}

ComfyUiDouble::Answer ComfyUiDouble::answer_upload(const ComfyUiRequest& request) {
    if (!request.header("Content-Type").value_or("").starts_with("multipart/form-data"))
        return Answer{500, "500 Internal Server Error\n\nServer got itself in trouble", "text/plain", {}, false};
    const ComfyUiRequest::Part* image = request.part("image");
    if (!image) return Answer{400, "", "text/plain", {}, false};
    const ComfyUiRequest::Part* overwrite = request.part("overwrite");
    const bool replace = overwrite && (overwrite->content == "true" || overwrite->content == "1");
    std::string subfolder;
    if (const ComfyUiRequest::Part* part = request.part("subfolder")) subfolder = part->content;
    if (!subfolder.empty() && !is_plain_relative(subfolder)) return Answer{400, "", "text/plain", {}, false};

    // Only the last component of the sent name is kept: "photos/cat.png" is stored as "cat.png". A
    // name ending in a slash has none and is refused.
    std::string name = fs::path(image->filename).filename().string();
    if (name.empty()) return Answer{400, "", "text/plain", {}, false};
    const fs::path folder = subfolder.empty() ? input_folder() : input_folder() / subfolder;
    fs::create_directories(folder);
    if (!replace) {
        // Another file's bytes under the same name get a numbered name; the same bytes keep it.
        const fs::path original{name};
        // Suppose "cat.png" exists with other bytes: "cat (1).png" is tried, then "cat (2).png",
        // until a name is free or its file already holds these bytes. Each name is built from the
        // original one, so the numbers do not pile up. The answer carries the final name, which is
        // the one a prompt has to use.
        for (int number = 1; fs::exists(folder / name) && file_contents(folder / name) != image->content; ++number)
            name = fmt::format("{} ({}){}", original.stem().string(), number, original.extension().string());
    }
    // The stream is a temporary, closed at the end of this statement, so the file is complete on
    // disk before the answer names it.
    std::ofstream(folder / name, std::ios::binary | std::ios::trunc) << image->content;
    return Answer::json(Json{{"name", name}, {"subfolder", subfolder}, {"type", "input"}});
}

// Collects the faults of all built-in nodes instead of stopping at the first, and gives none when
// there are none. It counts on `answer_prompt` having checked that each node is an object with a
// known class name; `value` would throw on others.
std::optional<Json> ComfyUiDouble::validation_errors(const Json& prompt) const {
    Json node_errors = Json::object();
    for (const auto& [node_id, node] : prompt.items()) {
        const NodeClass* node_class = find_builtin(node.value("class_type", ""));
        if (!node_class) continue;  // a listed custom class: nothing to check
        Json errors = Json::array();
        const Json inputs = node.value("inputs", Json::object());
        for (const auto& input : node_class->required) {
            auto value = inputs.find(input.name);
            if (value == inputs.end()) {
                errors.push_back({{"type", "required_input_missing"},
                                  {"message", "Required input is missing"},
                                  {"details", input.name},
                                  {"extra_info", {{"input_name", input.name}}}});
                continue;
            }
            // A link is checked only for the node it names, whatever the input's type. If a linked
            // INT turns out unusable, the run itself ends with an execution error.
            if (is_link(*value)) {
                if (!prompt.contains((*value)[0].get<std::string>()))
                    errors.push_back({{"type", "bad_linked_input"},
                                      {"message", "Bad linked input, must be a length-2 list of [node_id, slot_index]"},
                                      {"details", input.name},
                                      {"extra_info", {{"input_name", input.name}}}});
                continue;
            }
            // An image can only come over a link, so a literal here is a fault whatever its value.
            // A STRING is not checked at all, and an INT must be a JSON integer: 2 passes, 2.0
            // does not.
            if (input.type == "IMAGE") {
                errors.push_back({{"type", "bad_linked_input"},
                                  {"message", "Bad linked input, must be a length-2 list of [node_id, slot_index]"},
                                  {"details", input.name},
                                  {"extra_info", {{"input_name", input.name}}}});
            } else if (input.type == "INT" && !value->is_number_integer()) {
                errors.push_back({{"type", "invalid_input_type"},
                                  {"message", "Failed to convert an input value to a INT value"},
                                  {"details", fmt::format("{}, {}, invalid literal for int() with base 10: {}",
                                                          input.name, value->dump(), value->dump())},
                                  {"extra_info", {{"input_name", input.name}, {"received_value", *value}}}});
            } else if (input.type == "FILE") {
                // A value that is no string is dumped so that the message can show it; the test
                // below refuses it in any case.
                const std::string file = value->is_string() ? value->get<std::string>() : value->dump();
                if (!value->is_string() || !is_plain_relative(file) || !fs::is_regular_file(input_folder() / file))
                    errors.push_back({{"type", "custom_validation_failed"},
                                      {"message", "Custom validation failed for node"},
                                      {"details", fmt::format("{} - Invalid image file: {}", input.name, file)},
                                      {"extra_info", {{"input_name", input.name}}}});
            }
        }
        if (!errors.empty())
            node_errors[node_id] = {{"errors", errors}, {"dependent_outputs", Json::array()}, {"class_type", node_class->name}};
    }
    if (node_errors.empty()) return std::nullopt;
    return Json{{"error",
                 {{"type", "prompt_outputs_failed_validation"},
                  {"message", "Prompt outputs failed validation"},
                  {"details", ""},
                  {"extra_info", Json::object()}}},
                {"node_errors", node_errors}};
}

// The checks go from the outside in: JSON, prompt object, node classes, an output node, then the
// inputs. The first stage to fail gives the answer, and nothing is numbered, accepted or queued
// before all have passed. An empty prompt object fails for want of an output node.
ComfyUiDouble::Answer ComfyUiDouble::answer_prompt(const ComfyUiRequest& request) {
    // With exceptions off, a body that does not parse comes back as a discarded value, which is
    // answered with a plain-text 500 and not with a JSON error.
    Json body = Json::parse(request.body, nullptr, false);
    if (body.is_discarded() || !body.is_object())
        return Answer{500, "500 Internal Server Error\n\nServer got itself in trouble", "text/plain", {}, false};
    if (!body.contains("prompt") || !body["prompt"].is_object())
        return Answer::json(error_body("no_prompt", "No prompt provided", ""), 400);
    const Json& prompt = body["prompt"];

    bool has_output = false;
    // A copy, so that the lock is not held while the checks read the disk.
    const auto extra = [&] {
        std::lock_guard lock(mutex_);
        return extra_classes_;
    }();
    for (const auto& [node_id, node] : prompt.items()) {
        if (!node.is_object() || !node.contains("class_type"))
            return Answer::json(error_body("invalid_prompt", "Cannot execute because a node is missing the class_type property.",
                                           fmt::format("Node ID '#{}'", node_id)),
                                400);
        // A class name that is not a string becomes empty and is refused below as unknown, so the
        // later steps can read it as a string.
        const std::string class_type = node["class_type"].is_string() ? node["class_type"].get<std::string>() : "";
        const NodeClass* node_class = find_builtin(class_type);
        if (!node_class && !extra.contains(class_type))
            return Answer::json(error_body("invalid_prompt",
                                           fmt::format("Cannot execute because node {} does not exist.", class_type),
                                           fmt::format("Node ID '#{}'", node_id)),
                                400);
        if (node_class && node_class->output_node) has_output = true;
    }
    if (!has_output) return Answer::json(error_body("prompt_no_outputs", "Prompt has no outputs", ""), 400);
    if (auto errors = validation_errors(prompt)) return Answer::json(*errors, 400);

    // The server keeps the poster's client id in the prompt's extra data.
    Json extra_data = body.contains("extra_data") && body["extra_data"].is_object() ? body["extra_data"] : Json::object();
    // An id at the top level replaces one inside "extra_data". `socket_client_id` later reads it
    // from there to find the socket that hears this prompt's events.
    if (body.contains("client_id")) extra_data["client_id"] = body["client_id"];
    // A posted id is used as it is, without a check for repeats. A second run under the same id
    // replaces the first one's history entry.
    std::string prompt_id = body.contains("prompt_id") && body["prompt_id"].is_string()
                                ? body["prompt_id"].get<std::string>()
                                : random_uuid();
    std::uint64_t number = 0;
    int queue_remaining = 0;
    {
        // The number is drawn and the prompt queued under one lock, so the queue's order agrees
        // with the numbers even when prompts are posted at the same time.
        std::lock_guard lock(mutex_);
        number = next_number_++;
        accepted_.push_back(prompt_id);
        if (!never_finish_)
            queue_.push_back({prompt_id, number, prompt, std::move(extra_data), std::chrono::steady_clock::now()});
        queue_remaining = static_cast<int>(queue_.size() + (running_ ? 1 : 0));
    }
    // Both the wake-up and the broadcast come after the lock is released. The executor may take
    // the prompt before the message leaves, so the count sent is the one at the time of posting.
    wake_.notify_all();
    door_->broadcast(socket_message("status", {{"status", {{"exec_info", {{"queue_remaining", queue_remaining}}}}},
                                               {"sid", nullptr}}));
    return Answer::json(Json{{"prompt_id", prompt_id}, {"number", number}, {"node_errors", Json::object()}});
}

// A prompt that is unknown, waiting or still running gets an empty object with status 200. A
// client therefore polls until the id appears as a key.
ComfyUiDouble::Answer ComfyUiDouble::answer_history(const std::string& prompt_id) const {
    std::lock_guard lock(mutex_);
    auto entry = history_.find(prompt_id);
    if (entry == history_.end()) return Answer::json(Json::object());
    return Answer::json(Json{{prompt_id, entry->second}});
}

ComfyUiDouble::Answer ComfyUiDouble::answer_view(const ComfyUiRequest& request) const {
    auto param = [&](const char* name) {
        auto found = request.params.find(name);
        return found == request.params.end() ? std::string() : found->second;
    };
    const std::string filename = param("filename");
    const std::string subfolder = param("subfolder");
    const std::string type = param("type").empty() ? "output" : param("type");
    if (type != "output" && type != "input" && type != "temp") return Answer{400, "", "text/plain", {}, false};
    if (!is_plain_relative(filename) || (!subfolder.empty() && !is_plain_relative(subfolder)))
        return Answer{400, "", "text/plain", {}, false};
    // The type serves as the folder's name, so the check against the three known types also limits
    // which folders under the root can be read.
    const fs::path file = root_ / type / subfolder / filename;
    if (!fs::is_regular_file(file)) return Answer{404, "", "text/plain", {}, false};
    return Answer{200, file_contents(file), "image/png", {{"Content-Disposition", fmt::format("filename=\"{}\"", filename)}},
                  false};
}

// The test supplies the body with `set_manager_answer`. Without one the endpoint answers 405, as a
// server that does not offer this route for POST.
ComfyUiDouble::Answer ComfyUiDouble::answer_import_fail_info() const {
    std::lock_guard lock(mutex_);
    if (!manager_answer_) return Answer{405, "405: Method Not Allowed", "text/plain", {{"Allow", "GET,HEAD"}}, false};
    return Answer::json(*manager_answer_);
}

namespace {

Json output_node_ids(const Json& prompt) {
    Json ids = Json::array();
    for (const auto& [node_id, node] : prompt.items()) {
        const NodeClass* node_class = find_builtin(node.value("class_type", ""));
        if (node_class && node_class->output_node) ids.push_back(node_id);
    }
    return ids;
}

}  // namespace

ComfyUiDouble::Answer ComfyUiDouble::answer_queue() const {
    auto item = [](const Pending& pending) {
        // Five fields told apart by position: number, id, prompt, extra data, output node ids. The
        // "prompt" of a history entry has the same layout, so a change here belongs there too.
        return Json{pending.number, pending.prompt_id, pending.prompt, pending.extra_data, output_node_ids(pending.prompt)};
    };
    std::lock_guard lock(mutex_);
    Json running = Json::array();
    if (running_) running.push_back(item(*running_));
    Json waiting = Json::array();
    for (const auto& pending : queue_) waiting.push_back(item(pending));
    return Answer::json(Json{{"queue_running", running}, {"queue_pending", waiting}});
}

// {"clear": true} empties the waiting queue, {"delete": [ids]} takes those
// ids out of it; the running prompt stays. The answer is an empty 200.
ComfyUiDouble::Answer ComfyUiDouble::answer_queue_change(const ComfyUiRequest& request) {
    Json body = Json::parse(request.body, nullptr, false);
    if (body.is_discarded() || !body.is_object())
        return Answer{500, "500 Internal Server Error\n\nServer got itself in trouble", "text/plain", {}, false};
    std::lock_guard lock(mutex_);
    // Prompts taken out here never reach the history or `finished_prompts`, but remain in
    // `accepted_prompts`. Ids that are not waiting, or are no strings, change nothing.
    if (body.value("clear", false)) queue_.clear();
    if (auto ids = body.find("delete"); ids != body.end() && ids->is_array()) {
        for (const Json& id : *ids) {
            std::erase_if(queue_, [&](const Pending& pending) { return id.is_string() && pending.prompt_id == id.get<std::string>(); });
        }
    }
    // For `wait_until_out_of_queue`. The executor needs no wake-up: if it was waiting for a
    // removed prompt's due time, it looks at the queue afresh when that time comes.
    changed_.notify_all();
    return Answer{200, "", "text/plain", {}, false};
}

// With a "prompt_id" only that prompt is interrupted, and only while it runs;
// without one (or without a body) whatever runs is.
ComfyUiDouble::Answer ComfyUiDouble::answer_interrupt(const ComfyUiRequest& request) {
    Json body = Json::parse(request.body, nullptr, false);
    {
        std::lock_guard lock(mutex_);
        const bool targeted = body.is_object() && body.contains("prompt_id") && body["prompt_id"].is_string() &&
                              !body["prompt_id"].get<std::string>().empty();
        // The flag is set only while something runs, so an early interrupt does not hit the next
        // prompt. It is read during the run's waiting time; once `run_prompt` is at work the run
        // goes to its end, and the loop then clears the flag.
        if (running_ && (!targeted || running_->prompt_id == body["prompt_id"].get<std::string>()))
            interrupt_requested_ = true;
    }
    wake_.notify_all();
    return Answer{200, "", "text/plain", {}, false};
}

// Lets the configured time pass before the nodes are evaluated. False means the run was
// interrupted; true means the time is up or the double is shutting down. With a run time of zero
// it returns without waiting.
bool ComfyUiDouble::run_for_its_time() {
    std::unique_lock lock(mutex_);
    // The run time is read again at each wake, so a test can end a long run early.
    const auto started = std::chrono::steady_clock::now();
    while (!interrupt_requested_ && !stopping_) {
        const auto end = started + run_time_;
        if (std::chrono::steady_clock::now() >= end) break;
        wake_.wait_until(lock, end);
    }
    return !interrupt_requested_;
}

// What the server records for a run it was told to stop: an error status
// whose last message says it was interrupted, and no outputs.
Json ComfyUiDouble::interrupted_entry(const Pending& pending) const {
    // An interrupt strikes before any node is evaluated, so "executed" is empty and the node is
    // reported under the fixed id "1", with its class when the prompt has such a node.
    Json messages = Json::array();
    messages.push_back({"execution_start", {{"prompt_id", pending.prompt_id}, {"timestamp", unix_seconds_now()}}});
    messages.push_back({"execution_interrupted",
                        {{"prompt_id", pending.prompt_id},
                         {"node_id", "1"},
                         {"node_type", pending.prompt.contains("1") ? pending.prompt["1"].value("class_type", "") : ""},
                         {"executed", Json::array()},
                         {"timestamp", unix_seconds_now()}}});
    return Json{{"prompt", {pending.number, pending.prompt_id, pending.prompt, pending.extra_data,
                            output_node_ids(pending.prompt)}},
                {"outputs", Json::object()},
                {"status", {{"status_str", "error"}, {"completed", false}, {"messages", messages}}},
                {"meta", Json::object()}};
}

// Holds the lock except while a prompt is run and announced. Each wait is followed by a fresh
// start of the loop, so spurious wake-ups, changed delays and removed prompts need no handling of
// their own.
void ComfyUiDouble::execution_loop() {
    std::unique_lock lock(mutex_);
    for (;;) {
        if (stopping_) return;
        if (queue_.empty()) {
            wake_.wait(lock);
            continue;
        }
        // Only the head of the queue is looked at, and its delay counts from posting. With a delay
        // of 500 ms, prompts posted at 0 and 100 ms are due at 500 and 600; if the first runs
        // until 800, the second starts right after it.
        const auto due = queue_.front().submitted + run_delay_;
        if (std::chrono::steady_clock::now() < due) {
            wake_.wait_until(lock, due);
            continue;
        }
        // The move out of the queue and into `running_` happens under one lock, so an observer
        // finds the prompt in one place or the other.
        running_ = std::move(queue_.front());
        queue_.erase(queue_.begin());
        interrupt_requested_ = false;
        // The run works on copies of the prompt and the transform, because `mutex_` is released
        // meanwhile to let requests be answered and tests change their settings.
        const Pending pending = *running_;
        auto transform = entry_transform_;
        changed_.notify_all();
        lock.unlock();
        if (auto client_id = socket_client_id(pending.extra_data))
            door_->send_to(*client_id, socket_message("execution_start", {{"prompt_id", pending.prompt_id},
                                                                          {"timestamp", unix_seconds_now()}}));
        Json entry = run_for_its_time() ? run_prompt(pending) : interrupted_entry(pending);
        if (transform) transform(entry);
        lock.lock();
        // History, finishing time and the cleared `running_` change together, so whoever sees the
        // prompt gone from the queue after its run also finds its entry.
        history_[pending.prompt_id] = entry;
        finished_.push_back(pending.prompt_id);
        times_to_finish_[pending.prompt_id] = std::chrono::steady_clock::now() - pending.submitted;
        running_.reset();
        interrupt_requested_ = false;
        // Counted after `running_` is cleared, so only waiting prompts are in it: 0 after the last
        // one.
        const int queue_remaining = static_cast<int>(queue_.size());
        changed_.notify_all();
        lock.unlock();
        announce_end(pending, entry, queue_remaining);
        lock.lock();
    }
}

// After the entry is in the history, as on the real server: the cached nodes,
// each output node's run and output, the run's own end message, the queue's
// size to everyone, and last "executing" with no node.
void ComfyUiDouble::announce_end(const Pending& pending, const Json& entry, int queue_remaining) {
    const auto client_id = socket_client_id(pending.extra_data);
    // Reads the entry after the test's transform, so changes to it reach the socket as well. The
    // transform must leave "outputs" and "status" with its "messages" in place, since a const
    // lookup needs its key to exist.
    const Json& messages = entry["status"]["messages"];
    if (client_id) {
        for (const Json& message : messages) {
            if (message[0] == "execution_cached") door_->send_to(*client_id, socket_message("execution_cached", message[1]));
        }
        // Nodes answered from the cache are in the outputs too and are announced like fresh ones.
        // A failed or interrupted run has no outputs, so only its end message follows.
        for (const auto& [node_id, output] : entry["outputs"].items()) {
            door_->send_to(*client_id, socket_message("executing", {{"node", node_id},
                                                                    {"display_node", node_id},
                                                                    {"prompt_id", pending.prompt_id}}));
            door_->send_to(*client_id, socket_message("executed", {{"node", node_id},
                                                                   {"display_node", node_id},
                                                                   {"output", output},
                                                                   {"prompt_id", pending.prompt_id}}));
        }
        // "execution_start" is left out because `execution_loop` sent it when the run began.
        for (const Json& message : messages) {
            const Json& kind = message[0];
            if (kind == "execution_success" || kind == "execution_error" || kind == "execution_interrupted")
                door_->send_to(*client_id, socket_message(kind.get<std::string>(), message[1]));
        }
    }
    door_->broadcast(socket_message("status", {{"status", {{"exec_info", {{"queue_remaining", queue_remaining}}}}},
                                               {"sid", nullptr}}));
    if (client_id)
        door_->send_to(*client_id, socket_message("executing", {{"node", nullptr}, {"prompt_id", pending.prompt_id}}));
}

// Works backwards from the output nodes: `evaluate` fetches a node's inputs by calling itself on
// the linked nodes, and `signature` decides whether an earlier run's result can be used. Node
// failures do not leave this method; they become an entry with an error status.
Json ComfyUiDouble::run_prompt(const Pending& pending) {
    const Json& prompt = pending.prompt;
    std::map<std::string, Batch> results;
    std::map<std::string, std::string> signatures;
    Json cached = Json::array();
    Json outputs = Json::object();
    Json messages = Json::array();
    Json executed = Json::array();
    messages.push_back({"execution_start", {{"prompt_id", pending.prompt_id}, {"timestamp", unix_seconds_now()}}});
    // Has to stay the second message: its empty node list is filled in through index 1 once the
    // run has succeeded and the cached nodes are known.
    messages.push_back({"execution_cached",
                        {{"nodes", Json::array()}, {"prompt_id", pending.prompt_id}, {"timestamp", unix_seconds_now()}}});

    // Builds the cache key by replacing each link with the linked node's own key, so a change far
    // up the graph changes every key below it. Node ids are not part of it: the same work under
    // other ids is still found.
    std::function<std::string(const std::string&)> signature = [&](const std::string& node_id) -> std::string {
        if (auto known = signatures.find(node_id); known != signatures.end()) return known->second;
        const Json& node = prompt.at(node_id);
        Json inputs = node.value("inputs", Json::object());
        for (auto& [name, value] : inputs.items()) {
            if (value.is_array() && value.size() == 2 && value[0].is_string() && prompt.contains(value[0].get<std::string>()))
                value = Json{signature(value[0].get<std::string>()), value[1]};
        }
        Json key{{"class_type", node.value("class_type", "")}, {"inputs", inputs}};
        // The file's bytes count as well as its name, so an upload that overwrites "cat.png" makes
        // the loading node and all that depends on it run again. `std::hash` will do, as the cache
        // does not outlive the process.
        if (key["class_type"] == "LoadImage" && inputs.contains("image") && inputs["image"].is_string())
            key["file"] = std::to_string(std::hash<std::string>{}(file_contents(input_folder() / inputs["image"].get<std::string>())));
        return signatures[node_id] = key.dump();
    };

    std::function<Batch(const std::string&)> evaluate = [&](const std::string& node_id) -> Batch {
        // Within one run a node that several others link to is worked out once.
        if (auto done = results.find(node_id); done != results.end()) return done->second;
        const std::string key = signature(node_id);
        // A hit returns before the node's inputs are looked at. When a load-and-save prompt is
        // posted again unchanged, only the saving node is listed as cached, no new file is
        // written, and the outputs name the earlier files.
        if (auto hit = cache_->entries.find(key); hit != cache_->entries.end()) {
            cached.push_back(node_id);
            if (hit->second.ui) outputs[node_id] = *hit->second.ui;
            return results[node_id] = hit->second.batch;
        }
        const Json& node = prompt.at(node_id);
        const std::string class_type = node.value("class_type", "");
        const Json inputs = node.value("inputs", Json::object());
        auto linked = [&](const char* name) { return evaluate(inputs.at(name)[0].get<std::string>()); };
        Batch batch;
        try {
            if (class_type == "LoadImage") {
                const fs::path file = input_folder() / inputs.at("image").get<std::string>();
                // By default libvips puts up with some damage in a file; this makes it an error,
                // which the handler below reports as this node's failure.
                VImage image = VImage::new_from_file(file.c_str(), VImage::option()->set("fail_on", VIPS_FAIL_ON_ERROR));
                // The server hands RGB on; alpha becomes a mask.
                if (image.bands() == 4 || image.bands() == 2) image = image.extract_band(0, VImage::option()->set("n", image.bands() - 1));
                // Grey pictures are widened to three equal bands, including those with alpha,
                // which the line above has cut from two bands to one.
                if (image.bands() == 1) image = VImage::bandjoin({image, image, image});
                // libvips decodes lazily. Copying to memory brings any decoding error out here,
                // inside the try block, and keeps the cached pixels independent of a file that may
                // be overwritten later.
                batch.push_back(image.cast(VIPS_FORMAT_UCHAR).copy_memory());
            } else if (class_type == "ImageInvert") {
                // On 8-bit bands each value v becomes 255 - v, so 10 turns into 245.
                for (const VImage& image : linked("image")) batch.push_back(image.invert().copy_memory());
            } else if (class_type == "RepeatImageBatch") {
                const Batch source = linked("image");
                // The batch is repeated as a whole: images a and b with an amount of 3 give a, b,
                // a, b, a, b. An amount of zero or less gives an empty batch.
                for (std::int64_t copy = 0; copy < inputs.at("amount").get<std::int64_t>(); ++copy)
                    batch.insert(batch.end(), source.begin(), source.end());
            } else if (class_type == "SaveImage" || class_type == "PreviewImage") {
                const bool preview = class_type == "PreviewImage";
                const std::string prefix = preview ? "ComfyUI_temp_" + pending.prompt_id.substr(0, 5)
                                                   : inputs.at("filename_prefix").get<std::string>();
                // A prefix may carry folders: "shots/cat" writes files named after "cat" in the
                // subfolder "shots", which the answer reports separately from the file name.
                const fs::path prefix_path{prefix};
                const std::string subfolder = prefix_path.parent_path().string();
                const std::string base = prefix_path.filename().string();
                const fs::path folder = (preview ? temp_folder() : output_folder()) / subfolder;
                fs::create_directories(folder);
                // The counter goes on from the highest number already written under the prefix.
                int counter = 1;
                // The base is escaped so that characters such as a dot or a bracket in a prefix
                // match only themselves.
                const std::regex numbered(fmt::format("{}_(\\d{{5}})_\\.png", std::regex_replace(base, std::regex(R"([.^$|()\[\]{}*+?\\])"), R"(\$&)")));
                for (const auto& entry : fs::directory_iterator(folder)) {
                    std::smatch match;
                    const std::string name = entry.path().filename().string();
                    // With cat_00001_.png and cat_00007_.png in the folder the next file is
                    // cat_00008_.png; gaps are not filled.
                    if (std::regex_match(name, match, numbered)) counter = std::max(counter, std::stoi(match[1]) + 1);
                }
                Json images = Json::array();
                for (const VImage& image : linked("images")) {
                    const std::string filename = fmt::format("{}_{:05}_.png", base, counter++);
                    image.pngsave((folder / filename).c_str());
                    images.push_back({{"filename", filename}, {"subfolder", subfolder}, {"type", preview ? "temp" : "output"}});
                }
                outputs[node_id] = {{"images", images}};
            }
        } catch (const vips::VError& error) {
            throw RunFailure{node_id, class_type, core::image::vips_error_text(error), "vips.Error"};
        } catch (const Json::exception& error) {
            throw RunFailure{node_id, class_type, error.what(), "KeyError"};
        }
        // Linked nodes have finished by now, so they stand before the nodes that use them. Cached
        // nodes and the failing one are not in the list, which an execution error reports.
        executed.push_back(node_id);
        results[node_id] = batch;
        std::optional<Json> ui;
        if (outputs.contains(node_id)) ui = outputs[node_id];
        // Reached only when the node succeeded. Storing the reported files with the batch lets a
        // later hit on an output node answer without writing anything.
        cache_->entries[key] = {batch, std::move(ui)};
        return batch;
    };

    Json status;
    Json output_nodes = Json::array();
    try {
        // Nodes that no output node leads to are never evaluated, so they can neither fail nor
        // appear in the messages.
        for (const auto& [node_id, node] : prompt.items()) {
            const NodeClass* node_class = find_builtin(node.value("class_type", ""));
            if (!node_class || !node_class->output_node) continue;
            output_nodes.push_back(node_id);
            evaluate(node_id);
        }
        messages[1][1]["nodes"] = cached;
        messages.push_back({"execution_success", {{"prompt_id", pending.prompt_id}, {"timestamp", unix_seconds_now()}}});
        status = {{"status_str", "success"}, {"completed", true}, {"messages", messages}};
    } catch (const RunFailure& failure) {
        // One failure empties the outputs of the whole run, even those of output nodes that had
        // already written their files.
        outputs = Json::object();
        messages.push_back({"execution_error",
                            {{"prompt_id", pending.prompt_id},
                             {"node_id", failure.node_id},
                             {"node_type", failure.node_type},
                             {"executed", executed},
                             {"exception_message", failure.message},
                             {"exception_type", failure.exception_type},
                             {"traceback", Json::array()},
                             {"current_inputs", Json::object()},
                             {"current_outputs", Json::object()},
                             {"timestamp", unix_seconds_now()}}});
        status = {{"status_str", "error"}, {"completed", false}, {"messages", messages}};
    }

    Json meta = Json::object();
    // One record per node that has outputs, so a failed run gets an empty "meta". No node here
    // stands in for another, hence all ids are the node's own and there is no parent.
    for (const auto& [node_id, output] : outputs.items())
        meta[node_id] = {{"node_id", node_id}, {"display_node", node_id}, {"parent_node", nullptr}, {"real_node_id", node_id}};
    return Json{{"prompt", {pending.number, pending.prompt_id, prompt, pending.extra_data, output_nodes}},
                {"outputs", outputs},
                {"status", status},
                {"meta", meta}};
}

}  // namespace vantro::testing
