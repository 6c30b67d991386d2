/*
 * Runs an HTTP server on its own thread that stores what each post to the text-recognition route
 * carried and answers with the currently set status and body. The handler, `reply` and `requests`
 * run on different threads and share that state under one mutex. The constructor binds the port
 * before it starts the thread, and returns once the server is running.
 */
#include "support/ocr_cloud_double.h"

#include <algorithm>
#include <cctype>
#include <thread>

#include <httplib.h>

namespace vantro::testing {

struct OcrCloudDouble::State {
    httplib::Server server;
    std::thread thread;
    int port = 0;
    mutable std::mutex mutex;
    int status = 200;
    std::string body = R"({"texts":[],"regions":[]})";
    std::vector<RecordedOcrRequest> requests;
};

OcrCloudDouble::OcrCloudDouble() : state_(std::make_unique<State>()) {
    state_->server.Post("/api/ocr/workspace", [this](const httplib::Request& request, httplib::Response& response) {
        RecordedOcrRequest recorded;
        recorded.path = request.path;
        recorded.authorization = request.get_header_value("Authorization");
        recorded.content_type = request.get_header_value("Content-Type");
        for (const auto& [name, value] : request.headers) {
            std::string lower = name;
            // The `unsigned char` parameter matters: `std::tolower` is undefined for negative
            // `char` values.
            std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
            recorded.header_names.push_back(lower);
        }
        // Each part adds its name, but the file fields are overwritten, so with several parts they
        // describe the last one visited.
        for (const auto& [name, file] : request.files) {
            recorded.part_names.push_back(name);
            recorded.file_name = file.filename;
            recorded.file_content_type = file.content_type;
            recorded.file_bytes = file.content;
        }
        // Storing the request and choosing its answer happen under one lock, so a `reply` from
        // another thread never mixes an old status with a new body.
        std::lock_guard lock(state_->mutex);
        state_->requests.push_back(std::move(recorded));
        response.status = state_->status;
        response.set_content(state_->body, "application/json");
    });
    state_->port = state_->server.bind_to_any_port("127.0.0.1");
    state_->thread = std::thread([this] { state_->server.listen_after_bind(); });
    while (!state_->server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

OcrCloudDouble::~OcrCloudDouble() {
    // `stop` makes the listening call return, which lets `join` finish; the thread uses `state_`,
    // so it must end before that is freed.
    state_->server.stop();
    state_->thread.join();
}

std::string OcrCloudDouble::base_url() const { return "http://127.0.0.1:" + std::to_string(state_->port) + "/api"; }

// Holds for every later request until the next call; it is not used up by one answer.
void OcrCloudDouble::reply(int status, std::string body) {
    std::lock_guard lock(state_->mutex);
    state_->status = status;
    state_->body = std::move(body);
}

std::vector<RecordedOcrRequest> OcrCloudDouble::requests() const {
    std::lock_guard lock(state_->mutex);
    return state_->requests;
}

}  // namespace vantro::testing
