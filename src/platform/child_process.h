// Child processes, started the one way the system allows: posix_spawn with an
// argument vector (never a shell, so no argument is ever read as a command or
// a separator), standard input from /dev/null, and none of our descriptors
// leaking into the child beyond the three standard ones.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/result.h"

namespace vantro::platform {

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
};

struct ExitStatus {
    enum class Kind { Exited, Signaled };
    Kind kind = Kind::Exited;
    int code = 0;  // the exit code, or the signal number

    bool success() const { return kind == Kind::Exited && code == 0; }
    // "exit status: N" or "signal: N".
    std::string text() const;

    static ExitStatus from_wait_status(int status);
};

// A started child that this object reaps. Dropping it without waiting kills
// the child (its group, when it leads one) and reaps it, so no child outlives
// the code that started it by accident; `release` hands it over instead.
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

    // Blocks until the child ends.
    Result<ExitStatus> wait();
    // The status when the child has ended, else none.
    Result<std::optional<ExitStatus>> try_wait();
    // Sends `signal_number` to the child (to its group when it leads one).
    void signal(int signal_number) const;

    // Stops owning the child; a background thread reaps it when it ends.
    void release();

    // The pipes of captured streams, read by `run_child`; -1 when not captured.
    int stdout_pipe() const { return stdout_pipe_; }
    int stderr_pipe() const { return stderr_pipe_; }

private:
    Child(pid_t pid, bool own_group, int stdout_pipe, int stderr_pipe)
        : pid_(pid), own_group_(own_group), stdout_pipe_(stdout_pipe), stderr_pipe_(stderr_pipe) {}
    void close_pipes();
    void kill_and_reap();

    pid_t pid_ = -1;
    bool own_group_ = false;
    bool reaped_ = false;
    int stdout_pipe_ = -1;
    int stderr_pipe_ = -1;
};

struct ChildRun {
    ExitStatus status;
    bool timed_out = false;  // the time limit ended the child (SIGKILL)
    std::string standard_output;  // captured bytes, as written
    std::string standard_error;
};

// Starts the child, reads its captured streams until they close, and waits
// for it. With a time limit, a child still running then is killed (its group
// with it) and the run reports `timed_out`. Fails only when the child cannot
// be started or waited for, with the system's text.
Result<ChildRun> run_child(const ChildSpec& spec,
                           std::optional<std::chrono::milliseconds> time_limit = std::nullopt);

// Starts the child and does not wait for it: it is reaped in the background.
// Captured streams are not allowed here (nobody would read them).
Status spawn_detached(const ChildSpec& spec);

}  // namespace vantro::platform
