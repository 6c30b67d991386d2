// The one request router of the page. Both hosts, the window and the serve
// mode, hand it what the web view asks for: the page's own files, local files
// through the asset protocol, and calls of named commands and of the shell's
// plugin commands through the bridge. Admission (which origin, which token)
// is the host's; what is answered is decided here, once.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "api/command_call.h"
#include "lib/asset_protocol.h"
#include "lib/dispatcher.h"
#include "lib/page_files.h"
#include "lib/plugin_commands.h"
#include "lib/router_message.h"
#include "platform/result.h"

namespace vantro::lib {

// The arguments of a bridge call from its body: a JSON object (an empty body
// is an empty object), or the raw bytes when sent as application/octet-stream.
Result<api::ArgumentBody> read_bridge_body(std::string_view content_type, std::string body);

// The HTTP form of a bridge answer: 200 and the result JSON, or 400 and the
// failure text as one JSON string. The reply is taken over: a listing's
// answer can be megabytes.
RouterResponse bridge_response(api::Reply reply);
// 404 with "Command {} not found" as one JSON string.
RouterResponse command_not_found_response(std::string_view name);

class Router {
public:
    Router(Dispatcher& dispatcher, PluginCommands& plugins, const PageFiles& pages, const AssetProtocol& assets)
        : dispatcher_(dispatcher), plugins_(plugins), pages_(pages), assets_(assets) {}

    RouterResponse page(std::string_view path) const { return pages_.serve(path); }
    RouterResponse asset(std::string_view encoded_path, std::optional<std::string_view> range) const {
        return assets_.serve(encoded_path, range);
    }

    // Runs the call; it is answered through its reply handle, at once or
    // later from another thread. False when the name is no command at all
    // (the call is then left unanswered for the host).
    bool call(api::CommandCall call);

private:
    Dispatcher& dispatcher_;
    PluginCommands& plugins_;
    const PageFiles& pages_;
    const AssetProtocol& assets_;
};

}  // namespace vantro::lib
