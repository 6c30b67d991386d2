#include "platform/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <map>
#include <thread>

#include <fmt/format.h>

#include "platform/os_error.h"
#include "platform/unique_fd.h"

extern char** environ;

namespace vantro::platform {
namespace {

// The environment of the child: ours with the requested changes. Kept as one
// ordered map so a variable never appears twice.
std::vector<std::string> child_environment(const ChildSpec& spec) {
    std::map<std::string, std::string> variables;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        std::string_view text(*entry);
        const auto equals = text.find('=');
        if (equals == std::string_view::npos) continue;
        variables.insert_or_assign(std::string(text.substr(0, equals)), std::string(text.substr(equals + 1)));
    }
    for (const auto& name : spec.unset_environment) variables.erase(name);
    for (const auto& [name, value] : spec.environment) variables.insert_or_assign(name, value);
    std::vector<std::string> result;
    result.reserve(variables.size());
    for (const auto& [name, value] : variables) result.push_back(name + "=" + value);
    return result;
}

std::vector<char*> pointers_to(std::vector<std::string>& texts) {
    std::vector<char*> pointers;
    pointers.reserve(texts.size() + 1);
    for (auto& text : texts) pointers.push_back(text.data());
    pointers.push_back(nullptr);
    return pointers;
}

class FileActions {
public:
    FileActions() { ::posix_spawn_file_actions_init(&actions_); }
    ~FileActions() { ::posix_spawn_file_actions_destroy(&actions_); }
    FileActions(const FileActions&) = delete;
    FileActions& operator=(const FileActions&) = delete;
    posix_spawn_file_actions_t* get() { return &actions_; }

private:
    posix_spawn_file_actions_t actions_{};
};

class SpawnAttributes {
public:
    SpawnAttributes() { ::posix_spawnattr_init(&attributes_); }
    ~SpawnAttributes() { ::posix_spawnattr_destroy(&attributes_); }
    SpawnAttributes(const SpawnAttributes&) = delete;
    SpawnAttributes& operator=(const SpawnAttributes&) = delete;
    posix_spawnattr_t* get() { return &attributes_; }

private:
    posix_spawnattr_t attributes_{};
};

struct OutputPlan {
    UniqueFd read_end;   // ours, when captured
    UniqueFd write_end;  // the child's, when captured
};

// Arranges one output stream of the child on descriptor `target`.
Result<OutputPlan> plan_output(const ChildOutput& output, int target, posix_spawn_file_actions_t* actions) {
    OutputPlan plan;
    switch (output.kind) {
        case ChildOutput::Kind::Discard:
            if (::posix_spawn_file_actions_addopen(actions, target, "/dev/null", O_WRONLY, 0) != 0)
                return fail("failed to prepare child output: {}", os_error_text(errno));
            return plan;
        case ChildOutput::Kind::File:
            if (::posix_spawn_file_actions_addopen(actions, target, output.file.c_str(),
                                                   O_WRONLY | O_CREAT | O_APPEND, 0644) != 0)
                return fail("failed to prepare child output: {}", os_error_text(errno));
            return plan;
        case ChildOutput::Kind::Inherit:
            return plan;
        case ChildOutput::Kind::Capture: {
            std::array<int, 2> ends{};
            if (::pipe2(ends.data(), O_CLOEXEC) != 0) return fail("failed to create pipe: {}", os_error_text(errno));
            plan.read_end.reset(ends[0]);
            plan.write_end.reset(ends[1]);
            // dup2 in the child clears close-on-exec on the copy only.
            if (::posix_spawn_file_actions_adddup2(actions, plan.write_end.get(), target) != 0)
                return fail("failed to prepare child output: {}", os_error_text(errno));
            return plan;
        }
    }
    return plan;
}

void reap_in_background(pid_t pid) {
    std::thread([pid] {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
}

}  // namespace

std::string ExitStatus::text() const {
    if (kind == Kind::Exited) return fmt::format("exit status: {}", code);
    return fmt::format("signal: {}", code);
}

ExitStatus ExitStatus::from_wait_status(int status) {
    if (WIFEXITED(status)) return {Kind::Exited, WEXITSTATUS(status)};
    if (WIFSIGNALED(status)) return {Kind::Signaled, WTERMSIG(status)};
    return {Kind::Exited, -1};
}

Result<Child> Child::spawn(const ChildSpec& spec) {
    FileActions actions;
    SpawnAttributes attributes;
    if (::posix_spawn_file_actions_addopen(actions.get(), STDIN_FILENO, "/dev/null", O_RDONLY, 0) != 0)
        return fail("failed to prepare child input: {}", os_error_text(errno));
    OutputPlan out = TRY(plan_output(spec.standard_output, STDOUT_FILENO, actions.get()));
    OutputPlan err = TRY(plan_output(spec.standard_error, STDERR_FILENO, actions.get()));
    // Descriptors opened by other threads without close-on-exec must not
    // reach the child either.
    if (::posix_spawn_file_actions_addclosefrom_np(actions.get(), STDERR_FILENO + 1) != 0)
        return fail("failed to prepare child descriptors: {}", os_error_text(errno));
    if (spec.working_folder && ::posix_spawn_file_actions_addchdir_np(actions.get(), spec.working_folder->c_str()) != 0)
        return fail("failed to prepare child folder: {}", os_error_text(errno));

    short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    sigset_t empty_mask;
    sigemptyset(&empty_mask);
    ::posix_spawnattr_setsigmask(attributes.get(), &empty_mask);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigaddset(&defaults, SIGINT);
    sigaddset(&defaults, SIGTERM);
    sigaddset(&defaults, SIGCHLD);
    ::posix_spawnattr_setsigdefault(attributes.get(), &defaults);
    if (spec.own_process_group) {
        flags |= POSIX_SPAWN_SETPGROUP;
        ::posix_spawnattr_setpgroup(attributes.get(), 0);
    }
    ::posix_spawnattr_setflags(attributes.get(), flags);

    std::vector<std::string> argument_texts{spec.program.string()};
    argument_texts.insert(argument_texts.end(), spec.arguments.begin(), spec.arguments.end());
    std::vector<std::string> environment_texts = child_environment(spec);
    auto argv = pointers_to(argument_texts);
    auto envp = pointers_to(environment_texts);

    pid_t pid = -1;
    const bool search_path = spec.program.string().find('/') == std::string::npos;
    const int failed = search_path
                           ? ::posix_spawnp(&pid, spec.program.c_str(), actions.get(), attributes.get(), argv.data(),
                                            envp.data())
                           : ::posix_spawn(&pid, spec.program.c_str(), actions.get(), attributes.get(), argv.data(),
                                           envp.data());
    if (failed != 0) return Error{os_error_text(failed)};
    return Child(pid, spec.own_process_group, out.read_end.release(), err.read_end.release());
}

Child::Child(Child&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      own_group_(other.own_group_),
      reaped_(other.reaped_),
      stdout_pipe_(std::exchange(other.stdout_pipe_, -1)),
      stderr_pipe_(std::exchange(other.stderr_pipe_, -1)) {}

Child& Child::operator=(Child&& other) noexcept {
    if (this == &other) return *this;
    kill_and_reap();
    close_pipes();
    pid_ = std::exchange(other.pid_, -1);
    own_group_ = other.own_group_;
    reaped_ = other.reaped_;
    stdout_pipe_ = std::exchange(other.stdout_pipe_, -1);
    stderr_pipe_ = std::exchange(other.stderr_pipe_, -1);
    return *this;
}

Child::~Child() {
    close_pipes();
    kill_and_reap();
}

void Child::close_pipes() {
    if (stdout_pipe_ >= 0) ::close(std::exchange(stdout_pipe_, -1));
    if (stderr_pipe_ >= 0) ::close(std::exchange(stderr_pipe_, -1));
}

void Child::kill_and_reap() {
    if (pid_ <= 0 || reaped_) return;
    signal(SIGKILL);
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    reaped_ = true;
}

Result<ExitStatus> Child::wait() {
    if (reaped_) return fail("child {} was already reaped", pid_);
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0) {
        if (errno != EINTR) return Error{os_error_text(errno)};
    }
    reaped_ = true;
    return ExitStatus::from_wait_status(status);
}

Result<std::optional<ExitStatus>> Child::try_wait() {
    if (reaped_) return fail("child {} was already reaped", pid_);
    int status = 0;
    const pid_t done = ::waitpid(pid_, &status, WNOHANG);
    if (done < 0) return Error{os_error_text(errno)};
    if (done == 0) return std::optional<ExitStatus>{};
    reaped_ = true;
    return std::optional<ExitStatus>{ExitStatus::from_wait_status(status)};
}

void Child::signal(int signal_number) const {
    if (pid_ <= 0 || reaped_) return;
    if (own_group_) ::kill(-pid_, signal_number);
    else ::kill(pid_, signal_number);
}

void Child::release() {
    close_pipes();
    if (pid_ > 0 && !reaped_) reap_in_background(pid_);
    reaped_ = true;
}

Result<ChildRun> run_child(const ChildSpec& spec, std::optional<std::chrono::milliseconds> time_limit) {
    Child child = TRY(Child::spawn(spec));
    ChildRun run;
    const auto deadline = time_limit ? std::chrono::steady_clock::now() + *time_limit
                                     : std::chrono::steady_clock::time_point::max();

    std::array<pollfd, 2> watched{};
    std::array<std::string*, 2> sinks{&run.standard_output, &run.standard_error};
    watched[0] = {child.stdout_pipe(), POLLIN, 0};
    watched[1] = {child.stderr_pipe(), POLLIN, 0};
    std::array<char, 65536> buffer{};
    while (watched[0].fd >= 0 || watched[1].fd >= 0) {
        int wait_ms = -1;
        if (time_limit) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) {
                run.timed_out = true;
                break;
            }
            wait_ms = static_cast<int>(std::min<long long>(left.count(), 60000));
        }
        const int ready = ::poll(watched.data(), watched.size(), wait_ms);
        if (ready < 0) {
            if (errno == EINTR) continue;
            return Error{os_error_text(errno)};
        }
        for (std::size_t index = 0; index < watched.size(); ++index) {
            if (watched[index].fd < 0 || watched[index].revents == 0) continue;
            const ssize_t count = ::read(watched[index].fd, buffer.data(), buffer.size());
            if (count > 0) {
                sinks[index]->append(buffer.data(), static_cast<std::size_t>(count));
            } else if (count == 0 || (errno != EINTR && errno != EAGAIN)) {
                watched[index].fd = -1;  // closed; the Child still owns the descriptor
            }
        }
    }

    if (!run.timed_out && time_limit) {
        // The streams closed; the child may still be running.
        while (true) {
            auto done = TRY(child.try_wait());
            if (done) {
                run.status = *done;
                return run;
            }
            if (std::chrono::steady_clock::now() >= deadline) {
                run.timed_out = true;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    if (run.timed_out) child.signal(SIGKILL);
    run.status = TRY(child.wait());
    return run;
}

Status spawn_detached(const ChildSpec& spec) {
    if (spec.standard_output.kind == ChildOutput::Kind::Capture ||
        spec.standard_error.kind == ChildOutput::Kind::Capture)
        return fail("a detached child cannot have captured output");
    Child child = TRY(Child::spawn(spec));
    child.release();
    return ok();
}

}  // namespace vantro::platform
