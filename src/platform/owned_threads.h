// The threads that work on the runtime in the background, kept by their
// owner so that they can all be waited for before what they touch goes away.
// A detached thread may still be mid-step (writing an event, resolving a
// folder from the process environment, formatting a record through a table
// that lives until exit) when the application state, a test's folder or the
// process itself is being torn down.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace vantro::infra::runtime {

class BackgroundThreads {
public:
    BackgroundThreads() = default;
    // Waits for every thread, as `close_and_join` does.
    ~BackgroundThreads();
    BackgroundThreads(const BackgroundThreads&) = delete;
    BackgroundThreads& operator=(const BackgroundThreads&) = delete;

    // Runs `body` on a new thread; false, and nothing runs, once the set is
    // closed. Threads that have finished are waited for here, so a long life
    // of short threads does not pile them up. Throws std::system_error when
    // the system refuses the thread, as std::thread does.
    bool start(std::function<void()> body);

    // From here on nothing starts; waits for every thread started before.
    // The calling thread, when it is one of them, is let go instead: it may
    // be closing the set of its own owner on its way out. Joins without the
    // set's lock, so a thread may still try to start another meanwhile.
    void close_and_join();

private:
    struct Running {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> finished;
    };

    std::mutex mutex_;
    bool closed_ = false;           // guarded by mutex_
    std::vector<Running> running_;  // guarded by mutex_
};

}  // namespace vantro::infra::runtime
