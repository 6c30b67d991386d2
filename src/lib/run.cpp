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
#include "infra/logging/bootstrap_log.h"
#include "infra/logging/logging.h"
#include "infra/config/paths.h"
#include "lib/command_table.h"
#include "lib/page_files.h"
#include "lib/plugin_commands.h"
#include "lib/serve_mode.h"
#include "lib/window_config.h"
#include "lib/window_module.h"
#include "platform/heap.h"

namespace vantro::lib {
namespace fs = std::filesystem;
namespace {

const logging::Logger& run_log() {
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
    run_log()->info("Quorvel AI 窗口已就绪");
    run_log()->info("应用日志: {}", infra::config::app_log_path().string());
    run_log()->info("ComfyUI 日志目录: {} (comfyui.stdout.log / comfyui.stderr.log / runtime-events.jsonl)",
                infra::config::app_logs_dir().string());
}

// Both exit triggers pass through here; the first one does the work.
void shutdown_on_exit(std::shared_ptr<app_state::AppState>& state) {
    static std::once_flag once;
    std::call_once(once, [&] {
        if (state) {
            state->shutdown_runtime();
            state->shutdown();
        }
        state.reset();
    });
}

// Answers that a test queued for the open dialog of the serve mode, which has
// no dialog to show. The window host never reads them.
std::vector<std::string> test_dialog_answers() {
    auto text = infra::config::env_text("VANTRO_TEST_DIALOG_ANSWERS");
    if (!text) return {};
    auto answers = QueuedDialogAnswers::parse(*text);
    if (!answers) {
        run_log()->warn("VANTRO_TEST_DIALOG_ANSWERS ignored: {}", answers.message());
        return {};
    }
    return std::move(answers).value();
}

constexpr std::size_t kContextStackBytes = 8 * 1024 * 1024;

// Builds the application context on a thread of its own with an 8 MiB stack,
// as the shell's context needs, and waits for it.
Result<AppContext> context_on_large_stack() {
    struct Job {
        AppContext context;
    } job;
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, kContextStackBytes);
    pthread_t thread;
    auto body = [](void* data) -> void* {
        static_cast<Job*>(data)->context = generate_context(embedded_page_files());
        return nullptr;
    };
    int created = pthread_create(&thread, &attributes, body, &job);
    pthread_attr_destroy(&attributes);
    if (created != 0) return fail("unable to create thread with 8MiB stack");
    pthread_join(thread, nullptr);
    return job.context;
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
    platform::keep_freed_memory_for_reuse();
    auto options = parse_options(argc, argv);
    if (!options) {
        std::fprintf(stderr, "%s\n", options.message().c_str());
        return kUsageStatus;
    }

    // Before any other thread exists: the renderer choice is an environment
    // variable that WebKit reads.
    std::string renderer_line;
    if (!options->serve) renderer_line = choose_webview_renderer();

    infra::config::load_env_files();
    logging::app_log("application starting");

    std::error_code ignored;
    fs::create_directories(infra::config::app_logs_dir(), ignored);
    logging::app_log(fmt::format("file logging enabled: {}", infra::config::app_log_path().string()));

    auto created = app_state::AppState::create();
    if (!created) {
        std::string line = fmt::format("failed to initialize application state: {}", created.message());
        logging::app_log(line);
        return kStartupFailureStatus;
    }
    std::shared_ptr<app_state::AppState> state = std::move(created).value();

    auto context = context_on_large_stack();
    if (!context) {
        logging::app_log(context.message());
        return kStartupFailureStatus;
    }

    // From here on the logging facility records.
    logging::attach_standard_sinks(infra::config::app_logs_dir(), options->serve
                                                                      ? logging::ConsoleStream::StandardError
                                                                      : logging::ConsoleStream::StandardOutput);

    // The serve mode reads every call on a thread that may be held (it starts
    // another when all are): a direct or blocking command runs there. The
    // window's one thread must never be held: its direct commands go to
    // command threads, its blocking ones to the blocking pool.
    CommandRuntime runtime(4, 32, options->serve ? CallingThread::MayBeHeld : CallingThread::MustNotBeHeld);
    Dispatcher dispatcher(command_table(), state, runtime);
    auto stop_everything = [&] {
        runtime.stop();
        shutdown_on_exit(state);
        logging::detach_all();
    };

    if (options->serve) {
        const PageFiles pages(context->page_files);
        QueuedDialogAnswers dialog_answers(test_dialog_answers());
        auto started = ServeMode::start(dispatcher, pages, dialog_answers, options->port);
        if (!started) {
            logging::app_log(started.message());
            stop_everything();
            return kStartupFailureStatus;
        }
        std::unique_ptr<ServeMode> serve = std::move(started).value();
        setup();
        std::string line = "serving " + serve->address() + "\n";
        std::fwrite(line.data(), 1, line.size(), stdout);
        std::fflush(stdout);
        wait_for_stop_signal();
        serve->stop();
        stop_everything();
        return 0;
    }

    auto window = load_window_module();
    if (!window) {
        std::fprintf(stderr, "vantro: %s\nRun `vantro --serve` and open the address it prints in a browser instead.\n",
                     window.message().c_str());
        run_log()->error("{}", window.message());
        stop_everything();
        return kStartupFailureStatus;
    }
    if (!window->start_gtk(argc, argv)) {
        std::fprintf(stderr,
                     "vantro: no display to open the window on (DISPLAY and WAYLAND_DISPLAY name none that can be "
                     "opened).\nRun `vantro --serve` and open the address it prints in a browser instead.\n");
        run_log()->error("no display: the window cannot open");
        stop_everything();
        return kStartupFailureStatus;
    }
    run_log()->info("{}", renderer_line);
    WindowHooks hooks;
    hooks.ready = [] { setup(); };
    // Closing the window runs the runtime shutdown before the loop ends.
    hooks.closing = [&] { shutdown_on_exit(state); };
    window->run_window(*context, dispatcher, hooks);
    stop_everything();
    return 0;
}

}  // namespace vantro::lib
