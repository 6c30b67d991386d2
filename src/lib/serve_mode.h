// The serve mode: the application without a window, for tests and for
// machines without a display. It listens on the loopback address only and
// serves the page, the asset protocol and the command bridge on one origin,
// through the same router the window uses:
//   POST /ipc/<command>  the arguments object as the JSON body, the token in
//                        `X-Vantro-Token`;
//   GET /asset/<path>    a local file, the path percent-encoded as one component;
//   GET anything else    the page's files.
// Page and asset requests are admitted by a cookie that the first page load
// sets from the `token` in its address.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "lib/dispatcher.h"
#include "lib/page_files.h"
#include "lib/plugin_commands.h"
#include "platform/result.h"

namespace vantro::lib {

// The largest request body the serve mode reads; a larger one is answered 413,
// as soon as its headers say so or, for a chunked body, once it grows past.
inline constexpr std::size_t kMaxServeBodyBytes = 64 * 1024 * 1024;
// A request's headers must be complete this long after its first byte; a
// client that dribbles them is cut off, so it cannot hold a connection slot.
inline constexpr std::chrono::seconds kServeHeaderDeadline{3};
// A kept-alive connection that sends nothing for this long is closed.
inline constexpr std::chrono::seconds kServeIdleKeepAlive{5};
// Connections one client address may hold open at once; more are closed as
// they arrive.
inline constexpr std::size_t kMaxServeConnectionsPerClient = 128;
// Where the asset protocol lives on the serve mode's origin.
inline constexpr std::string_view kServeAssetPrefix = "/asset";
inline constexpr std::string_view kServeTokenCookie = "vantro_token";

class ServeMode {
public:
    // Binds 127.0.0.1:`port` (0: a free port) and starts answering. The
    // dialog host answers `plugin:dialog|open`. A test may shorten the
    // headers' deadline so it need not sit out the full one.
    static Result<std::unique_ptr<ServeMode>> start(
        Dispatcher& dispatcher, const PageFiles& pages, DialogHost& dialogs, std::uint16_t port,
        std::chrono::milliseconds header_deadline = kServeHeaderDeadline);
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

}  // namespace vantro::lib
