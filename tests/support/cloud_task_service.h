// The cloud's task, points and result-file endpoints, with state, on a
// CloudDouble (which still records every request and takes `queue` and
// `always` switches per endpoint, e.g. a 401, a 429, a body cut off, a slow
// answer, `CloudAnswer::closed()`):
//
//   POST /tasks, POST /tasks/multipart   create a task (multipart parts kept)
//   POST /tasks/query                    {"taskIds":[...]} → the caller's tasks
//   GET  /tasks/{id}                     one task, 404 when unknown
//   GET  /tasks/lookup/by-client-task-id/{id}
//   POST /points/cloud-task/debit        ledger per bearer token
//   POST /points/cloud-task/refund
//   GET  /files/{name}                   result files the test serves
//
// Every task and points request needs "Authorization: Bearer {token}" of an
// account the test opened; any other is answered 401. A task follows its
// script: the create answers its first status, and each query or poll
// moves it one status on (the last one stays); the look-up reports it as it
// is. Scripts are taken in the order they were given, one per created task;
// a task with none left takes the default script.
//
// A hold keeps tasks running whatever their script says: the tasks of a
// product type created while it is held, or the next ones created. A held
// task answers "running" to every read and its script waits; once released
// it goes on from where it was, or ends with the status the release gives
// (such as "canceled" or "partial_success").
#pragma once

#include <cstddef>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/cloud_double.h"
#include "support/media_fixtures.h"

namespace vantro::testing {

// The result a task of a product type gets when its script names no output:
// one PNG picture, or one MP4 video with a sound track.
enum class ResultMedia { Png, Mp4 };

struct TaskScript {
    std::string provider = "fal";
    // One status per read: [0] answers the create, each query or poll moves
    // one on; repeat an entry to hold it for more reads.
    std::vector<std::string> statuses = {"running", "success"};
    std::optional<std::string> error_message;
    // The `output` record, e.g. {"artifacts":[{"type":"image","url":...}]}; none is null.
    std::optional<nlohmann::json> output;
    std::optional<std::string> result_text;
    // A PNG of this colour, as large as the input's `square_pad.square_size`
    // (a square made for a brush edit), made when the task is created and
    // served as its one image artifact; a task without that size gets none.
    std::optional<std::vector<double>> padded_square_pixel;
};

// A task as the service holds it.
struct ServiceTask {
    std::string id;  // "ct-1", "ct-2", …
    std::string provider_task_id;
    std::string client_task_id;
    std::string product_type;
    std::string token;
    nlohmann::json input;  // as sent
    bool multipart = false;
    std::vector<RecordedPart> parts;  // of a multipart create
    TaskScript script;
    std::size_t reads = 0;  // queries and polls so far, those while held not counted
    bool held = false;

    // "running" while held, else the script's status for the reads so far.
    const std::string& status() const;
    // The wire record, every key present (null for none).
    nlohmann::json record() const;
};

// Serving a result file: 404 for the first attempts, gzip-encoded, or
// redirected (to a second double, or to a non-http address).
struct ServedFile {
    std::string bytes;
    std::string content_type = "application/octet-stream";
    int not_found_first = 0;
    bool gzip = false;  // sent with "Content-Encoding: gzip", compressed
    std::optional<std::string> redirect_to;  // a 302 to this address

    static ServedFile of(std::string bytes, std::string content_type) {
        ServedFile file;
        file.bytes = std::move(bytes);
        file.content_type = std::move(content_type);
        return file;
    }
};

class CloudTaskService {
public:
    // Registers its routes on `cloud`, which must outlive it.
    explicit CloudTaskService(CloudDouble& cloud);

    // ---- accounts and points ----
    void open_account(const std::string& token, int balance = 1000);
    int balance(const std::string& token) const;
    // What a debit of the product type costs; 10 unless set.
    void set_cost(const std::string& product_type, int cost);
    // The message of a 409 for a balance too low; none sends {"statusCode":409}
    // without one.
    void set_conflict_message(std::optional<std::string> message);
    // Debits that charged (not those answered alreadyDebited), and refunds
    // asked for, per client task id and ledger cycle ("" for none).
    int debit_count(const std::string& client_task_id, const std::string& ledger_cycle = "") const;
    int refund_count(const std::string& client_task_id, const std::string& ledger_cycle = "") const;
    int total_debits() const;
    int total_refunds() const;

    // ---- tasks ----
    void script_next(TaskScript script);
    void set_default_script(TaskScript script);
    // The script of every task of this product type created from now on,
    // taken before the default (a script given by `script_next` comes first).
    void set_product_script(const std::string& product_type, TaskScript script);
    // Replaces the script of a task already created, keeping its place.
    void set_script(const std::string& cloud_task_id, TaskScript script);
    // A task of a type given here whose script names no output gets one
    // artifact of that media, made once per media and served under the
    // task's own name.
    void set_result_media(const std::string& product_type, ResultMedia media);

    // ---- holds ----
    // Every task of the type created from now on stays running until released.
    void hold_product_type(const std::string& product_type);
    // The next `count` tasks created, of any type, stay running until released.
    void hold_next(std::size_t count = 1);
    // Ends the holds of that product type (all holds with none) and lets
    // their held tasks go on: by their scripts, or with a status their next
    // read reports (and the error message, when given). Answers how many
    // tasks it let go.
    std::size_t release(const std::optional<std::string>& product_type = std::nullopt,
                        const std::optional<std::string>& status = std::nullopt,
                        const std::optional<std::string>& error_message = std::nullopt);
    // The task's next read reports `status` and every later one keeps it
    // (a held task is let go). False for an unknown task.
    bool settle(const std::string& cloud_task_id, const std::string& status,
                const std::optional<std::string>& error_message = std::nullopt);

    std::vector<ServiceTask> tasks() const;
    std::optional<ServiceTask> task(const std::string& cloud_task_id) const;
    std::optional<ServiceTask> task_by_client_id(const std::string& client_task_id) const;

    // ---- result files ----
    void serve_file(const std::string& name, ServedFile file);
    // The absolute address of a served file: "{base}/files/{name}".
    std::string file_url(const std::string& name) const;
    int file_requests(const std::string& name) const;

private:
    struct Charge {
        int cost = 0;
        int charged = 0;
        int refunds = 0;
        bool refunded = false;
    };
    CloudAnswer create(const RecordedRequest& request, bool multipart);
    // The bytes of a result of that media, made at its first use.
    const std::string& result_bytes(ResultMedia media);
    // Ends the task's hold, its next read reporting `status` when given; call under the mutex.
    static void let_go(ServiceTask& task, const std::optional<std::string>& status,
                       const std::optional<std::string>& error_message);
    CloudAnswer query(const RecordedRequest& request);
    CloudAnswer poll(const RecordedRequest& request);
    CloudAnswer lookup(const RecordedRequest& request);
    CloudAnswer debit(const RecordedRequest& request);
    CloudAnswer refund(const RecordedRequest& request);
    CloudAnswer file(const RecordedRequest& request);
    // The account's token, or none for a request without a known one; call under the mutex.
    std::optional<std::string> account_of(const RecordedRequest& request) const;

    CloudDouble& cloud_;
    mutable std::mutex mutex_;
    std::map<std::string, int> balances_;
    std::map<std::string, int> costs_;
    std::optional<std::string> conflict_message_ = "积分余额不足，请充值后再试";
    std::map<std::pair<std::string, std::string>, Charge> charges_;
    std::vector<TaskScript> scripts_;
    TaskScript default_script_;
    std::map<std::string, TaskScript> product_scripts_;
    std::vector<ServiceTask> tasks_;
    std::map<std::string, ServedFile> files_;
    std::map<std::string, int> file_attempts_;
    std::map<std::string, ResultMedia> result_media_;
    std::set<std::string> held_types_;
    std::size_t held_next_ = 0;
    // Made outside `mutex_`, which ffmpeg's run would hold up for a while.
    std::mutex media_mutex_;
    std::map<ResultMedia, std::string> media_bytes_;
};

// Encoded media for served files, made with libvips and Debian's ffmpeg.
std::string png_bytes(int width, int height, const std::vector<double>& pixel);
std::string jpeg_bytes(int width, int height, const std::vector<double>& pixel);
std::string webp_bytes(int width, int height, const std::vector<double>& pixel);
std::string mp4_bytes(const VideoSpec& video);  // VideoSpec::audio chooses a sine track
std::string gzip_bytes(std::string_view bytes);

}  // namespace vantro::testing
