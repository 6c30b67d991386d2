/*
 * Builds minimal wheels and serves them from memory as a simple package index over loopback HTTP,
 * with helpers to look for child processes and process groups. `add_wheel` stores a wheel's bytes
 * and hash under its file name; the project page links to the file route, which hands the bytes
 * out. Handlers run on server threads and share the files, the request logs and the held projects
 * with the test under `mutex_`. A test can hold a project so that its requests block until
 * `release` or destruction.
 */
#include "support/package_index.h"

#include <sodium.h>
#include <zip.h>

#include <signal.h>

#include <algorithm>
#include <cerrno>
#include <sstream>
#include <stdexcept>

#include <httplib.h>

#include "support/file_contents.h"

namespace vantro::testing {
namespace fs = std::filesystem;

namespace {

// Replaces character by character and keeps case and runs: "My-pkg.core" gives "My_pkg_core",
// "a--b" gives "a__b".
std::string underscored(std::string_view name) {
    std::string text(name);
    for (char& c : text) {
        if (c == '-' || c == '.') c = '_';
    }
    return text;
}

std::string sha256_hex(const std::string& bytes) {
    // `sodium_init` returns 1 when the library was already started, so only a negative result is a
    // failure.
    if (sodium_init() < 0) throw std::runtime_error("libsodium cannot start");
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    // Two digits per byte and the terminating null: 32 * 2 + 1 = 65.
    char hex[crypto_hash_sha256_BYTES * 2 + 1];
    sodium_bin2hex(hex, sizeof hex, digest, sizeof digest);
    return hex;
}

void write_zip(const fs::path& archive, const std::vector<std::pair<std::string, std::string>>& entries) {
    int error = 0;
    zip_t* zip = zip_open(archive.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (zip == nullptr) throw std::runtime_error("cannot create wheel " + archive.string());
    for (const auto& [name, data] : entries) {
        // The buffer is read at zip_close; `entries` outlives it.
        zip_source_t* source = zip_source_buffer(zip, data.data(), data.size(), 0);
        // A successful `zip_file_add` takes over the source; after a failure it still belongs to
        // the caller and must be freed here.
        if (source == nullptr || zip_file_add(zip, name.c_str(), source, ZIP_FL_ENC_UTF_8) < 0) {
            if (source != nullptr) zip_source_free(source);
            zip_discard(zip);
            throw std::runtime_error("cannot add " + name + " to wheel " + archive.string());
        }
    }
    // A failed `zip_close` leaves the handle open, so it has to be discarded to free it.
    if (zip_close(zip) != 0) {
        zip_discard(zip);
        throw std::runtime_error("cannot write wheel " + archive.string());
    }
}

}  // namespace

// Lowers ASCII letters and turns each run of separators into one dash: "My__Pkg.-Core" gives
// "my-pkg-core". File names, requested names and held names all pass through here, so their
// spellings compare equal.
std::string normalized_project_name(std::string_view name) {
    std::string text;
    bool in_separator_run = false;
    for (char c : name) {
        if (c == '-' || c == '_' || c == '.') {
            if (!in_separator_run) text += '-';
            in_separator_run = true;
            continue;
        }
        in_separator_run = false;
        text += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    }
    return text;
}

std::string wheel_file_name(const WheelSpec& spec) {
    // With its dashes underscored, the distribution ends at the first dash of the file name, which
    // is where `add_wheel` cuts it off.
    return underscored(spec.distribution) + "-" + spec.version + "-py3-none-any.whl";
}

fs::path build_wheel(const fs::path& folder, const WheelSpec& spec) {
    const std::string module = spec.module.empty() ? underscored(spec.distribution) : spec.module;
    const std::string dist_info = underscored(spec.distribution) + "-" + spec.version + ".dist-info/";
    fs::create_directories(folder);
    const fs::path wheel = folder / wheel_file_name(spec);
    write_zip(wheel, {
                         {module + "/__init__.py", spec.init_py},
                         {dist_info + "METADATA",
                          "Metadata-Version: 2.1\nName: " + spec.distribution + "\nVersion: " + spec.version + "\n"},
                         {dist_info + "WHEEL",
                          "Wheel-Version: 1.0\nGenerator: vantro-tests\nRoot-Is-Purelib: true\nTag: py3-none-any\n"},
                         {dist_info + "RECORD", ""},
                     });
    return wheel;
}

// Scans the process table for a direct child of `parent` whose command line holds `needle`;
// grandchildren do not match. Returns 0 when there is none.
pid_t find_child_process(std::string_view needle, pid_t parent) {
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        // "pid (command) state ppid ...": the command may hold blanks and parentheses.
        const std::string stat = file_contents(entry.path() / "stat");
        // Searching from the end copes with a parenthesis in the command: "42 (a) b) S 7 ..." is
        // cut after the last one, leaving "S 7 ...", so the state is S and the parent 7.
        const auto close = stat.rfind(')');
        if (close == std::string::npos || close + 2 >= stat.size()) continue;
        std::istringstream fields(stat.substr(close + 2));
        std::string state;
        pid_t parent_of_entry = 0;
        if (!(fields >> state >> parent_of_entry) || parent_of_entry != parent) continue;
        std::string command = file_contents(entry.path() / "cmdline");
        // The arguments are separated by null bytes; with blanks instead, a needle such as "-m
        // pip" can match across two of them.
        std::replace(command.begin(), command.end(), '\0', ' ');
        if (command.find(needle) != std::string::npos) return static_cast<pid_t>(std::stol(name));
    }
    return 0;
}

bool process_group_gone(pid_t group) {
    errno = 0;
    // Signal 0 delivers nothing and only checks that the target exists; the negative number
    // addresses the whole group. Requiring ESRCH keeps a permission error from counting as gone.
    return ::kill(-group, 0) == -1 && errno == ESRCH;
}

PackageIndex::PackageIndex() : server_(std::make_unique<httplib::Server>()) {
    server_->Get("/simple/", [this](const httplib::Request& request, httplib::Response& response) {
        std::string page = "<!DOCTYPE html>\n<html><body>\n";
        {
            std::lock_guard lock(mutex_);
            requests_.push_back(request.path);
            // The set lists a project once, however many wheels it has.
            std::set<std::string> projects;
            for (const auto& [name, file] : files_) projects.insert(file.project);
            for (const auto& project : projects) page += "<a href=\"" + project + "/\">" + project + "</a>\n";
        }
        response.set_content(page + "</body></html>\n", "text/html");
    });
    server_->Get(R"(/simple/([^/]+)/?)", [this](const httplib::Request& request, httplib::Response& response) {
        const std::string asked = request.matches[1].str();
        {
            std::lock_guard lock(mutex_);
            requests_.push_back(request.path);
        }
        const std::string project = normalized_project_name(asked);
        // The page is built after the wait, so wheels added while the request was held are on it.
        wait_if_held(project);
        std::string page = project_page(project);
        if (page.empty()) {
            response.status = 404;
            response.set_content("not found", "text/plain");
            return;
        }
        response.set_content(page, "text/html");
    });
    server_->Get(R"(/files/([^/]+))", [this](const httplib::Request& request, httplib::Response& response) {
        const std::string name = request.matches[1].str();
        std::string project;
        {
            std::lock_guard lock(mutex_);
            requests_.push_back(request.path);
            auto found = files_.find(name);
            if (found != files_.end()) project = found->second.project;
        }
        if (project.empty()) {
            response.status = 404;
            response.set_content("not found", "text/plain");
            return;
        }
        // The wait must happen without `mutex_`, since `wait_if_held` locks it itself; that is why
        // the project name was copied out above.
        wait_if_held(project);
        std::string body;
        {
            std::lock_guard lock(mutex_);
            // Looked up again because the lock was dropped: a wheel replaced during the hold is
            // served with its new bytes. `at` finds the name, as entries are added or replaced but
            // not erased.
            body = files_.at(name).body;
            // Noted only for files about to be served, while `requests_` also holds requests
            // answered with 404.
            fetched_.push_back(name);
        }
        response.set_content(body, "application/octet-stream");
    });
    port_ = server_->bind_to_any_port("127.0.0.1");
    if (port_ <= 0) throw std::runtime_error("package index could not listen");
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    // The socket listens already; only stop() needs the accept loop running.
    while (!server_->is_running()) std::this_thread::yield();
}

PackageIndex::~PackageIndex() {
    {
        std::lock_guard lock(mutex_);
        // Must come before `stop` and `join`: handlers blocked on a held project wake on this
        // flag, and otherwise the server thread would keep waiting for them.
        stopping_ = true;
    }
    changed_.notify_all();
    server_->stop();
    thread_.join();
}

void PackageIndex::add_wheel(const fs::path& wheel) {
    const std::string name = wheel.filename().string();
    const auto dash = name.find('-');
    if (dash == std::string::npos || !name.ends_with(".whl")) throw std::runtime_error("not a wheel file name: " + name);
    // "my_pkg-1.0-py3-none-any.whl" is filed under project "my-pkg". Reading and hashing are done
    // before the lock is taken, so requests are not blocked meanwhile.
    File file{normalized_project_name(name.substr(0, dash)), file_contents(wheel), {}};
    file.sha256 = sha256_hex(file.body);
    std::lock_guard lock(mutex_);
    files_[name] = std::move(file);
}

fs::path PackageIndex::add_package(const fs::path& folder, const WheelSpec& spec) {
    fs::path wheel = build_wheel(folder, spec);
    add_wheel(wheel);
    return wheel;
}

std::string PackageIndex::index_url() const { return "http://" + host() + "/simple"; }
std::string PackageIndex::host() const { return "127.0.0.1:" + std::to_string(port_); }

// Affects both the project's page and its files, for requests that reach the check from now on.
void PackageIndex::hold(std::string_view project) {
    std::lock_guard lock(mutex_);
    held_projects_.insert(normalized_project_name(project));
}

void PackageIndex::release() {
    {
        std::lock_guard lock(mutex_);
        held_projects_.clear();
    }
    // Wakes every blocked handler; each rechecks its own project before going on.
    changed_.notify_all();
}

bool PackageIndex::wait_for_held_requests(std::size_t count, std::chrono::milliseconds limit) const {
    std::unique_lock lock(mutex_);
    // The count is a running total that `release` does not lower: after two held requests and a
    // release, waiting for a third needs `count` 3. False when `limit` passes first.
    return changed_.wait_for(lock, limit, [&] { return held_requests_ >= count; });
}

std::vector<std::string> PackageIndex::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

std::vector<std::string> PackageIndex::fetched_files() const {
    std::lock_guard lock(mutex_);
    return fetched_;
}

void PackageIndex::wait_if_held(const std::string& project) {
    std::unique_lock lock(mutex_);
    if (!held_projects_.contains(project)) return;
    ++held_requests_;
    // Handlers and `wait_for_held_requests` share this condition variable, so all waiters are
    // woken and each tests its own predicate.
    changed_.notify_all();
    changed_.wait(lock, [&] { return stopping_ || !held_projects_.contains(project); });
}

std::string PackageIndex::project_page(const std::string& project) const {
    std::lock_guard lock(mutex_);
    std::string links;
    for (const auto& [name, file] : files_) {
        if (file.project != project) continue;
        // From "/simple/my-pkg/" the link climbs two levels to "/files/". The hash in the fragment
        // lets the installer check the download.
        links += "<a href=\"../../files/" + name + "#sha256=" + file.sha256 + "\">" + name + "</a><br/>\n";
    }
    // A project without files gives an empty page, which the route turns into a 404.
    if (links.empty()) return {};
    return "<!DOCTYPE html>\n<html><body>\n<h1>Links for " + project + "</h1>\n" + links + "</body></html>\n";
}

}  // namespace vantro::testing
