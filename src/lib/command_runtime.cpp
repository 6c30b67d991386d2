#include "lib/command_runtime.h"

#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include "platform/owned_threads.h"

namespace vantro::lib {
namespace asio = boost::asio;

namespace {

// One io_context served by a fixed set of named threads.
class ThreadGroup {
public:
    ThreadGroup(std::size_t count, std::string name) : guard_(asio::make_work_guard(context_)) {
        for (std::size_t index = 0; index < count; ++index) {
            threads_.emplace_back([this, name, index] {
                platform::name_current_thread(name + "-" + std::to_string(index));
                context_.run();
            });
        }
    }
    ~ThreadGroup() { stop(); }

    void post(std::function<void()> work) { asio::post(context_, std::move(work)); }
    // False, and nothing posted, once the group has begun to stop.
    bool post_unless_stopped(std::function<void()>& work) {
        std::lock_guard lock(stop_mutex_);
        if (stopped_) return false;
        asio::post(context_, std::move(work));
        return true;
    }

    void stop() {
        {
            std::lock_guard lock(stop_mutex_);
            stopped_ = true;
        }
        guard_.reset();
        context_.stop();
        for (auto& thread : threads_) {
            if (thread.joinable()) thread.join();
        }
        threads_.clear();
    }

private:
    std::mutex stop_mutex_;
    bool stopped_ = false;
    asio::io_context context_;
    asio::executor_work_guard<asio::io_context::executor_type> guard_;
    std::vector<std::thread> threads_;
};

}  // namespace

struct CommandRuntime::Pools {
    Pools(std::size_t async_workers, std::size_t blocking_threads)
        : direct(1, "command"), async(async_workers, "async"), blocking(blocking_threads, "blocking") {}
    ThreadGroup direct;
    ThreadGroup async;
    ThreadGroup blocking;
};

CommandRuntime::CommandRuntime(std::size_t async_workers, std::size_t blocking_threads)
    : pools_(std::make_unique<Pools>(async_workers, blocking_threads)) {}

CommandRuntime::~CommandRuntime() { stop(); }

void CommandRuntime::run_direct(std::function<void()> work) { pools_->direct.post(std::move(work)); }
void CommandRuntime::run_async(std::function<void()> work) { pools_->async.post(std::move(work)); }
void CommandRuntime::run_blocking(std::function<void()> work) { pools_->blocking.post(std::move(work)); }

void CommandRuntime::run_async_or_here(std::function<void()> work) {
    if (!pools_->async.post_unless_stopped(work)) work();
}

void CommandRuntime::stop() {
    pools_->direct.stop();
    pools_->async.stop();
    pools_->blocking.stop();
}

}  // namespace vantro::lib
