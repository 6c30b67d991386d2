#include "platform/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "platform/os_error.h"
#include "platform/path_from_text.h"
#include "platform/unique_fd.h"

extern char** environ;

namespace vantro::platform {
namespace {

// The environment of the child: ours with the requested changes. Kept as one
// ordered map so a variable never appears twice.
std::vector<std::string> child_environment(const ChildSpec& spec) {
    Environment variables = current_environment();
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
    int failed = 0;
    switch (output.kind) {
        case ChildOutput::Kind::Discard:
            failed = ::posix_spawn_file_actions_addopen(actions, target, "/dev/null", O_WRONLY, 0);
            break;
        case ChildOutput::Kind::File:
            failed = ::posix_spawn_file_actions_addopen(actions, target, output.file.c_str(),
                                                        O_WRONLY | O_CREAT | O_APPEND, 0644);
            break;
        case ChildOutput::Kind::Inherit:
            break;
        case ChildOutput::Kind::Capture: {
            std::array<int, 2> ends{};
            if (::pipe2(ends.data(), O_CLOEXEC) != 0) return fail("failed to create pipe: {}", os_error_text(errno));
            plan.read_end.reset(ends[0]);
            plan.write_end.reset(ends[1]);
            // dup2 in the child clears close-on-exec on the copy only.
            failed = ::posix_spawn_file_actions_adddup2(actions, plan.write_end.get(), target);
            break;
        }
    }
    if (failed != 0) return fail("failed to prepare child output: {}", os_error_text(failed));
    return plan;
}

// Through the system call: the C library's own declarations lack C linkage
// in the version we build with.
int open_pidfd(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }

void send_through_pidfd(int pidfd, int signal_number) { ::syscall(SYS_pidfd_send_signal, pidfd, signal_number, nullptr, 0); }

// Whatever signals the starting thread blocks or ignores, the child starts
// with none blocked and the usual ones at their defaults.
void reset_signals(posix_spawnattr_t* attributes, short& flags) {
    flags |= POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    sigset_t empty_mask;
    sigemptyset(&empty_mask);
    ::posix_spawnattr_setsigmask(attributes, &empty_mask);
    sigset_t defaults;
    sigemptyset(&defaults);
    for (int signal_number : {SIGPIPE, SIGINT, SIGTERM, SIGCHLD}) sigaddset(&defaults, signal_number);
    ::posix_spawnattr_setsigdefault(attributes, &defaults);
}

// One thread reaps every released child: it waits on their pidfds, which
// become readable when the child ends, and on an eventfd that tells it of a
// new child or of the stop. Children without a pidfd are looked at every
// second instead.
class Reaper {
public:
    void adopt(pid_t pid, UniqueFd pidfd) {
        std::lock_guard lock(mutex_);
        released_.push_back({pid, std::move(pidfd)});
        if (!start_locked()) return;
        wake();
    }

    void stop() {
        std::unique_lock lock(mutex_);
        // A forked copy of the process has the object but not the thread.
        if (!thread_.joinable() || owner_ != ::getpid()) return;
        stopping_ = true;
        wake();
        lock.unlock();
        thread_.join();
        lock.lock();
        stopping_ = false;
    }

private:
    struct Released {
        pid_t pid = -1;
        UniqueFd pidfd;
    };

    bool start_locked() {
        if (thread_.joinable()) return true;
        if (!wake_) wake_.reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
        if (!wake_) return false;
        // Process-directed signals go to the threads that wait for them, never here.
        sigset_t all;
        sigset_t previous;
        sigfillset(&all);
        ::pthread_sigmask(SIG_BLOCK, &all, &previous);
        try {
            thread_ = std::thread([this] { run(); });
        } catch (const std::system_error&) {
            // Left unreaped until we exit, the one thing we can still do.
        }
        ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
        if (!thread_.joinable()) return false;
        ::pthread_setname_np(thread_.native_handle(), "child-reaper");
        owner_ = ::getpid();
        static const bool stop_at_exit = std::atexit(stop_child_reaper) == 0;
        (void)stop_at_exit;
        return true;
    }

    void wake() {
        const std::uint64_t one = 1;
        ssize_t ignored = ::write(wake_.get(), &one, sizeof one);
        (void)ignored;
    }

    void run() {
        std::vector<pollfd> watched;
        std::vector<pid_t> pids;
        while (true) {
            bool without_pidfd = false;
            {
                std::lock_guard lock(mutex_);
                if (stopping_) return;
                watched.assign(1, pollfd{wake_.get(), POLLIN, 0});
                pids.assign(1, -1);
                for (const auto& child : released_) {
                    watched.push_back({child.pidfd.get(), POLLIN, 0});
                    pids.push_back(child.pid);
                    without_pidfd = without_pidfd || !child.pidfd;
                }
            }
            const int ready = ::poll(watched.data(), watched.size(), without_pidfd ? 1000 : -1);
            if (ready < 0 && errno != EINTR) return;
            if (watched[0].revents != 0) {
                std::uint64_t count = 0;
                ssize_t ignored = ::read(wake_.get(), &count, sizeof count);
                (void)ignored;
            }
            std::vector<pid_t> ended;
            for (std::size_t index = 1; index < watched.size(); ++index) {
                // A missing pidfd has fd -1, which poll skips: such a child is looked at each round.
                if (watched[index].fd >= 0 && watched[index].revents == 0) continue;
                int status = 0;
                const pid_t done = ::waitpid(pids[index], &status, WNOHANG);
                if (done != 0 && !(done < 0 && errno == EINTR)) ended.push_back(pids[index]);
            }
            forget(ended);
        }
    }

    void forget(const std::vector<pid_t>& ended) {
        if (ended.empty()) return;
        std::lock_guard lock(mutex_);
        std::erase_if(released_, [&](const Released& child) {
            return std::find(ended.begin(), ended.end(), child.pid) != ended.end();
        });
    }

    std::mutex mutex_;
    std::vector<Released> released_;
    UniqueFd wake_;
    std::thread thread_;
    pid_t owner_ = -1;
    bool stopping_ = false;
};

// Never destroyed: a child may be released while the process exits, after
// any static object could have gone.
Reaper& reaper() {
    static Reaper& instance = *new Reaper;
    return instance;
}

using Clock = std::chrono::steady_clock;

// Ends a run's child for a stop asked of its spec. The first signal is sent
// by the stop callback on the asking thread, at once; the run's own thread
// looks again every so often and sends SIGKILL to a child still running
// once the grace has passed.
class StopEscalation {
public:
    explicit StopEscalation(const ChildSpec& spec) : stop_(spec.stop), grace_(spec.stop_grace) {}

    // When the run must look next, no later than `deadline`.
    Clock::time_point next_look(Clock::time_point deadline) const {
        if (!stop_.stop_possible()) return deadline;
        return std::min(deadline, Clock::now() + kLookInterval);
    }
    void look(const Child& child) {
        if (!stop_.stop_requested()) return;
        stopped_ = true;
        const auto now = Clock::now();
        if (!kill_at_) kill_at_ = now + grace_.value_or(std::chrono::milliseconds(0));
        if (now >= *kill_at_) child.kill();
    }
    bool stopped() const { return stopped_ || stop_.stop_requested(); }

private:
    static constexpr auto kLookInterval = std::chrono::milliseconds(100);
    std::stop_token stop_;
    std::optional<std::chrono::milliseconds> grace_;
    std::optional<Clock::time_point> kill_at_;
    bool stopped_ = false;
};

int milliseconds_until(Clock::time_point moment) {
    if (moment == Clock::time_point::max()) return -1;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(moment - Clock::now());
    return static_cast<int>(std::clamp<long long>(left.count() + 1, 0, 60000));
}

// Reads both captured streams until both close, so that neither can fill its
// pipe and stall the child while the other is read. Returns whether the
// deadline came first.
Result<bool> read_output(const Child& child, Clock::time_point deadline, StopEscalation& escalation, ChildRun& run) {
    std::array<pollfd, 2> watched{pollfd{child.stdout_pipe(), POLLIN, 0}, pollfd{child.stderr_pipe(), POLLIN, 0}};
    std::array<std::string*, 2> sinks{&run.standard_output, &run.standard_error};
    std::array<char, 65536> buffer{};
    while (watched[0].fd >= 0 || watched[1].fd >= 0) {
        if (deadline != Clock::time_point::max() && Clock::now() >= deadline) return true;
        const int ready = ::poll(watched.data(), watched.size(), milliseconds_until(escalation.next_look(deadline)));
        if (ready < 0) {
            if (errno == EINTR) continue;
            return fail("failed to read child output: {}", os_error_text(errno));
        }
        escalation.look(child);
        for (std::size_t index = 0; index < watched.size(); ++index) {
            if (watched[index].fd < 0 || watched[index].revents == 0) continue;
            const ssize_t count = ::read(watched[index].fd, buffer.data(), buffer.size());
            if (count > 0) {
                sinks[index]->append(buffer.data(), static_cast<std::size_t>(count));
                continue;
            }
            if (count < 0 && (errno == EINTR || errno == EAGAIN)) continue;
            if (count < 0) return fail("failed to read child output: {}", os_error_text(errno));
            watched[index].fd = -1;  // closed; the Child still owns the descriptor
        }
    }
    return false;
}

}  // namespace

Environment current_environment() {
    Environment environment;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        std::string_view text(*entry);
        const auto equals = text.find('=');
        if (equals == std::string_view::npos || equals == 0) continue;
        environment.insert_or_assign(std::string(text.substr(0, equals)), std::string(text.substr(equals + 1)));
    }
    return environment;
}

ChildSpec capturing_output(std::filesystem::path program, std::vector<std::string> arguments) {
    ChildSpec spec;
    spec.program = std::move(program);
    spec.arguments = std::move(arguments);
    spec.standard_output = ChildOutput::capture();
    spec.standard_error = ChildOutput::capture();
    return spec;
}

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
    // The vector hands C strings to the child: a NUL would cut an argument
    // short, and a path argument would name another file.
    const auto holds_nul_text = [](const std::string& text) { return text.find('\0') != std::string::npos; };
    if (holds_nul(spec.program) || (spec.working_folder && holds_nul(*spec.working_folder)) ||
        std::any_of(spec.arguments.begin(), spec.arguments.end(), holds_nul_text))
        return Error{"a child's program, argument or folder holds a NUL character"};
    FileActions actions;
    SpawnAttributes attributes;
    if (const int failed = ::posix_spawn_file_actions_addopen(actions.get(), STDIN_FILENO, "/dev/null", O_RDONLY, 0))
        return fail("failed to prepare child input: {}", os_error_text(failed));
    OutputPlan out = TRY(plan_output(spec.standard_output, STDOUT_FILENO, actions.get()));
    OutputPlan err = TRY(plan_output(spec.standard_error, STDERR_FILENO, actions.get()));
    // Descriptors opened by other threads without close-on-exec must not
    // reach the child either.
    if (const int failed = ::posix_spawn_file_actions_addclosefrom_np(actions.get(), STDERR_FILENO + 1))
        return fail("failed to prepare child descriptors: {}", os_error_text(failed));
    if (spec.working_folder) {
        if (const int failed = ::posix_spawn_file_actions_addchdir_np(actions.get(), spec.working_folder->c_str()))
            return fail("failed to prepare child folder: {}", os_error_text(failed));
    }

    short flags = 0;
    reset_signals(attributes.get(), flags);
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
    // Not yet reaped, the pid cannot name another process here.
    UniqueFd pidfd(open_pidfd(pid));
    return Child(pid, std::move(pidfd), spec, std::move(out.read_end), std::move(err.read_end));
}

Child::Child(pid_t pid, UniqueFd pidfd, const ChildSpec& spec, UniqueFd stdout_pipe, UniqueFd stderr_pipe)
    : pid_(pid),
      pidfd_(std::move(pidfd)),
      own_group_(spec.own_process_group),
      on_drop_(spec.on_drop),
      stdout_pipe_(std::move(stdout_pipe)),
      stderr_pipe_(std::move(stderr_pipe)) {}

Child::Child(Child&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      pidfd_(std::move(other.pidfd_)),
      own_group_(other.own_group_),
      on_drop_(other.on_drop_),
      status_(other.status_),
      stdout_pipe_(std::move(other.stdout_pipe_)),
      stderr_pipe_(std::move(other.stderr_pipe_)) {}

Child& Child::operator=(Child&& other) noexcept {
    if (this == &other) return *this;
    drop();
    pid_ = std::exchange(other.pid_, -1);
    pidfd_ = std::move(other.pidfd_);
    own_group_ = other.own_group_;
    on_drop_ = other.on_drop_;
    status_ = other.status_;
    stdout_pipe_ = std::move(other.stdout_pipe_);
    stderr_pipe_ = std::move(other.stderr_pipe_);
    return *this;
}

Child::~Child() { drop(); }

void Child::drop() {
    stdout_pipe_.reset();
    stderr_pipe_.reset();
    if (pid_ <= 0 || status_) return;
    if (on_drop_ == OnDrop::Leave) {
        release();
        return;
    }
    kill();
    (void)wait();
}

Result<std::optional<ExitStatus>> Child::reap(int options) {
    if (status_) return status_;
    if (pid_ <= 0) return fail("no child process");
    int status = 0;
    while (true) {
        const pid_t done = ::waitpid(pid_, &status, options);
        if (done == 0) return std::optional<ExitStatus>{};
        if (done > 0) break;
        if (errno != EINTR) return Error{os_error_text(errno)};
    }
    status_ = ExitStatus::from_wait_status(status);
    pidfd_.reset();
    return status_;
}

Result<ExitStatus> Child::wait() {
    auto status = TRY(reap(0));
    return *status;
}

Result<std::optional<ExitStatus>> Child::try_wait() { return reap(WNOHANG); }

Result<std::optional<ExitStatus>> Child::wait_until(std::chrono::steady_clock::time_point deadline) {
    while (true) {
        auto status = TRY(reap(WNOHANG));
        if (status) return status;
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return std::optional<ExitStatus>{};
        if (!pidfd_) {
            std::this_thread::sleep_for(std::min(left, std::chrono::milliseconds(10)));
            continue;
        }
        pollfd ended{pidfd_.get(), POLLIN, 0};
        const int ready = ::poll(&ended, 1, static_cast<int>(std::min<long long>(left.count() + 1, 60000)));
        if (ready < 0 && errno != EINTR) return Error{os_error_text(errno)};
    }
}

void Child::signal(int signal_number) const {
    if (pid_ <= 0 || status_) return;
    if (own_group_) {
        ::kill(-pid_, signal_number);
        return;
    }
    // Through the pidfd, a child that something else has reaped is never
    // confused with a process that took its pid since.
    if (pidfd_) {
        send_through_pidfd(pidfd_.get(), signal_number);
        return;
    }
    ::kill(pid_, signal_number);
}

void Child::kill() const { signal(SIGKILL); }

void Child::release() {
    stdout_pipe_.reset();
    stderr_pipe_.reset();
    if (pid_ <= 0 || status_) return;
    reaper().adopt(pid_, std::move(pidfd_));
    pid_ = -1;
}

Result<ChildRun> run_child(const ChildSpec& spec, std::optional<std::chrono::milliseconds> time_limit) {
    Child child = TRY(Child::spawn(spec));
    const auto deadline = time_limit ? Clock::now() + *time_limit : Clock::time_point::max();
    StopEscalation escalation(spec);
    // The first signal goes out on the thread that asks for the stop, so a
    // stop is felt at once even while this thread waits.
    std::optional<std::stop_callback<std::function<void()>>> on_stop;
    if (spec.stop.stop_possible()) {
        const int first_signal = spec.stop_grace ? SIGINT : SIGKILL;
        // By value: the callback may run while this thread reaps the child.
        on_stop.emplace(spec.stop, std::function<void()>([pid = child.pid(), group = child.leads_group(),
                                                          pidfd = child.signal_handle(), first_signal] {
            if (group)
                ::kill(-pid, first_signal);
            else if (pidfd >= 0)
                send_through_pidfd(pidfd, first_signal);
            else
                ::kill(pid, first_signal);
        }));
    }
    ChildRun run;
    auto timed_out = read_output(child, deadline, escalation, run);
    if (!timed_out) {
        on_stop.reset();
        child.kill();
        (void)child.wait();
        return std::move(timed_out).error();
    }
    run.timed_out = *timed_out;
    // The streams closed (or the deadline came); the child may still be running.
    while (!run.timed_out) {
        auto ended = TRY(child.wait_until(escalation.next_look(deadline)));
        if (ended) {
            on_stop.reset();
            run.status = *ended;
            run.stopped = escalation.stopped();
            return run;
        }
        if (Clock::now() >= deadline) run.timed_out = true;
        escalation.look(child);
    }
    on_stop.reset();
    child.kill();
    run.status = TRY(child.wait());
    run.stopped = escalation.stopped();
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

void stop_child_reaper() { reaper().stop(); }

}  // namespace vantro::platform
