#include "infra/runtime/background_threads.h"

#include <algorithm>

namespace vantro::infra::runtime {

BackgroundThreads::~BackgroundThreads() { close_and_join(); }

bool BackgroundThreads::start(std::function<void()> body) {
    std::lock_guard lock(mutex_);
    if (closed_) return false;
    // A thread marked finished has left its body; joining it waits only for its exit.
    std::erase_if(running_, [](Running& entry) {
        if (!entry.finished->load()) return false;
        entry.thread.join();
        return true;
    });
    auto finished = std::make_shared<std::atomic<bool>>(false);
    std::thread thread([body = std::move(body), finished]() mutable {
        body();
        // What the body holds may be the last handle of this set's owner;
        // it goes before the thread counts as finished, and the thread
        // touches nothing of the set afterwards.
        body = nullptr;
        finished->store(true);
    });
    running_.push_back({std::move(thread), std::move(finished)});
    return true;
}

void BackgroundThreads::close_and_join() {
    std::vector<Running> running;
    {
        std::lock_guard lock(mutex_);
        closed_ = true;
        running.swap(running_);
    }
    for (auto& entry : running) {
        if (entry.thread.get_id() == std::this_thread::get_id()) entry.thread.detach();
        else entry.thread.join();
    }
}

}  // namespace vantro::infra::runtime
