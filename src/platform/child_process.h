// Child processes, started the one way the system allows: posix_spawn with an
// argument vector (never a shell, so no argument is ever read as a command or
// a separator), standard input from /dev/null, and none of our descriptors
// leaking into the child beyond the three standard ones.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

#include "platform/result.h"
#include "platform/unique_fd.h"

namespace vantro::platform {

// Environment variables by name.
using Environment = std::map<std::string, std::string>;

// The process's own environment (entries that are not NAME=VALUE are left out).
Environment current_environment();

// Where one of the child's output streams goes.
struct ChildOutput {
    enum class Kind {
        Discard,  // /dev/null
        Capture,  // read into memory; see ChildRun
        File,     // appended to `file` (created 0644 when missing)
        Inherit,  // our own stream
    };
    Kind kind = Kind::Discard;
    std::filesystem::path file;

    static ChildOutput discard() { return {Kind::Discard, {}}; }
    static ChildOutput capture() { return {Kind::Capture, {}}; }
    static ChildOutput append_to(std::filesystem::path path) { return {Kind::File, std::move(path)}; }
    static ChildOutput inherit() { return {Kind::Inherit, {}}; }
};

// What dropping a `Child` that was not waited for does to the process.
enum class OnDrop {
    // Kills it (its group, when it leads one) and reaps it: no child outlives
    // the code that started it by accident.
    Kill,
    // Leaves it running, reaped in the background once it ends: a server
    // outlives a lost handle rather than being killed by one.
    Leave,
};

struct ChildSpec {
    // A path; a bare name is looked up in PATH.
    std::filesystem::path program;
    std::vector<std::string> arguments;  // after argv[0], which is the program
    // Set in the child's environment on top of ours (a later entry wins).
    std::vector<std::pair<std::string, std::string>> environment;
    std::vector<std::string> unset_environment;
    std::optional<std::filesystem::path> working_folder;
    ChildOutput standard_output = ChildOutput::discard();
    ChildOutput standard_error = ChildOutput::discard();
    // The child leads a process group of its own, so that ending it ends
    // whatever it started too.
    bool own_process_group = false;
    OnDrop on_drop = OnDrop::Kill;
    // For `run_child`: a stop asked for here ends the child (its group, when
    // it leads one): SIGKILL at once, or, with a grace, SIGINT first and
    // SIGKILL when it is still running once the grace has passed.
    std::stop_token stop;
    std::optional<std::chrono::milliseconds> stop_grace;
};

// `program` with `arguments` and both output streams captured: the usual form
// of a run whose output is read or reported.
ChildSpec capturing_output(std::filesystem::path program, std::vector<std::string> arguments);

struct ExitStatus {
    enum class Kind { Exited, Signaled };
    Kind kind = Kind::Exited;
    int code = 0;  // the exit code, or the signal number

    bool success() const { return kind == Kind::Exited && code == 0; }
    // "exit status: N" or "signal: N".
    std::string text() const;

    static ExitStatus from_wait_status(int status);
};

// A started child that this object reaps; see `OnDrop` for what dropping it
// without waiting does, and `release` to hand it over explicitly.
class Child {
public:
    // The failure text is the system's (for example a missing program).
    static Result<Child> spawn(const ChildSpec& spec);

    Child(Child&& other) noexcept;
    Child& operator=(Child&& other) noexcept;
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    ~Child();

    pid_t pid() const { return pid_; }
    bool leads_group() const { return own_group_; }
    // The pidfd through which a signal reaches this child and no process
    // that took its pid later; -1 where the kernel has none.
    int signal_handle() const { return pidfd_.get(); }

    // Blocks until the child ends; once it has, its status again. Fails with
    // the system's text when the child cannot be waited for (for example
    // when something else has reaped it).
    Result<ExitStatus> wait();
    // The status when the child has ended, else none.
    Result<std::optional<ExitStatus>> try_wait();
    // Waits until the child ends or `deadline` passes (then none).
    Result<std::optional<ExitStatus>> wait_until(std::chrono::steady_clock::time_point deadline);
    // Sends `signal_number` to the child (to its group when it leads one);
    // nothing once it has been reaped.
    void signal(int signal_number) const;
    void kill() const;

    // Stops owning the child, which goes on running; it is reaped in the
    // background when it ends.
    void release();

    // The pipes of captured streams; -1 when not captured.
    int stdout_pipe() const { return stdout_pipe_.get(); }
    int stderr_pipe() const { return stderr_pipe_.get(); }

private:
    Child(pid_t pid, UniqueFd pidfd, const ChildSpec& spec, UniqueFd stdout_pipe, UniqueFd stderr_pipe);
    void drop();
    Result<std::optional<ExitStatus>> reap(int options);

    pid_t pid_ = -1;
    // Becomes readable when the child ends; -1 where the kernel has no pidfd.
    UniqueFd pidfd_;
    bool own_group_ = false;
    OnDrop on_drop_ = OnDrop::Kill;
    std::optional<ExitStatus> status_;  // set once reaped
    UniqueFd stdout_pipe_;
    UniqueFd stderr_pipe_;
};

struct ChildRun {
    ExitStatus status;
    bool timed_out = false;  // the time limit ended the child (SIGKILL)
    bool stopped = false;    // the stop token it was started with ended it
    std::string standard_output;  // captured bytes, as written
    std::string standard_error;
};

// Starts the child, reads its captured streams until they close, and waits
// for it. With a time limit, a child still running then is killed (its group
// with it) and the run reports `timed_out`. Fails when the child cannot be
// started, its output cannot be read or it cannot be waited for, with the
// system's text; a child still running then is killed.
Result<ChildRun> run_child(const ChildSpec& spec,
                           std::optional<std::chrono::milliseconds> time_limit = std::nullopt);

// Starts the child and does not wait for it: it is reaped in the background.
// Captured streams are not allowed here (nobody would read them).
Status spawn_detached(const ChildSpec& spec);

// Released children are reaped by one background thread, started by the
// first release. This stops and joins it; children released and still
// running stay listed and a later release starts the thread again. Runs by
// itself at exit.
void stop_child_reaper();

}  // namespace vantro::platform
