// A disk that takes a given number of bytes per file and then fails every
// write with "File too large", the way a full disk fails a writer half way:
// the process's file size limit, lowered for the life of the object. The
// signal that the limit sends is ignored so the write returns the error.
#pragma once

#include <signal.h>
#include <sys/resource.h>

#include <cstddef>

namespace vantro::testing {

class SmallDisk {
public:
    explicit SmallDisk(std::size_t bytes_per_file) {
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        ::sigaction(SIGXFSZ, &ignore, &previous_signal_);
        ::getrlimit(RLIMIT_FSIZE, &previous_limit_);
        rlimit small = previous_limit_;
        small.rlim_cur = static_cast<rlim_t>(bytes_per_file);
        ::setrlimit(RLIMIT_FSIZE, &small);
    }
    ~SmallDisk() {
        ::setrlimit(RLIMIT_FSIZE, &previous_limit_);
        ::sigaction(SIGXFSZ, &previous_signal_, nullptr);
    }
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;

private:
    struct sigaction previous_signal_ {};
    rlimit previous_limit_{};
};

}  // namespace vantro::testing
