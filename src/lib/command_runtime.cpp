#include "lib/command_runtime.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/owned_threads.h"

namespace vantro::lib {

namespace {

// Up to `most` named threads sharing one queue. A thread is started only when
// a job finds more work queued than threads waiting for it, so a pool that
// is rarely busy holds one or two threads, not its whole size.
class ElasticPool {
public:
    ElasticPool(std::size_t most, std::string name) : most_(most == 0 ? 1 : most), name_(std::move(name)) {}
    ~ElasticPool() { stop(); }

    void post(std::function<void()> work) { (void)post_unless_stopped(work); }

    // False, and nothing posted, once the pool has begun to stop.
    bool post_unless_stopped(std::function<void()>& work) {
        std::lock_guard lock(mutex_);
        if (stopped_) return false;
        queue_.push_back(std::move(work));
        if (queue_.size() <= idle_ || threads_.size() >= most_) {
            wake_.notify_one();
            return true;
        }
        try {
            const std::size_t index = threads_.size();
            threads_.emplace_back([this, index] { serve(index); });
        } catch (const std::system_error&) {
            // The threads there are take the work in turn; with none, the
            // refusal is the caller's, as std::thread's own is.
            if (threads_.empty()) {
                work = std::move(queue_.back());
                queue_.pop_back();
                throw;
            }
        }
        return true;
    }

    void stop() {
        std::deque<std::function<void()>> dropped;
        std::vector<std::thread> threads;
        {
            std::lock_guard lock(mutex_);
            stopped_ = true;
            dropped.swap(queue_);
            threads.swap(threads_);
        }
        wake_.notify_all();
        // What a dropped job holds (a call's answer, a connection) goes
        // outside the lock: its destructor may post again.
        dropped.clear();
        for (auto& thread : threads) {
            if (thread.joinable()) thread.join();
        }
    }

private:
    void serve(std::size_t index) {
        platform::name_current_thread(name_ + "-" + std::to_string(index));
        std::unique_lock lock(mutex_);
        for (;;) {
            ++idle_;
            wake_.wait(lock, [this] { return stopped_ || !queue_.empty(); });
            --idle_;
            if (stopped_) return;
            std::function<void()> work = std::move(queue_.front());
            queue_.pop_front();
            lock.unlock();
            work();
            work = nullptr;
            lock.lock();
        }
    }

    const std::size_t most_;
    const std::string name_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> queue_;  // guarded by mutex_
    std::size_t idle_ = 0;                     // guarded by mutex_: threads waiting for work
    bool stopped_ = false;                     // guarded by mutex_
    std::vector<std::thread> threads_;         // guarded by mutex_
};

}  // namespace

struct CommandRuntime::Pools {
    Pools(std::size_t async_workers, std::size_t blocking_threads, CallingThread calling_thread)
        : on_calling_thread(calling_thread == CallingThread::MayBeHeld),
          direct(kDirectCommandThreads, "command"),
          async(async_workers, "async"),
          blocking(blocking_threads, "blocking") {}
    const bool on_calling_thread;
    std::atomic<bool> stopped{false};
    ElasticPool direct;
    ElasticPool async;
    ElasticPool blocking;
};

CommandRuntime::CommandRuntime(std::size_t async_workers, std::size_t blocking_threads, CallingThread calling_thread)
    : pools_(std::make_unique<Pools>(async_workers, blocking_threads, calling_thread)) {}

CommandRuntime::~CommandRuntime() { stop(); }

void CommandRuntime::run_direct(std::function<void()> work) {
    if (!pools_->on_calling_thread) {
        pools_->direct.post(std::move(work));
        return;
    }
    if (!pools_->stopped.load()) work();
}

void CommandRuntime::run_async(std::function<void()> work) { pools_->async.post(std::move(work)); }
void CommandRuntime::run_blocking(std::function<void()> work) {
    if (!pools_->on_calling_thread) {
        pools_->blocking.post(std::move(work));
        return;
    }
    // The calling thread may be held, and a hand-off to another would cost
    // a wake-up each way: more than a small command's own work.
    if (!pools_->stopped.load()) work();
}

void CommandRuntime::run_async_or_here(std::function<void()> work) {
    if (!pools_->async.post_unless_stopped(work)) work();
}

void CommandRuntime::stop() {
    pools_->stopped = true;
    pools_->direct.stop();
    pools_->async.stop();
    pools_->blocking.stop();
}

}  // namespace vantro::lib
