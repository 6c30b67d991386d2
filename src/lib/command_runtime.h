// Where commands run: the `direct` and `blocking` commands either where the
// host delivers the call (the serve mode, where every call arrives on a
// thread that may be held: it starts another when all are) or, for the
// window, whose one thread must never be held, the direct ones on a small
// pool of command threads, so a slow direct command never holds a quick one,
// and the blocking ones on a larger blocking pool; a pool of worker threads
// for the `async` jobs. Each pool starts a thread only when work finds
// every started one busy, so a start-up pays for no thread it does not use.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>

namespace vantro::lib {

// Whether the thread that delivers a call may be held by the command it
// carries.
enum class CallingThread { MustNotBeHeld, MayBeHeld };

// The most command threads the window's direct commands may hold at once.
inline constexpr std::size_t kDirectCommandThreads = 4;

class CommandRuntime {
public:
    CommandRuntime(std::size_t async_workers = 4, std::size_t blocking_threads = 32,
                   CallingThread calling_thread = CallingThread::MustNotBeHeld);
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
