#include "platform/unique_fd.h"

#include <unistd.h>

namespace vantro::platform {

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
}

int UniqueFd::release() noexcept {
    const int fd = fd_;
    fd_ = -1;
    return fd;
}

void UniqueFd::reset(int fd) noexcept {
    // Not retried on EINTR: Linux releases the descriptor even then, and a
    // second close could hit a descriptor another thread has just opened.
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
}

}  // namespace vantro::platform
