#include "platform/child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <fstream>

#include <gtest/gtest.h>

#include "support/temp_folder.h"

namespace vantro::platform {
namespace {

using testing::TempFolder;

ChildSpec shell_free(std::vector<std::string> arguments) {
    ChildSpec spec;
    spec.program = "/usr/bin/python3";
    spec.arguments = std::move(arguments);
    spec.standard_output = ChildOutput::capture();
    spec.standard_error = ChildOutput::capture();
    return spec;
}

TEST(ChildProcessTest, EveryArgumentArrivesWholeAndNoShellReadsIt) {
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
    EXPECT_EQ(lines.substr(0, lines.find('\n')), "''");
    EXPECT_EQ(lines.substr(lines.find('\n') + 1), "[0, 1, 2, 3]\n");
}

TEST(ChildProcessTest, ExitTextsAndLargeOutputOnBothStreams) {
    struct Case {
        std::string code;
        std::string text;
    };
    const Case cases[] = {
        {"import sys; sys.exit(0)", "exit status: 0"},
        {"import sys; sys.exit(3)", "exit status: 3"},
        {"import os, signal; os.kill(os.getpid(), signal.SIGTERM)", "signal: 15"},
    };
    for (const auto& c : cases) {
        auto run = run_child(shell_free({"-c", c.code}));
        ASSERT_TRUE(run) << run.message();
        EXPECT_EQ(run->status.text(), c.text) << c.code;
    }
    // Far more than a pipe holds, on both streams at once: reading one while
    // the other fills must not deadlock.
    auto big = run_child(shell_free(
        {"-c", "import sys\nfor i in range(2000):\n sys.stdout.write('o'*1000)\n sys.stderr.write('e'*1000)"}));
    ASSERT_TRUE(big) << big.message();
    EXPECT_EQ(big->standard_output.size(), 2000000u);
    EXPECT_EQ(big->standard_error.size(), 2000000u);
}

TEST(ChildProcessTest, EnvironmentFolderAndFileOutput) {
    TempFolder folder;
    ChildSpec spec = shell_free({"-c", "import os; print(os.environ['VANTRO_X'], os.getcwd(), 'HOME' in os.environ)"});
    spec.environment = {{"VANTRO_X", "one"}, {"VANTRO_X", "two"}};
    spec.unset_environment = {"HOME"};
    spec.working_folder = folder.path();
    spec.standard_output = ChildOutput::append_to(folder / "out.txt");
    auto run = run_child(spec);
    ASSERT_TRUE(run) << run.message();
    std::ifstream in(folder / "out.txt");
    std::string line;
    std::getline(in, line);
    EXPECT_EQ(line, "two " + std::filesystem::canonical(folder.path()).string() + " False");
}

TEST(ChildProcessTest, TimeLimitEndsTheChildAndItsGroup) {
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

TEST(ChildProcessTest, MissingProgramIsAStartFailureAndDetachedChildrenRun) {
    ChildSpec missing;
    missing.program = "/nonexistent/program";
    auto run = run_child(missing);
    ASSERT_FALSE(run);
    EXPECT_EQ(run.message(), "No such file or directory (os error 2)");

    ChildSpec bare;
    bare.program = "vantro-no-such-program-on-path";
    EXPECT_FALSE(run_child(bare));

    TempFolder folder;
    ChildSpec detached;
    detached.program = "/usr/bin/python3";
    detached.arguments = {"-c", "open(r'" + (folder / "done").string() + "', 'w').write('yes')"};
    ASSERT_TRUE(spawn_detached(detached));
    for (int wait = 0; wait < 500 && !std::filesystem::exists(folder / "done"); ++wait)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(std::filesystem::exists(folder / "done"));
    EXPECT_FALSE(spawn_detached(shell_free({"-c", "pass"}))) << "captured streams need a reader";
}

TEST(ChildProcessTest, ChildGivesStatusThroughTryWaitAndDiesWithItsOwner) {
    ChildSpec spec;
    spec.program = "/usr/bin/sleep";
    spec.arguments = {"30"};
    pid_t pid = -1;
    {
        auto child = Child::spawn(spec);
        ASSERT_TRUE(child) << child.message();
        pid = child->pid();
        auto status = child->try_wait();
        ASSERT_TRUE(status);
        EXPECT_FALSE(status->has_value());
    }
    // Reaped by the owner's end: the pid no longer names our child.
    EXPECT_EQ(::kill(pid, 0), -1);
}

}  // namespace
}  // namespace vantro::platform
