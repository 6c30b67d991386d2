// The serve mode: the application without a window, for tests and for
// machines without a display. It listens on the loopback address only and
// answers `POST /ipc/<command>` (the arguments object as the JSON body, the
// token in `X-Vantro-Token`) through the same dispatcher the window uses.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "lib/dispatcher.h"
#include "platform/result.h"

namespace vantro::lib {

// The largest request body the serve mode reads; a larger one is answered 413.
inline constexpr std::size_t kMaxServeBodyBytes = 64 * 1024 * 1024;

class ServeMode {
public:
    // Binds 127.0.0.1:`port` (0: a free port) and starts answering.
    static Result<std::unique_ptr<ServeMode>> start(Dispatcher& dispatcher, std::uint16_t port);
    ~ServeMode();
    ServeMode(const ServeMode&) = delete;
    ServeMode& operator=(const ServeMode&) = delete;

    std::uint16_t port() const;
    const std::string& token() const;
    // "http://127.0.0.1:PORT/?token=TOKEN"
    std::string address() const;
    void stop();

    struct Server;

private:
    explicit ServeMode(std::unique_ptr<Server> server);
    std::unique_ptr<Server> server_;
};

// A fresh random token: 32 random bytes in lower-case hexadecimal.
std::string make_serve_token();

}  // namespace vantro::lib
