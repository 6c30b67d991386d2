/*
 * Runs bodies on named threads that share one stop source. start keeps each thread beside a flag
 * the thread sets as its last step, and a later start joins and drops the entries whose flag is
 * set. close bars new threads before it requests the stop, and close_and_join then takes the
 * remaining threads out of the set and waits for them.
 */
#include "platform/owned_threads.h"

#include <pthread.h>

#include <algorithm>
#include <cassert>
#include <condition_variable>
#include <string>

namespace vantro::platform {

namespace {

// Linux allows 16 bytes including the closing NUL, and refuses a longer name instead of cutting
// it.
constexpr std::size_t kOsThreadNameBytes = 15;

}  // namespace

void name_current_thread(std::string_view name) {
    const std::string kept(name.substr(0, kOsThreadNameBytes));
    ::pthread_setname_np(::pthread_self(), kept.c_str());
}

bool sleep_unless_stopped(const std::stop_token& stop, std::chrono::milliseconds duration) {
    std::mutex mutex;
    std::condition_variable_any wake;
    std::unique_lock lock(mutex);
    // The predicate never holds, so a spurious wake-up goes back to waiting; only a stop or the
    // end of the duration returns.
    wake.wait_for(lock, stop, duration, [] { return false; });
    return stop.stop_requested();
}

OwnedThreads::~OwnedThreads() { close_and_join(); }

bool OwnedThreads::start(std::string_view name, Body body) {
    std::lock_guard lock(mutex_);
    if (closed_) return false;
    // A thread marked finished has left its body; joining it waits only for its exit.
    std::erase_if(running_, [](Running& entry) {
        if (!entry.finished->load()) return false;
        entry.thread.join();
        return true;
    });
    // The flag is shared because the entry holding it may move within the vector while the thread
    // runs.
    auto finished = std::make_shared<std::atomic<bool>>(false);
    std::thread thread([name = std::string(name), body = std::move(body), stop = stop_.get_token(), finished]() mutable {
        name_current_thread(name);
        body(stop);
        // What the body holds goes before the thread counts as finished, and
        // the thread touches nothing of the set afterwards.
        body = nullptr;
        finished->store(true);
    });
    running_.push_back({std::move(thread), std::move(finished)});
    return true;
}

void OwnedThreads::close() {
    {
        std::lock_guard lock(mutex_);
        closed_ = true;
    }
    stop_.request_stop();
}

void OwnedThreads::close_and_join() {
    close();
    std::vector<Running> running;
    {
        std::lock_guard lock(mutex_);
        // After the swap a later call, such as the destructor's, finds nothing left to join.
        running.swap(running_);
    }
    for (auto& entry : running) {
        assert(entry.thread.get_id() != std::this_thread::get_id() &&
               "a body released the last handle of its set's owner: it cannot wait for itself");
        entry.thread.join();
    }
}

}  // namespace vantro::platform
