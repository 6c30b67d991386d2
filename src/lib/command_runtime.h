// Where commands run: one command thread for the `direct` commands, which run
// one at a time in the order the page called them (never on the window's own
// thread, so a slow one cannot freeze it); a pool of worker threads for the
// `async` jobs; and a larger blocking pool for the `blocking` work.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>

namespace vantro::lib {

class CommandRuntime {
public:
    CommandRuntime(std::size_t async_workers = 4, std::size_t blocking_threads = 32);
    ~CommandRuntime();
    CommandRuntime(const CommandRuntime&) = delete;
    CommandRuntime& operator=(const CommandRuntime&) = delete;

    void run_direct(std::function<void()> work);
    void run_async(std::function<void()> work);
    void run_blocking(std::function<void()> work);
    // On the `async` workers, or at once on the calling thread once they
    // have stopped: the completion of a transfer that shutdown ended must
    // still answer its call.
    void run_async_or_here(std::function<void()> work);

    // Finishes the work already running and stops every thread; work that has
    // not started is dropped.
    void stop();

private:
    struct Pools;
    std::unique_ptr<Pools> pools_;
};

}  // namespace vantro::lib
