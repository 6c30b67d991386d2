#include "lib/run.h"

#include <pthread.h>
#include <signal.h>

#include <cstdio>
#include <memory>
#include <mutex>
#include <system_error>

#include <fmt/format.h>

#include "app_state/app_state.h"
#include "infra/config/env_files.h"
#include "infra/logging/logging.h"
#include "infra/config/paths.h"
#include "lib/bootstrap_log.h"
#include "lib/command_table.h"
#include "lib/page_files.h"
#include "lib/plugin_commands.h"
#include "lib/serve_mode.h"

namespace vantro::lib {
namespace fs = std::filesystem;
namespace {

const logging::Logger& log() {
    static const logging::Logger logger = logging::target("quorvel_ai_lib");
    return logger;
}

// The signals that ask the application to stop. They are blocked in every
// thread (threads inherit the mask from here) and taken by the main thread
// alone, so no handler runs in the middle of another thread's work.
sigset_t stop_signals() {
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGHUP);
    return signals;
}

void block_stop_signals() {
    sigset_t signals = stop_signals();
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
}

int wait_for_stop_signal() {
    sigset_t signals = stop_signals();
    int received = 0;
    while (sigwait(&signals, &received) != 0) {
    }
    return received;
}

// Once the event loop is ready.
void setup() {
    log()->info("Quorvel AI 窗口已就绪");
    log()->info("应用日志: {}", app_log_path().string());
    log()->info("ComfyUI 日志目录: {} (comfyui.stdout.log / comfyui.stderr.log / runtime-events.jsonl)",
                app_logs_dir().string());
}

// Both exit triggers pass through here; the first one does the work.
void shutdown_on_exit(std::shared_ptr<app_state::AppState>& state) {
    static std::once_flag once;
    std::call_once(once, [&] { state.reset(); });
}

// Answers that a test queued for the open dialog of the serve mode, which has
// no dialog to show. The window host never reads them.
std::vector<std::string> test_dialog_answers() {
    auto text = infra::config::env_text("VANTRO_TEST_DIALOG_ANSWERS");
    if (!text) return {};
    auto answers = QueuedDialogAnswers::parse(*text);
    if (!answers) {
        log()->warn("VANTRO_TEST_DIALOG_ANSWERS ignored: {}", answers.message());
        return {};
    }
    return std::move(answers).value();
}

struct Options {
    bool serve = false;
    std::uint16_t port = 0;
};

Result<Options> parse_options(int argc, char** argv) {
    Options options;
    for (int index = 1; index < argc; ++index) {
        std::string_view argument = argv[index];
        if (argument == "--serve") {
            options.serve = true;
        } else if (argument == "--port" && index + 1 < argc) {
            auto port = infra::config::parse_port(argv[++index]);
            if (!port) return fail("invalid port: {}", argv[index]);
            options.port = *port;
        } else {
            return fail("usage: vantro [--serve [--port N]]");
        }
    }
    return options;
}

}  // namespace

int run(int argc, char** argv) {
    block_stop_signals();
    auto options = parse_options(argc, argv);
    if (!options) {
        std::fprintf(stderr, "%s\n", options.message().c_str());
        return kUsageStatus;
    }

    infra::config::load_env_files();
    app_log("application starting");

    std::error_code ignored;
    fs::create_directories(app_logs_dir(), ignored);
    app_log(fmt::format("file logging enabled: {}", app_log_path().string()));

    auto created = app_state::AppState::create();
    if (!created) {
        std::string line = fmt::format("failed to initialize application state: {}", created.message());
        app_log(line);
        return kStartupFailureStatus;
    }
    std::shared_ptr<app_state::AppState> state = std::move(created).value();

    // From here on the logging facility records.
    logging::attach_standard_sinks(app_logs_dir(), options->serve ? logging::ConsoleStream::StandardError
                                                                  : logging::ConsoleStream::StandardOutput);
    setup();

    CommandRuntime runtime;
    Dispatcher dispatcher(command_table(), state, runtime);
    const PageFiles pages(embedded_page_files());
    QueuedDialogAnswers dialog_answers(test_dialog_answers());
    std::unique_ptr<ServeMode> serve;
    if (options->serve) {
        auto started = ServeMode::start(dispatcher, pages, dialog_answers, options->port);
        if (!started) {
            app_log(started.message());
            return kStartupFailureStatus;
        }
        serve = std::move(started).value();
        std::string line = "serving " + serve->address() + "\n";
        std::fwrite(line.data(), 1, line.size(), stdout);
        std::fflush(stdout);
    } else {
        log()->warn("no window in this build; use --serve to reach the application from a browser");
    }

    wait_for_stop_signal();
    if (serve) serve->stop();
    runtime.stop();
    shutdown_on_exit(state);
    logging::detach_all();
    return 0;
}

}  // namespace vantro::lib
