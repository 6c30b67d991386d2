// Threads that work in the background, kept by their owner so that they can
// all be asked to stop and waited for before what they touch goes away. A
// detached thread may still be mid-step (writing an event, resolving a
// folder from the process environment, formatting a record through a table
// that lives until exit) when the application state, a test's folder or the
// process itself is being torn down.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string_view>
#include <thread>
#include <vector>

namespace vantro::platform {

// Names the calling thread for the system's tools. The OS keeps the first
// 15 bytes of the name; logs that need the whole name carry it themselves.
void name_current_thread(std::string_view name);

// Sleeps for `duration`, or less when a stop is requested; true when it was.
bool sleep_unless_stopped(const std::stop_token& stop, std::chrono::milliseconds duration);

class OwnedThreads {
public:
    // Every body is handed the set's stop token; a body that may run long
    // (a transfer, a wait, a retry pause) ends soon after a stop is requested.
    using Body = std::function<void(std::stop_token)>;

    OwnedThreads() = default;
    // Stops and waits for every thread, as `close_and_join` does.
    ~OwnedThreads();
    OwnedThreads(const OwnedThreads&) = delete;
    OwnedThreads& operator=(const OwnedThreads&) = delete;

    // Runs `body` on a new thread named `name`; false, and nothing runs, once
    // the set is closed. Threads that have finished are waited for here, so
    // a long life of short threads does not pile them up. Throws
    // std::system_error when the system refuses the thread, as std::thread
    // does.
    bool start(std::string_view name, Body body);

    // From here on nothing starts, and the bodies' stop token reports a stop;
    // returns at once. Lets the threads wind down while their owner does
    // other parts of its shutdown.
    void close();

    // Closes the set, then waits for every thread started before. Joins
    // without the set's lock, so a thread may still try to start another
    // meanwhile. A body never holds an owning handle of the set's owner: the
    // set is then never closed by one of its own threads, which could not
    // wait for itself.
    void close_and_join();

private:
    struct Running {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> finished;
    };

    std::stop_source stop_;
    std::mutex mutex_;
    bool closed_ = false;           // guarded by mutex_
    std::vector<Running> running_;  // guarded by mutex_
};

}  // namespace vantro::platform
