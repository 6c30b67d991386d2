/*
 * Runs real programs through run_child, Child::spawn and spawn_detached, and checks what comes
 * back: status text, captured output, time limit and stop flags, and the fate of the process
 * itself. Small Python scripts passed with -c, plus sleep, sh and true, play the children. The
 * lifetime tests look at pids from outside the handle, through waitid and /proc, because the
 * handle is already gone or released by then. The stop tests pair a token with a FIFO, so that the
 * stop is requested only after the child reports itself ready.
 */
#include "platform/child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <optional>
#include <stop_token>
#include <thread>

#include <gtest/gtest.h>

#include "support/runtime_fixture.h"
#include "support/temp_folder.h"

namespace vantro::platform {
namespace {

using namespace std::chrono_literals;
using testing::TempFolder;

// Arguments go to the interpreter as a list, so a script following "-c" needs no shell quoting.
// Both output streams are captured, which is why spawn_detached refuses a spec built here.
ChildSpec shell_free(std::vector<std::string> arguments) {
    return capturing_output("/usr/bin/python3", std::move(arguments));
}

// Sleeps for ten minutes, far longer than the tests wait, so an end seen earlier comes from a
// signal and not from the program finishing.
ChildSpec sleeper(OnDrop on_drop = OnDrop::Kill) {
    ChildSpec spec;
    spec.program = "/usr/bin/sleep";
    spec.arguments = {"600"};
    spec.on_drop = on_drop;
    return spec;
}

// What a pid is to us, looked at without collecting anything.
enum class Seen { Running, Ended, Reaped };

Seen look_at(pid_t pid) {
    // Zeroed because waitid with WNOHANG also returns 0 when the child is still running. si_pid
    // then stays 0, and that is what tells Running from Ended.
    siginfo_t info{};
    // WNOWAIT leaves an ended child collectable, so looking never takes the status away from the
    // code under test. The call fails once the pid is no longer a child of this process, which
    // here means somebody has reaped it.
    if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0) return Seen::Reaped;
    return info.si_pid == pid ? Seen::Ended : Seen::Running;
}

// Threads of this process that carry `name`.
int threads_named(const std::string& name) {
    int count = 0;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string line;
        // The kernel ends comm with a newline, which getline strips before the comparison. A
        // thread that exits during the listing makes the read fail and is not counted. Linux keeps
        // at most 15 characters of a thread name, so a longer `name` would never match.
        if (std::getline(comm, line) && line == name) ++count;
    }
    return count;
}

TEST(ChildProcessTest, EveryArgumentArrivesWholeAndNoShellReadsIt) {
    // Each entry would change under a shell: blanks split, quotes vanish, $(...) runs, and ; | &
    // separate commands. The last one is empty and must still arrive as an argument of its own.
    const std::vector<std::string> tricky{"a b", "\"quoted\"", "$(touch /tmp/vantro-never)", "x;y|z&", "名字", ""};
    std::vector<std::string> arguments{"-c", "import sys, json; print(json.dumps(sys.argv[1:]))"};
    arguments.insert(arguments.end(), tricky.begin(), tricky.end());
    auto run = run_child(shell_free(arguments));
    ASSERT_TRUE(run) << run.message();
    EXPECT_EQ(run->standard_output,
              "[\"a b\", \"\\\"quoted\\\"\", \"$(touch /tmp/vantro-never)\", \"x;y|z&\", \"\\u540d\\u5b57\", \"\"]\n");
    EXPECT_TRUE(run->status.success());
}

TEST(ChildProcessTest, StandardInputIsEmptyAndOurDescriptorsStayOurs) {
    // A descriptor without close-on-exec, as another library might open one.
    const int leaked = ::open("/dev/null", O_RDONLY);
    ASSERT_GE(leaked, 0);
    auto run = run_child(shell_free(
        {"-c", "import os, sys; print(repr(sys.stdin.read())); print(sorted(int(n) for n in os.listdir('/proc/self/fd')))"}));
    ::close(leaked);
    ASSERT_TRUE(run) << run.message();
    // 0, 1, 2 and the descriptor listdir itself opens; nothing of ours.
    const auto lines = run->standard_output;
    // The script prints the repr of what it read, so empty input shows as two quotes. The read
    // returns only at end of file; an input left open would hang the child.
    EXPECT_EQ(lines.substr(0, lines.find('\n')), "''");
    EXPECT_EQ(lines.substr(lines.find('\n') + 1), "[0, 1, 2, 3]\n");
}

TEST(ChildProcessTest, ExitTexts) {
    struct Case {
        std::string code;
        std::string text;
    };
    const Case cases[] = {
        {"import sys; sys.exit(0)", "exit status: 0"},
        {"import sys; sys.exit(3)", "exit status: 3"},
        {"import os, signal; os.kill(os.getpid(), signal.SIGTERM)", "signal: 15"},
    };
    // A normal exit reports its code and a death by signal reports the signal number, so a child
    // killed by SIGTERM reads "signal: 15" and not as an exit code.
    for (const auto& c : cases) {
        auto run = run_child(shell_free({"-c", c.code}));
        ASSERT_TRUE(run) << run.message();
        EXPECT_EQ(run->status.text(), c.text) << c.code;
    }
}

// Children that fail to start, die, cannot be waited for, flood their pipes or
// never end: each is reported for what it is, never as a success.
TEST(ChildProcessTest, FailingAndUnrulyChildren) {
    struct Case {
        std::string what;
        std::function<Result<ChildRun>()> run;
        std::string error;  // the failure text; empty when the run succeeds
        std::string status;
        bool timed_out = false;
        std::size_t bytes_on_each_stream = 0;
    };
    const auto python = [](std::string code, std::optional<std::chrono::milliseconds> limit = std::nullopt) {
        // Captures by value, because the returned function runs later, in the loop over the cases,
        // when the arguments of this call are gone.
        return [code, limit] { return run_child(shell_free({"-c", code}), limit); };
    };
    const Case cases[] = {
        {"a missing program",
         [] {
             ChildSpec missing;
             missing.program = "/nonexistent/program";
             return run_child(missing);
         },
         "No such file or directory (os error 2)", "", false, 0},
        {"a bare name that is not on PATH",
         [] {
             ChildSpec bare;
             bare.program = "vantro-no-such-program-on-path";
             return run_child(bare);
         },
         "No such file or directory (os error 2)", "", false, 0},
        {"killed by a signal",
         [] {
             ChildSpec shell;
             shell.program = "/bin/sh";
             shell.arguments = {"-c", "kill -9 $$"};
             return run_child(shell);
         },
         "", "signal: 9", false, 0},
        // It exits 0, so a wait that took the failure for a status would call it a success.
        {"reaped behind its owner's back",
         []() -> Result<ChildRun> {
             ChildSpec quick;
             quick.program = "/bin/true";
             Child child = TRY(Child::spawn(quick));
             int status = 0;
             // Collects the status directly from the kernel while `child` still believes it owns
             // the process. The wait below then has nothing left to collect and must report
             // ECHILD, error 10.
             if (::waitpid(child.pid(), &status, 0) != child.pid()) return fail("the test could not reap the child");
             ChildRun run;
             run.status = TRY(child.wait());
             return run;
         },
         "No child processes (os error 10)", "", false, 0},
        // Reading one stream while the other fills its pipe must not deadlock.
        {"far more than a pipe holds, on both streams at once",
         python("import sys\nfor i in range(2000):\n sys.stdout.write('o'*1000)\n sys.stderr.write('e'*1000)"), "",
         "exit status: 0", false, 2000000},
        {"never exits, ended by the time limit", python("import time; time.sleep(600)", 300ms), "", "signal: 9",
         true, 0},
        {"closes its streams and never exits",
         python("import os, time; os.close(1); os.close(2); time.sleep(600)", 300ms), "", "signal: 9", true, 0},
        {"stops itself, ended by the time limit", python("import os, signal; os.kill(os.getpid(), signal.SIGSTOP)", 300ms),
         "", "signal: 9", true, 0},
        {"never exits, killed by its owner",
         []() -> Result<ChildRun> {
             // The sleeper would run for 600 seconds, so wait returning "signal: 9" shows that
             // kill sent SIGKILL and left the status to be collected by wait.
             Child child = TRY(Child::spawn(sleeper()));
             child.kill();
             ChildRun run;
             run.status = TRY(child.wait());
             return run;
         },
         "", "signal: 9", false, 0},
    };
    for (const auto& c : cases) {
        auto run = c.run();
        // A case with an error text expects no ChildRun at all, so the checks on status and output
        // below are skipped for it.
        if (!c.error.empty()) {
            ASSERT_FALSE(run) << c.what << ": " << run->status.text();
            EXPECT_EQ(run.message(), c.error) << c.what;
            continue;
        }
        ASSERT_TRUE(run) << c.what << ": " << run.message();
        EXPECT_EQ(run->status.text(), c.status) << c.what;
        EXPECT_EQ(run->timed_out, c.timed_out) << c.what;
        // The flooding case writes 2000 times 1000 bytes to each stream, hence 2000000. In the
        // other successful cases both streams must be empty.
        EXPECT_EQ(run->standard_output.size(), c.bytes_on_each_stream) << c.what;
        EXPECT_EQ(run->standard_error.size(), c.bytes_on_each_stream) << c.what;
    }
}

TEST(ChildProcessTest, EnvironmentFolderAndFileOutput) {
    TempFolder folder;
    ChildSpec spec = shell_free({"-c", "import os; print(os.environ['VANTRO_X'], os.getcwd(), 'HOME' in os.environ)"});
    // The same name given twice: the later value wins, so the child must see "two".
    spec.environment = {{"VANTRO_X", "one"}, {"VANTRO_X", "two"}};
    spec.unset_environment = {"HOME"};
    spec.working_folder = folder.path();
    // Standard output goes to the file and not into the ChildRun, so the line is read back from
    // there.
    spec.standard_output = ChildOutput::append_to(folder / "out.txt");
    auto run = run_child(spec);
    ASSERT_TRUE(run) << run.message();
    std::ifstream in(folder / "out.txt");
    std::string line;
    std::getline(in, line);
    // os.getcwd() returns the path with links resolved, so the expected folder is made canonical
    // too. "False" shows that HOME, which was unset, did not reach the child.
    EXPECT_EQ(line, "two " + std::filesystem::canonical(folder.path()).string() + " False");
}

TEST(ChildProcessTest, TimeLimitEndsTheChildAndItsGroup) {
    // The Popen child inherits both captured pipes and sleeps for 30 seconds. Killing only the
    // Python process would leave those pipes open, so the group must exist for the limit to reach
    // both.
    ChildSpec spec = shell_free({"-c", "import subprocess, time; subprocess.Popen(['sleep', '30']); time.sleep(30)"});
    spec.own_process_group = true;
    const auto started = std::chrono::steady_clock::now();
    auto run = run_child(spec, std::chrono::milliseconds(300));
    ASSERT_TRUE(run) << run.message();
    EXPECT_TRUE(run->timed_out);
    EXPECT_EQ(run->status.text(), "signal: 9");
    // The grandchild held the pipes too; had it survived, reading would have waited for it.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
}

TEST(ChildProcessTest, DetachedChildrenRunAndCapturedStreamsAreRefused) {
    TempFolder folder;
    // Its stream settings stay at the defaults, unlike those of shell_free. The child therefore
    // shows that it ran by writing a file, which the test waits for.
    ChildSpec detached;
    detached.program = "/usr/bin/python3";
    detached.arguments = {"-c", "open(r'" + (folder / "done").string() + "', 'w').write('yes')"};
    ASSERT_TRUE(spawn_detached(detached));
    EXPECT_TRUE(testing::wait_until([&] { return std::filesystem::exists(folder / "done"); }, 120s));
    EXPECT_FALSE(spawn_detached(shell_free({"-c", "pass"}))) << "captured streams need a reader";
}

TEST(ChildProcessTest, DroppingTheHandleKillsOrLeavesAsAsked) {
    {
        auto child = Child::spawn(sleeper(OnDrop::Kill));
        ASSERT_TRUE(child) << child.message();
        // Saved now, because the handle is replaced below and the pid is the only way left to ask
        // about the first child.
        const pid_t pid = child->pid();
        auto status = child->try_wait();
        ASSERT_TRUE(status);
        // A successful try_wait with no value inside means the child has not ended yet.
        EXPECT_FALSE(status->has_value());
        // The new child is spawned before the assignment drops the old one, so both exist for a
        // moment.
        child = Child::spawn(sleeper(OnDrop::Kill));
        EXPECT_EQ(look_at(pid), Seen::Reaped) << "the handle that was moved over killed and reaped its child";
        const pid_t second = child->pid();
        { auto dropped = std::move(child).value(); }
        // No waiting loop here: the child must already be collected when the destructor returns,
        // unlike the Leave case below, which polls.
        EXPECT_EQ(look_at(second), Seen::Reaped) << "dropped: killed and reaped at once";
    }
    pid_t left = -1;
    {
        auto child = Child::spawn(sleeper(OnDrop::Leave));
        ASSERT_TRUE(child) << child.message();
        // Copied out of the block so that the pid outlives the handle, whose destruction at the
        // closing brace is what is being tested.
        left = child->pid();
    }
    EXPECT_EQ(look_at(left), Seen::Running) << "a server outlives a lost handle";
    // The sleeper would otherwise stay for ten minutes. Nothing in the test collects it, so a
    // later Reaped must come from the background reaper.
    ASSERT_EQ(::kill(left, SIGKILL), 0);
    EXPECT_TRUE(testing::wait_until([&] { return look_at(left) == Seen::Reaped; }, 10s))
        << "once it ends, it is reaped in the background";
}

// One thread reaps every released child, however many there are; stopping it
// leaves nothing running, and the next release starts it again.
TEST(ChildProcessTest, ReleasedChildrenShareOneReaper) {
    std::vector<pid_t> pids;
    // These sleepers are spawned with OnDrop::Kill, yet must survive the end of each round.
    // Releasing a handle therefore takes away its duty to kill.
    for (int index = 0; index < 20; ++index) {
        auto child = Child::spawn(sleeper());
        ASSERT_TRUE(child) << child.message();
        pids.push_back(child->pid());
        child->release();
    }
    EXPECT_EQ(threads_named("child-reaper"), 1);
    for (const pid_t pid : pids) EXPECT_EQ(look_at(pid), Seen::Running) << "released, not ended";
    for (const pid_t pid : pids) ::kill(pid, SIGKILL);
    // Polled, because the reaper works on its own thread. look_at cannot collect a child itself,
    // so reaching Reaped for all 20 proves the reaper did.
    EXPECT_TRUE(testing::wait_until(
        [&] { return std::all_of(pids.begin(), pids.end(), [](pid_t pid) { return look_at(pid) == Seen::Reaped; }); },
        10s));

    stop_child_reaper();
    // Checked once and not polled: the thread must be gone by the time stop_child_reaper returns.
    EXPECT_EQ(threads_named("child-reaper"), 0);
    auto again = Child::spawn(sleeper());
    ASSERT_TRUE(again) << again.message();
    const pid_t pid = again->pid();
    again->release();
    EXPECT_EQ(threads_named("child-reaper"), 1);
    ::kill(pid, SIGKILL);
    EXPECT_TRUE(testing::wait_until([&] { return look_at(pid) == Seen::Reaped; }, 10s));
}


namespace stop_cases {

// Runs `spec` on a thread of its own; the child says it has started by
// writing a line into `ready` (a FIFO), which the test waits for.
struct StoppableRun {
    // The child ends by itself only much later, so requesting a stop on this source is how the
    // test ends the run.
    std::stop_source stop;
    // Written by the thread and read only after the join in finish, so it needs no lock.
    std::optional<Result<ChildRun>> outcome;
    std::thread thread;

    // Returns only after the child has opened `ready` and written to it or closed it. The FIFO
    // must exist beforehand, and the program in `spec` must open it for writing, or the
    // constructor keeps waiting.
    StoppableRun(ChildSpec spec, const std::filesystem::path& ready) {
        spec.stop = stop.get_token();
        // The thread keeps `this`, so the object must stay where it was built until finish has
        // joined it.
        thread = std::thread([this, spec = std::move(spec)] { outcome.emplace(run_child(spec)); });
        std::ifstream fifo(ready);  // opens once the child opens it for writing
        std::string line;
        std::getline(fifo, line);
    }
    ChildRun finish() {
        // Joining first makes `outcome` complete before it is read. Call finish exactly once: a
        // thread cannot be joined twice, the result is moved out, and destroying the object with
        // the thread unjoined would end the process.
        thread.join();
        EXPECT_TRUE(*outcome) << outcome->message();
        return std::move(*outcome).value();
    }
};

}  // namespace stop_cases

TEST(ChildProcessTest, AStopEndsTheChildItsGroupOrAsksItFirst) {
    struct Case {
        std::string name;
        std::string program;  // python, with the FIFO as argv[1]
        // The 60 seconds of the second case far exceed what its handler needs, so "exit status: 3"
        // shows that the run ends with the child and does not sit out the grace.
        std::optional<std::chrono::milliseconds> grace;
        std::string status;
    };
    // Holds just the imports. Each script then writes the second file, and only afterwards the
    // FIFO line, so the grandchild's pid is on disk before the test can request a stop.
    const std::string announce = "import os, signal, subprocess, sys, time\n";
    const std::vector<Case> cases{
        // No grace: SIGKILL to the whole group at once, the grandchild included.
        {"killed at once",
         announce + "p = subprocess.Popen(['sleep', '600'])\nopen(sys.argv[2], 'w').write(str(p.pid))\n"
                    "open(sys.argv[1], 'w').write('go\\n')\ntime.sleep(600)\n",
         std::nullopt, "signal: 9"},
        // A grace: SIGINT first, which a willing child obeys. Its handler is
        // in place before it says it is ready, or the stop could come first.
        {"asked first",
         announce + "signal.signal(signal.SIGINT, lambda *a: os._exit(3))\nopen(sys.argv[2], 'w').write('0')\n"
                    "open(sys.argv[1], 'w').write('go\\n')\ntime.sleep(600)\n",
         std::chrono::milliseconds(60000), "exit status: 3"},
        // A child that ignores SIGINT is killed once the grace has passed.
        {"killed after the grace",
         announce + "signal.signal(signal.SIGINT, signal.SIG_IGN)\nopen(sys.argv[2], 'w').write('0')\n"
                    "open(sys.argv[1], 'w').write('go\\n')\ntime.sleep(600)\n",
         std::chrono::milliseconds(200), "signal: 9"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder folder;
        const auto fifo = folder.path() / "ready";
        ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
        // With -c, Python puts "-c" in argv[0], so the FIFO is argv[1] and the file for the
        // grandchild's pid is argv[2].
        ChildSpec spec = shell_free({"-c", c.program, fifo.string(), (folder.path() / "grandchild").string()});
        spec.own_process_group = true;
        spec.stop_grace = c.grace;
        stop_cases::StoppableRun running(spec, fifo);
        // Safe to ask now: the constructor above returned only after the child had set up its
        // signal handling and announced itself.
        running.stop.request_stop();
        const ChildRun run = running.finish();
        EXPECT_TRUE(run.stopped);
        EXPECT_FALSE(run.timed_out);
        EXPECT_EQ(run.status.text(), c.status);
        std::ifstream grandchild_file(folder.path() / "grandchild");
        pid_t grandchild = 0;
        grandchild_file >> grandchild;
        // Scripts without a grandchild write 0, which skips this check. Only the first case
        // records a real pid.
        if (grandchild > 0) {
            // Killed with its group; until init reaps it, it may linger as a zombie.
            std::string state = "R";
            for (int look = 0; look < 2000 && state != "Z" && state != "gone"; ++look) {
                std::ifstream stat("/proc/" + std::to_string(grandchild) + "/stat");
                std::string pid_text, comm;
                // The stat file begins with pid, name in brackets and state, as in "123 (sleep)
                // Z". The name has no blanks, so three reads reach the state. A failed read means
                // the process no longer exists.
                if (!(stat >> pid_text >> comm >> state)) state = "gone";
                if (state != "Z" && state != "gone") std::this_thread::yield();
            }
            EXPECT_TRUE(state == "Z" || state == "gone") << state;
        }
    }
}

TEST(ChildProcessTest, ARunWithoutAStopIsUntouchedByTheToken) {
    // Holding the source keeps a stop possible without ever requesting one. The run must end with
    // the child's own exit and leave `stopped` false.
    std::stop_source never_used;
    ChildSpec spec = shell_free({"-c", "print('done')"});
    spec.stop = never_used.get_token();
    auto run = run_child(spec);
    ASSERT_TRUE(run) << run.message();
    EXPECT_TRUE(run->status.success());
    EXPECT_FALSE(run->stopped);
    EXPECT_EQ(run->standard_output, "done\n");
}

}  // namespace
}  // namespace vantro::platform
