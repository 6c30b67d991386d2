/*
 * Plays the cloud's tasks, points ledger and result files in memory. A request for a task or for
 * points first has its bearer matched against the opened accounts, so open_account must come
 * before a token is used. create() turns a request into a ServiceTask with a script of statuses;
 * query and poll step through that script by counting reads, and record() renders the current
 * state. Debits and refunds work on balances per token and on charges keyed by client task id and
 * ledger cycle. One mutex guards this state, and a second one guards the cached result media,
 * which are made outside the first.
 */
#include "support/cloud_task_service.h"

#include <zlib.h>

#include <algorithm>
#include <set>
#include <stdexcept>

#include "platform/files.h"
#include "support/image_fixtures.h"
#include "support/temp_folder.h"

namespace vantro::testing {
namespace {

using nlohmann::json;

constexpr std::string_view kTaskBearer = "Bearer ";

// The error shape shared by the endpoints: the status stands both in the HTTP answer and in the
// body.
CloudAnswer task_message_answer(int status, std::string_view message) {
    return CloudAnswer::json(json{{"statusCode", status}, {"message", message}}.dump(), status);
}

CloudAnswer task_unauthorized() { return task_message_answer(401, "Unauthorized"); }

// Parses without exceptions, so broken text gives none. Arrays and plain values give none too,
// which lets callers look up members without checking the type again.
std::optional<json> parse_object(const std::string& text) {
    json value = json::parse(text, nullptr, false);
    if (value.is_discarded() || !value.is_object()) return std::nullopt;
    return value;
}

// A missing member and one that is not a string both give "", so callers need a single check for
// emptiness.
std::string text_member(const json& object, const char* key) {
    auto found = object.find(key);
    return found != object.end() && found->is_string() ? found->get<std::string>() : std::string();
}

// "" for a charge without a ledger cycle.
std::string ledger_cycle_of(const json& body) { return text_member(body, "ledgerCycleId"); }

}  // namespace

// A held task reports "running" whatever its script says. Otherwise `reads` is the index into the
// statuses, stopping at the last: with {"running", "succeeded"}, 0 reads give "running", and 1 or
// 7 reads give "succeeded". The list must have an entry, since size() - 1 would wrap on an empty
// one; create() puts "running" into an empty list.
const std::string& ServiceTask::status() const {
    // The result is a reference, so the text for held tasks must outlive the call.
    static const std::string running = "running";
    if (held) return running;
    return script.statuses[std::min(reads, script.statuses.size() - 1)];
}

// Members without a value are written as null rather than left out, so a client finds the same
// keys in each record.
nlohmann::json ServiceTask::record() const {
    auto or_null = [](const std::optional<std::string>& text) { return text ? json(*text) : json(nullptr); };
    return json{{"id", id},
                {"inferenceModelKey", nullptr},
                {"provider", script.provider},
                {"providerTaskId", provider_task_id},
                {"status", status()},
                {"resultText", or_null(script.result_text)},
                {"output", script.output ? *script.output : json(nullptr)},
                {"errorMessage", or_null(script.error_message)},
                {"pollAfterMs", 1500},
                {"clientTaskId", client_task_id}};
}

// The handlers keep `this`, so the service must live as long as the cloud can still call them. The
// lookup path also lies below "/tasks/", so the two prefixes overlap and must keep reaching
// different handlers.
CloudTaskService::CloudTaskService(CloudDouble& cloud) : cloud_(cloud) {
    cloud_.route("POST", "/tasks", [this](const RecordedRequest& request) { return create(request, false); });
    cloud_.route("POST", "/tasks/multipart", [this](const RecordedRequest& request) { return create(request, true); });
    cloud_.route("POST", "/tasks/query", [this](const RecordedRequest& request) { return query(request); });
    cloud_.route_below("GET", "/tasks/", [this](const RecordedRequest& request) { return poll(request); });
    cloud_.route_below("GET", "/tasks/lookup/by-client-task-id/",
                       [this](const RecordedRequest& request) { return lookup(request); });
    cloud_.route("POST", "/points/cloud-task/debit", [this](const RecordedRequest& request) { return debit(request); });
    cloud_.route("POST", "/points/cloud-task/refund", [this](const RecordedRequest& request) { return refund(request); });
    cloud_.route_below("GET", "/files/", [this](const RecordedRequest& request) { return file(request); });
}

// Also signs the token in: account_of accepts exactly the tokens that have a balance, even one of
// 0. Opening an account again overwrites its balance.
void CloudTaskService::open_account(const std::string& token, int balance) {
    std::lock_guard lock(mutex_);
    balances_[token] = balance;
}

// An unknown token reads as 0, the same as an account with nothing left.
int CloudTaskService::balance(const std::string& token) const {
    std::lock_guard lock(mutex_);
    auto found = balances_.find(token);
    return found != balances_.end() ? found->second : 0;
}

// Applies to debits made from now on; a type without a price costs what debit() falls back to.
void CloudTaskService::set_cost(const std::string& product_type, int cost) {
    std::lock_guard lock(mutex_);
    costs_[product_type] = cost;
}

// With none, the 409 for a low balance carries no "message" member at all.
void CloudTaskService::set_conflict_message(std::optional<std::string> message) {
    std::lock_guard lock(mutex_);
    conflict_message_ = std::move(message);
}

// How often the pair was really charged, which is 0 or 1 because debit() answers a repeat without
// charging. Pass "" as the cycle for a charge made without one.
int CloudTaskService::debit_count(const std::string& client_task_id, const std::string& ledger_cycle) const {
    std::lock_guard lock(mutex_);
    auto found = charges_.find({client_task_id, ledger_cycle});
    return found != charges_.end() ? found->second.charged : 0;
}

// Counts refund requests, including those that gave nothing back, so a test can notice a client
// that asks twice.
int CloudTaskService::refund_count(const std::string& client_task_id, const std::string& ledger_cycle) const {
    std::lock_guard lock(mutex_);
    auto found = charges_.find({client_task_id, ledger_cycle});
    return found != charges_.end() ? found->second.refunds : 0;
}

int CloudTaskService::total_debits() const {
    std::lock_guard lock(mutex_);
    int total = 0;
    for (const auto& [key, charge] : charges_) total += charge.charged;
    return total;
}

int CloudTaskService::total_refunds() const {
    std::lock_guard lock(mutex_);
    int total = 0;
    for (const auto& [key, charge] : charges_) total += charge.refunds;
    return total;
}

// Queues a script for one task to come. Queued scripts are used up in order, one per created task,
// and go before the product's script and the default.
void CloudTaskService::script_next(TaskScript script) {
    std::lock_guard lock(mutex_);
    scripts_.push_back(std::move(script));
}

void CloudTaskService::set_default_script(TaskScript script) {
    std::lock_guard lock(mutex_);
    default_script_ = std::move(script);
}

// create() copies the script into the task, so a change here leaves existing tasks as they are;
// set_script is the way to alter one of those.
void CloudTaskService::set_product_script(const std::string& product_type, TaskScript script) {
    std::lock_guard lock(mutex_);
    product_scripts_[product_type] = std::move(script);
}

// Swaps the script but keeps the read count, so the new list does not begin at its start: a task
// read twice that gets {"a", "b", "c"} shows "c" at once. Ids are unique, so the script is moved
// from at most once.
void CloudTaskService::set_script(const std::string& cloud_task_id, TaskScript script) {
    std::lock_guard lock(mutex_);
    for (auto& task : tasks_) {
        if (task.id == cloud_task_id) task.script = std::move(script);
    }
}

void CloudTaskService::set_result_media(const std::string& product_type, ResultMedia media) {
    std::lock_guard lock(mutex_);
    result_media_[product_type] = media;
}

const std::string& CloudTaskService::result_bytes(ResultMedia media) {
    // Held while the media is made, so two requests at once do not both run the encoder; the
    // second waits and finds the bytes. It is separate from mutex_, so other endpoints go on
    // answering.
    std::lock_guard lock(media_mutex_);
    auto found = media_bytes_.find(media);
    if (found != media_bytes_.end()) return found->second;
    std::string bytes = media == ResultMedia::Mp4 ? mp4_bytes(VideoSpec{.width = 320, .height = 240, .seconds = 2.0, .audio = true})
                                                  : png_bytes(64, 64, {40.0, 120.0, 200.0});
    // The entry is not replaced or removed later, so create() can use the returned reference after
    // this lock is gone.
    return media_bytes_.emplace(media, std::move(bytes)).first->second;
}

// Affects tasks created from now on; those already taken keep running.
void CloudTaskService::hold_product_type(const std::string& product_type) {
    std::lock_guard lock(mutex_);
    held_types_.insert(product_type);
}

// Counts add up: calling this with 2 and then 1 holds the next three tasks.
void CloudTaskService::hold_next(std::size_t count) {
    std::lock_guard lock(mutex_);
    held_next_ += count;
}

// Ends a hold; call it under the mutex. A given status becomes the whole script, so any read count
// lands on it and the task stays there. Without one the script goes on from where it stood,
// because reads are not counted while a task is held.
void CloudTaskService::let_go(ServiceTask& task, const std::optional<std::string>& status,
                              const std::optional<std::string>& error_message) {
    task.held = false;
    if (status) task.script.statuses = {*status};
    if (error_message) task.script.error_message = *error_message;
}

std::size_t CloudTaskService::release(const std::optional<std::string>& product_type,
                                      const std::optional<std::string>& status,
                                      const std::optional<std::string>& error_message) {
    std::lock_guard lock(mutex_);
    // Naming a type lifts the hold on that type and leaves a pending hold_next count in place.
    // Without a type, both kinds of hold are dropped, so later tasks run as well.
    if (product_type) {
        held_types_.erase(*product_type);
    } else {
        held_types_.clear();
        held_next_ = 0;
    }
    std::size_t released = 0;
    for (auto& task : tasks_) {
        // What held the task does not matter: one caught by hold_next is released too if its type
        // fits.
        if (!task.held || (product_type && task.product_type != *product_type)) continue;
        let_go(task, status, error_message);
        ++released;
    }
    return released;
}

// Forces a status on one task, held or not; false means that no task has this id.
bool CloudTaskService::settle(const std::string& cloud_task_id, const std::string& status,
                              const std::optional<std::string>& error_message) {
    std::lock_guard lock(mutex_);
    for (auto& task : tasks_) {
        if (task.id != cloud_task_id) continue;
        let_go(task, status, error_message);
        return true;
    }
    return false;
}

std::vector<ServiceTask> CloudTaskService::tasks() const {
    std::lock_guard lock(mutex_);
    return tasks_;
}

std::optional<ServiceTask> CloudTaskService::task(const std::string& cloud_task_id) const {
    std::lock_guard lock(mutex_);
    for (const auto& task : tasks_) {
        if (task.id == cloud_task_id) return task;
    }
    return std::nullopt;
}

// Searches from the newest, since create() accepts a client task id that was used before and the
// latest task is the one meant.
std::optional<ServiceTask> CloudTaskService::task_by_client_id(const std::string& client_task_id) const {
    std::lock_guard lock(mutex_);
    for (auto it = tasks_.rbegin(); it != tasks_.rend(); ++it) {
        if (it->client_task_id == client_task_id) return *it;
    }
    return std::nullopt;
}

void CloudTaskService::serve_file(const std::string& name, ServedFile file) {
    std::lock_guard lock(mutex_);
    files_[name] = std::move(file);
    // Serving a name again starts its attempts over, so not_found_first applies anew.
    file_attempts_[name] = 0;
}

std::string CloudTaskService::file_url(const std::string& name) const { return cloud_.base_url() + "/files/" + name; }

int CloudTaskService::file_requests(const std::string& name) const {
    // Taken from the cloud's record of requests, not from file_attempts_, so serving the name
    // again does not reset it.
    return static_cast<int>(cloud_.requests_to("GET", "/files/" + name).size());
}

// The caller must hold the mutex. None covers a missing header, a scheme other than "Bearer " in
// exactly this spelling, and a token without an account.
std::optional<std::string> CloudTaskService::account_of(const RecordedRequest& request) const {
    auto authorization = request.header("Authorization");
    if (!authorization || !authorization->starts_with(kTaskBearer)) return std::nullopt;
    std::string token = authorization->substr(kTaskBearer.size());
    if (!balances_.contains(token)) return std::nullopt;
    return token;
}

CloudAnswer CloudTaskService::create(const RecordedRequest& request, bool multipart) {
    std::optional<json> body;
    if (multipart) {
        json fields = json::object();
        for (const auto& part : request.parts) {
            // Parts without a file name are the form's plain fields; the uploads stay in
            // request.parts. If a name comes twice, the last value wins.
            if (part.file_name.empty()) fields[part.name] = part.bytes;
        }
        // In a form the input travels as JSON text and is unpacked here, so both kinds of request
        // store it alike. Text that does not parse is dropped, and the check for "input" below
        // then answers 400.
        if (fields.contains("input")) {
            json input = json::parse(fields["input"].get<std::string>(), nullptr, false);
            if (!input.is_discarded()) fields["input"] = input;
            else fields.erase("input");
        }
        body = fields;
    } else {
        body = parse_object(request.body);
    }
    const std::string product_type = body ? text_member(*body, "productType") : "";
    // The result of a type that has one is made before the lock is taken: a
    // video takes ffmpeg a moment, which must not hold up other requests.
    std::optional<ResultMedia> media;
    {
        std::lock_guard lock(mutex_);
        auto typed = result_media_.find(product_type);
        if (typed != result_media_.end()) media = typed->second;
    }
    const std::string* media_bytes = media ? &result_bytes(*media) : nullptr;

    std::lock_guard lock(mutex_);
    // The bearer is checked before the body, so a request wrong in both gets 401 and not 400.
    auto token = account_of(request);
    if (!token) return task_unauthorized();
    if (!body || !body->contains("input") || text_member(*body, "clientTaskId").empty() || product_type.empty())
        return task_message_answer(400, "clientTaskId, productType and input are required");

    ServiceTask task;
    // Numbers follow the count of tasks, the first being "ct-1" and "pt-1". They stay unique
    // because tasks are not removed and the lock is held until this one is stored.
    const std::size_t number = tasks_.size() + 1;
    task.id = "ct-" + std::to_string(number);
    task.provider_task_id = "pt-" + std::to_string(number);
    task.client_task_id = text_member(*body, "clientTaskId");
    task.product_type = text_member(*body, "productType");
    task.token = *token;
    task.input = (*body)["input"];
    task.multipart = multipart;
    task.parts = request.parts;
    // The most specific script wins: a queued one, then the product's, then the default.
    if (!scripts_.empty()) {
        task.script = std::move(scripts_.front());
        scripts_.erase(scripts_.begin());
    } else if (auto typed = product_scripts_.find(task.product_type); typed != product_scripts_.end()) {
        task.script = typed->second;
    } else {
        task.script = default_script_;
    }
    // status() needs at least one entry, so a script without statuses runs without end.
    if (task.script.statuses.empty()) task.script.statuses = {"running"};
    // Makes a picture as large as the request asked for: for the first task, {"square_pad":
    // {"square_size": 512}} gives a 512 by 512 "ct-1-square.png" of one colour. It replaces any
    // output the script had. Without a positive whole size the output is left alone.
    if (task.script.padded_square_pixel) {
        const json& side = task.input.is_object() ? task.input.value("square_pad", json::object()).value("square_size", json()) : json();
        if (side.is_number_integer() && side.get<int>() > 0) {
            const std::string name = task.id + "-square.png";
            files_[name] = ServedFile::of(png_bytes(side.get<int>(), side.get<int>(), *task.script.padded_square_pixel), "image/png");
            file_attempts_[name] = 0;
            task.script.output = json{{"artifacts", json::array({{{"type", "image"}, {"url", file_url(name)}}})}};
        }
    }
    // The type's media fill in when neither the script nor the square picture gave an output, so a
    // scripted result keeps precedence.
    if (!task.script.output && media_bytes != nullptr) {
        const bool video = *media == ResultMedia::Mp4;
        const std::string name = task.id + (video ? "-result.mp4" : "-result.png");
        const char* content_type = video ? "video/mp4" : "image/png";
        const char* kind = video ? "video" : "image";
        files_[name] = ServedFile::of(*media_bytes, content_type);
        file_attempts_[name] = 0;
        task.script.output = json{
            {"artifacts", json::array({{{"type", kind}, {"kind", kind}, {"contentType", content_type}, {"url", file_url(name)}}})}};
    }
    // The count goes first, so a task whose type is held anyway still uses up one of it.
    if (held_next_ > 0) {
        --held_next_;
        task.held = true;
    } else if (held_types_.contains(task.product_type)) {
        task.held = true;
    }
    tasks_.push_back(task);
    // No read has been counted yet, so the client sees the first status of the script, or
    // "running" for a held task.
    return CloudAnswer::json(task.record().dump(), 201);
}

CloudAnswer CloudTaskService::query(const RecordedRequest& request) {
    std::lock_guard lock(mutex_);
    auto token = account_of(request);
    if (!token) return task_unauthorized();
    auto body = parse_object(request.body);
    // Indexing adds a null member when "taskIds" is missing, and null is no array, so that case
    // gets the same 400.
    if (!body || !(*body)["taskIds"].is_array()) return task_message_answer(400, "taskIds must be an array");

    std::set<std::string> moved;
    json answer = json::array();
    for (const auto& id : (*body)["taskIds"]) {
        if (!id.is_string()) return task_message_answer(400, "taskIds must be texts");
        for (auto& task : tasks_) {
            // Ids that are unknown or belong to another token are passed over without an error, so
            // the answer can be shorter than the question.
            if (task.id != id.get<std::string>() || task.token != *token) continue;
            // A task moves one step per request even if its id is listed twice: ["ct-1", "ct-1"]
            // adds one read and returns two equal records.
            if (moved.insert(task.id).second && !task.held) ++task.reads;
            answer.push_back(task.record());
        }
    }
    return CloudAnswer::json(answer.dump());
}

CloudAnswer CloudTaskService::poll(const RecordedRequest& request) {
    std::lock_guard lock(mutex_);
    auto token = account_of(request);
    if (!token) return task_unauthorized();
    const std::string id = request.path.substr(std::string_view("/tasks/").size());
    for (auto& task : tasks_) {
        if (task.id != id || task.token != *token) continue;
        // The read is counted before the record is made. With {"running", "succeeded"}, creation
        // answers "running" and the first poll already answers "succeeded".
        if (!task.held) ++task.reads;
        return CloudAnswer::json(task.record().dump());
    }
    // Another token's task gets the same answer as an unknown id.
    return task_message_answer(404, "task not found");
}

// Finds the token's newest task with this client id. It counts no read, so looking a task up does
// not move its script on.
CloudAnswer CloudTaskService::lookup(const RecordedRequest& request) {
    std::lock_guard lock(mutex_);
    auto token = account_of(request);
    if (!token) return task_unauthorized();
    const std::string id = request.path.substr(std::string_view("/tasks/lookup/by-client-task-id/").size());
    for (auto it = tasks_.rbegin(); it != tasks_.rend(); ++it) {
        if (it->client_task_id == id && it->token == *token) return CloudAnswer::json(it->record().dump());
    }
    return task_message_answer(404, "task not found");
}

CloudAnswer CloudTaskService::debit(const RecordedRequest& request) {
    std::lock_guard lock(mutex_);
    auto token = account_of(request);
    if (!token) return task_unauthorized();
    auto body = parse_object(request.body);
    const std::string client_task_id = body ? text_member(*body, "clientTaskId") : "";
    const std::string product_type = body ? text_member(*body, "productType") : "";
    // Without a readable body both texts are empty, so the test ends before `body` is
    // dereferenced. "modelKey" has to be present, but its value is not used.
    if (client_task_id.empty() || product_type.empty() || !body->contains("modelKey"))
        return task_message_answer(400, "clientTaskId, productType and modelKey are required");

    int& balance = balances_[*token];
    Charge& charge = charges_[{client_task_id, ledger_cycle_of(*body)}];
    // A repeated debit costs nothing more and returns the first cost with the current balance.
    // From a balance of 25 at a cost of 10, the first call leaves 15; the second answers cost 10,
    // balanceAfter 15 and alreadyDebited true.
    if (charge.charged > 0) {
        return CloudAnswer::json(
            json{{"cost", charge.cost}, {"balanceAfter", balance}, {"skipped", false}, {"alreadyDebited", true}}.dump());
    }
    auto priced = costs_.find(product_type);
    const int cost = priced != costs_.end() ? priced->second : 10;
    // A cost equal to the balance passes and leaves 0. A refused debit changes neither the balance
    // nor `charged`, so the same pair can be tried again once the account has more points.
    if (cost > balance) {
        json conflict{{"statusCode", 409}, {"error", "Conflict"}};
        if (conflict_message_) conflict["message"] = *conflict_message_;
        return CloudAnswer::json(conflict.dump(), 409);
    }
    balance -= cost;
    charge.cost = cost;
    charge.charged += 1;
    return CloudAnswer::json(
        json{{"cost", cost}, {"balanceAfter", balance}, {"skipped", false}, {"alreadyDebited", false}}.dump());
}

CloudAnswer CloudTaskService::refund(const RecordedRequest& request) {
    std::lock_guard lock(mutex_);
    auto token = account_of(request);
    if (!token) return task_unauthorized();
    auto body = parse_object(request.body);
    const std::string client_task_id = body ? text_member(*body, "clientTaskId") : "";
    if (client_task_id.empty()) return task_message_answer(400, "clientTaskId is required");

    int& balance = balances_[*token];
    Charge& charge = charges_[{client_task_id, ledger_cycle_of(*body)}];
    // Counted before it is known whether anything is due, which is what refund_count reports.
    charge.refunds += 1;
    // Points go back once, and just for a pair that was charged. `charged` stays set afterwards,
    // so a new debit of the same pair is answered as already debited; charging again takes another
    // ledger cycle.
    const bool refunds_now = charge.charged > 0 && !charge.refunded;
    if (refunds_now) {
        balance += charge.cost;
        charge.refunded = true;
    }
    return CloudAnswer::json(json{{"refunded", refunds_now}, {"balanceAfter", balance}}.dump());
}

// Serves result files by name without asking for a bearer, so the URL in a task's output works
// alone.
CloudAnswer CloudTaskService::file(const RecordedRequest& request) {
    const std::string name = request.path.substr(std::string_view("/files/").size());
    std::lock_guard lock(mutex_);
    auto found = files_.find(name);
    if (found == files_.end()) return CloudAnswer::status_only(404, "no such file");
    const ServedFile& served = found->second;
    // The attempt is counted first: with not_found_first at 2, requests one and two get 404 and
    // the third gets the file or its redirect.
    if (++file_attempts_[name] <= served.not_found_first) return CloudAnswer::status_only(404, "not yet");
    if (served.redirect_to) return CloudAnswer::redirect(302, *served.redirect_to);
    CloudAnswer answer;
    answer.content_type = served.content_type;
    // The file is stored uncompressed and packed for each answer; the header below must go with
    // it, or the client would take the gzip bytes for the content.
    answer.body = served.gzip ? gzip_bytes(served.bytes) : served.bytes;
    if (served.gzip) answer.headers.emplace_back("Content-Encoding", "gzip");
    return answer;
}

namespace {

// The suffix selects libvips's encoder. The library allocates the buffer, so the bytes are copied
// into the string before g_free gives it back.
std::string encoded_image(int width, int height, const std::vector<double>& pixel, const char* suffix) {
    void* buffer = nullptr;
    std::size_t size = 0;
    solid_image(width, height, pixel).write_to_buffer(suffix, &buffer, &size);
    std::string bytes(static_cast<const char*>(buffer), size);
    g_free(buffer);
    return bytes;
}

}  // namespace

std::string png_bytes(int width, int height, const std::vector<double>& pixel) {
    return encoded_image(width, height, pixel, ".png");
}

std::string jpeg_bytes(int width, int height, const std::vector<double>& pixel) {
    return encoded_image(width, height, pixel, ".jpg");
}

std::string webp_bytes(int width, int height, const std::vector<double>& pixel) {
    return encoded_image(width, height, pixel, ".webp");
}

// make_video writes to a path, so the clip goes through a temporary folder and is read into memory
// while that folder is still in scope.
std::string mp4_bytes(const VideoSpec& video) {
    TempFolder folder;
    const auto path = folder / "clip.mp4";
    make_video(path, video);
    auto bytes = platform::read_whole_file(path);
    if (!bytes) throw std::runtime_error("could not read the made video: " + bytes.message());
    return std::move(bytes).value();
}

std::string gzip_bytes(std::string_view bytes) {
    z_stream stream{};
    // 15 is the largest window, and adding 16 makes zlib write a gzip header and trailer instead
    // of its own, as "Content-Encoding: gzip" requires.
    if (deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::runtime_error("deflateInit2 failed");
    // zlib declares its input pointer without const but does not write through it, so the cast
    // leaves the caller's bytes unchanged.
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
    stream.avail_in = static_cast<uInt>(bytes.size());
    std::string out;
    char buffer[65536];
    int state = Z_OK;
    while (state != Z_STREAM_END) {
        stream.next_out = reinterpret_cast<Bytef*>(buffer);
        stream.avail_out = sizeof buffer;
        // All input is there from the start, so Z_FINISH is passed each time, and the loop repeats
        // while the output does not fit. 100000 packed bytes come out as 65536 and then 34464.
        // Empty input still yields a complete gzip stream.
        state = deflate(&stream, Z_FINISH);
        out.append(buffer, sizeof buffer - stream.avail_out);
    }
    deflateEnd(&stream);
    return out;
}

}  // namespace vantro::testing
