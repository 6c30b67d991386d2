/*
 * Runs the application's GTK window around a WebKit view and answers the view's page, asset and
 * bridge requests through one router. Requests arrive on the main loop; bridge calls may be
 * answered from other threads, and those replies are brought back to the loop before WebKit is
 * touched. One Host on the stack of run_window holds the shared state, and the callbacks receive
 * its address, so it must outlive the loop and the teardown after it. Drags over the view and
 * requested dialogs travel the other way, as script events and as replies to the page.
 */
#include "lib/window_host.h"
#include "lib/window_module.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <gio/gunixinputstream.h>
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "infra/json/json_writer.h"
#include "infra/logging/logging.h"
#include "lib/asset_protocol.h"
#include "lib/page_files.h"
#include "lib/plugin_commands.h"
#include "lib/router.h"
#include "platform/desktop.h"
#include "platform/user_folders.h"

namespace vantro::lib {
namespace {

namespace json = infra::json;

const logging::Logger& window_host_log() {
    static const logging::Logger logger = logging::target("quorvel_ai_lib::window_host");
    return logger;
}

// A bridge body above this is not passed on: read_body gives up and the page receives a failure
// reply.
constexpr std::size_t kMaxBridgeBodyBytes = 64 * 1024 * 1024;
// Stretches up to this size are read at once; a larger one (a whole video)
// is streamed from the open file.
constexpr std::uint64_t kReadAtOnceBytes = 4 * 1024 * 1024;

// Frozen so that page scripts cannot change the members once the script has run.
constexpr const char* kShellMark =
    "window.__VANTRO_SHELL__ = Object.freeze({ host: 'window', bridge: 'ipc://localhost/', "
    "assets: 'asset://localhost/' });";

std::string json_quoted(std::string_view text) {
    std::string out;
    json::append_quoted(out, text);
    return out;
}

// The page's media elements get their asset addresses through the loopback
// relay: the view's media player reads no custom scheme. Everything else
// (images, fetches, the addresses the page keeps) stays on the asset scheme.
std::string shell_script(const AssetRelay* relay) {
    std::string script = kShellMark;
    if (relay == nullptr) return script;
    script += fmt::format(R"JS(
(() => {{
  const from = 'asset://localhost/';
  const to = {};
  const relayed = (value) => (typeof value === 'string' && value.startsWith(from) ? to + value.slice(from.length) : value);
  const isMedia = (node) => node instanceof HTMLMediaElement || node instanceof HTMLSourceElement;
  for (const type of [HTMLMediaElement, HTMLSourceElement]) {{
    const own = Object.getOwnPropertyDescriptor(type.prototype, 'src');
    Object.defineProperty(type.prototype, 'src', {{ ...own, set(value) {{ own.set.call(this, relayed(String(value))); }} }});
  }}
  const setAttribute = Element.prototype.setAttribute;
  Element.prototype.setAttribute = function (name, value) {{
    if (isMedia(this) && String(name).toLowerCase() === 'src') value = relayed(String(value));
    return setAttribute.call(this, name, value);
  }};
}})();
)JS",
                          json_quoted(relay->base()));
    return script;
}

bool is_web_link(std::string_view uri) {
    return uri.starts_with("http://") || uri.starts_with("https://") || uri.starts_with("mailto:");
}

// Case-insensitive glob for one extension: "png" becomes "*.[pP][nN][gG]".
std::string extension_pattern(std::string_view extension) {
    std::string pattern = "*.";
    for (char c : extension) {
        if (g_ascii_isalpha(c)) {
            pattern += '[';
            pattern += g_ascii_tolower(c);
            pattern += g_ascii_toupper(c);
            pattern += ']';
        } else if (c == '*' || c == '?' || c == '[') {
            // A glob character in an extension is put in brackets to match itself: "*" becomes
            // "[*]" and not a wildcard.
            pattern += '[';
            pattern += c;
            pattern += ']';
        } else {
            pattern += c;
        }
    }
    return pattern;
}

// The open dialog of the window: a native file chooser, modal to it.
class GtkDialogs final : public DialogHost {
public:
    void set_parent(GtkWindow* parent) { parent_ = parent; }

    void open(const DialogOpenOptions& options, api::ReplyHandle reply) override {
        // The request is copied to the heap because the chooser may open after this call has
        // returned. GTK must be used from the main loop's thread, so show runs there: at once if
        // the caller already owns the main context, otherwise when the loop gets to it. Ownership
        // of the copy passes through show to on_response, which frees it.
        auto* pending = new Pending{reply, options, this};
        g_main_context_invoke(nullptr, &GtkDialogs::show, pending);
    }

private:
    struct Pending {
        api::ReplyHandle reply;
        DialogOpenOptions options;
        GtkDialogs* owner;
    };

    static gboolean show(gpointer data) {
        auto* pending = static_cast<Pending*>(data);
        const DialogOpenOptions& options = pending->options;
        GtkFileChooserNative* chooser = gtk_file_chooser_native_new(
            options.title ? options.title->c_str() : nullptr, pending->owner->parent_,
            options.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN, nullptr,
            nullptr);
        GtkFileChooser* files = GTK_FILE_CHOOSER(chooser);
        gtk_file_chooser_set_select_multiple(files, options.multiple);
        // Restricts the choice to local files, since the answer is built from file names and not
        // from URIs.
        gtk_file_chooser_set_local_only(files, TRUE);
        for (const auto& filter : options.filters) {
            GtkFileFilter* gtk_filter = gtk_file_filter_new();
            gtk_file_filter_set_name(gtk_filter, filter.name.c_str());
            for (const auto& extension : filter.extensions) {
                gtk_file_filter_add_pattern(gtk_filter, extension_pattern(extension).c_str());
            }
            gtk_file_chooser_add_filter(files, gtk_filter);
        }
        if (options.default_path) {
            // A directory is opened as the starting folder; any other path is treated as a file to
            // preselect, which also opens its parent folder.
            if (g_file_test(options.default_path->c_str(), G_FILE_TEST_IS_DIR)) {
                gtk_file_chooser_set_current_folder(files, options.default_path->c_str());
            } else {
                gtk_file_chooser_set_filename(files, options.default_path->c_str());
            }
        }
        gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
        // Connected before the dialog is shown, so no response can come without a receiver. From
        // here on the handler owns pending.
        g_signal_connect(chooser, "response", G_CALLBACK(&GtkDialogs::on_response), pending);
        gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
        return G_SOURCE_REMOVE;
    }

    static void on_response(GtkNativeDialog* dialog, gint response, gpointer data) {
        // Takes ownership first, so the request is freed on every way out.
        std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
        // The answer is JSON text. Cancelling or closing the dialog leaves null; a single choice
        // gives one string, and a multiple choice gives an array even for one file, such as
        // ["/a.png"].
        std::string answer = "null";
        if (response == GTK_RESPONSE_ACCEPT) {
            std::vector<std::string> paths;
            GSList* names = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
            for (GSList* item = names; item != nullptr; item = item->next) {
                paths.emplace_back(static_cast<char*>(item->data));
            }
            g_slist_free_full(names, g_free);
            if (pending->options.multiple) {
                answer = "[";
                for (std::size_t index = 0; index < paths.size(); ++index) {
                    if (index > 0) answer += ',';
                    answer += json_quoted(paths[index]);
                }
                answer += "]";
            } else if (!paths.empty()) {
                answer = json_quoted(paths.front());
            }
        }
        pending->reply.send(api::Reply::ok(std::move(answer)));
        // Drops the reference from the chooser's creation; a native dialog is not owned by its
        // parent window.
        g_object_unref(dialog);
    }

    GtkWindow* parent_ = nullptr;
};

// The window's state, used on the main loop's thread. Members are destroyed in reverse order, so
// the router goes before the plugins, pages and assets it was built from, and the relay goes
// before the asset protocol it was started with. Keep that order when adding members.
struct Host {
    const AppContext* context = nullptr;
    WindowHooks hooks;
    GtkWidget* window = nullptr;
    WebKitWebView* view = nullptr;
    std::unique_ptr<PageFiles> pages;
    std::unique_ptr<AssetProtocol> assets;
    std::unique_ptr<AssetRelay> relay;  // none when it could not start
    EventListeners events;
    GtkDialogs dialogs;
    std::unique_ptr<PluginCommands> plugins;
    std::unique_ptr<Router> router;
    // Set by the first close request, so the closing hook runs once however many more arrive.
    bool closing = false;

    // The files being dragged over the window, as the drag's data gave them.
    bool dragging = false;
    // A leave has been announced but not yet reported to the page; further motion or a drop clears
    // it.
    bool leave_pending = false;
    std::vector<std::string> drag_paths;
};

// Replies may arrive from command threads after the window has gone; they are
// dropped then.
std::atomic<bool> g_host_alive{false};

// Turns a routed response into a stream the caller must unref, and sets length to the number of
// bytes it will deliver. In-memory bodies and short stretches are copied, so the stream does not
// depend on the response afterwards.
GInputStream* stream_of(const RouterResponse& routed, gint64& length) {
    length = static_cast<gint64>(routed.content_length());
    if (!routed.file) {
        GBytes* bytes = g_bytes_new(routed.body.data(), routed.body.size());
        GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
        g_bytes_unref(bytes);
        return stream;
    }
    const FileStretch& stretch = *routed.file;
    if (stretch.length <= kReadAtOnceBytes) {
        std::string data(static_cast<std::size_t>(stretch.length), '\0');
        std::size_t done = 0;
        while (done < data.size()) {
            // Reading at an explicit offset leaves the descriptor's own position alone. A read may
            // return less than asked, so the loop continues from what has arrived, retries after
            // an interrupting signal and stops at the end of the file or on an error.
            ssize_t got = ::pread(stretch.file->get(), data.data() + done, data.size() - done,
                                  static_cast<off_t>(stretch.offset + done));
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) break;
            done += static_cast<std::size_t>(got);
        }
        data.resize(done);
        // If the file has shrunk since the stretch was measured, the announced length must follow
        // what was really read, or WebKit would wait for bytes that do not exist.
        length = static_cast<gint64>(done);
        GBytes* bytes = g_bytes_new(data.data(), data.size());
        GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
        g_bytes_unref(bytes);
        return stream;
    }
    // Only a whole file is this long (ranges are cut far shorter), so the
    // stream ends where the stretch does.
    int fd = ::fcntl(stretch.file->get(), F_DUPFD_CLOEXEC, 0);
    ::lseek(fd, static_cast<off_t>(stretch.offset), SEEK_SET);
    // TRUE gives the duplicated descriptor to the stream, which closes it; the response's own
    // descriptor stays with its owner.
    return g_unix_input_stream_new(fd, TRUE);
}

// Answers a scheme request with the routed status, type, headers and body. A request may be
// finished once, so each path through the handlers must end in a single call.
void finish(WebKitURISchemeRequest* request, const RouterResponse& routed) {
    gint64 length = 0;
    GInputStream* stream = stream_of(routed, length);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, length);
    webkit_uri_scheme_response_set_status(response, static_cast<guint>(routed.status), nullptr);
    if (!routed.content_type.empty()) {
        webkit_uri_scheme_response_set_content_type(response, routed.content_type.c_str());
    }
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    for (const auto& header : routed.headers) {
        soup_message_headers_append(headers, header.name.c_str(), header.value.c_str());
    }
    // The response takes ownership of the headers here, so they are not freed below.
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
}

std::string request_header(WebKitURISchemeRequest* request, const char* name) {
    SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
    if (headers == nullptr) return {};
    const char* value = soup_message_headers_get_one(headers, name);
    return value == nullptr ? std::string() : std::string(value);
}

// Compares view pointers, so a request from any other view in the same context is refused.
bool from_our_view(WebKitURISchemeRequest* request, const Host& host) {
    return webkit_uri_scheme_request_get_web_view(request) == host.view;
}

void on_page_request(WebKitURISchemeRequest* request, gpointer data) {
    auto* host = static_cast<Host*>(data);
    if (!from_our_view(request, *host)) return finish(request, RouterResponse::text(403, "forbidden"));
    const char* path = webkit_uri_scheme_request_get_path(request);
    finish(request, host->router->page(path == nullptr ? "/" : path));
}

void on_asset_request(WebKitURISchemeRequest* request, gpointer data) {
    auto* host = static_cast<Host*>(data);
    if (!from_our_view(request, *host)) return finish(request, RouterResponse::text(403, "forbidden"));
    const char* path = webkit_uri_scheme_request_get_path(request);
    std::string range = request_header(request, "Range");
    std::optional<std::string_view> range_view;
    // An absent or empty Range header leaves the option unset, which asks for the file without a
    // range. The view points into the local string, which lives until the call has returned.
    if (!range.empty()) range_view = range;
    finish(request, host->router->asset(path == nullptr ? "" : path, range_view));
}

// The page and the bridge use different schemes and therefore different origins. Without this
// header the page's fetch could not read the reply, error replies included, so each answer given
// after the origin check passes through here.
RouterResponse with_bridge_headers(RouterResponse response) {
    response.headers.push_back({"Access-Control-Allow-Origin", std::string(kPageOrigin)});
    return response;
}

// Reads the whole body on the calling thread. A request without a body gives an empty string,
// whereas a read error or an oversized body gives nullopt, so the caller can tell the two apart.
std::optional<std::string> read_body(WebKitURISchemeRequest* request) {
    GInputStream* stream = webkit_uri_scheme_request_get_http_body(request);
    if (stream == nullptr) return std::string();
    std::string body;
    char buffer[64 * 1024];
    while (true) {
        gssize got = g_input_stream_read(stream, buffer, sizeof buffer, nullptr, nullptr);
        if (got < 0) {
            g_object_unref(stream);
            return std::nullopt;
        }
        if (got == 0) break;
        body.append(buffer, static_cast<std::size_t>(got));
        // Checked after each append, so the string can exceed the limit by at most one 64 KiB
        // buffer before the read is abandoned.
        if (body.size() > kMaxBridgeBodyBytes) {
            g_object_unref(stream);
            return std::nullopt;
        }
    }
    g_object_unref(stream);
    return body;
}

// A reply on its way to the main loop. It carries one reference to the request, which
// deliver_reply releases.
struct PendingReply {
    WebKitURISchemeRequest* request;
    api::Reply reply;
};

gboolean deliver_reply(gpointer data) {
    std::unique_ptr<PendingReply> pending(static_cast<PendingReply*>(data));
    // Once the host is marked gone the reply is dropped without touching WebKit, but the request's
    // reference is still released below.
    if (g_host_alive.load()) finish(pending->request, with_bridge_headers(bridge_response(std::move(pending->reply))));
    g_object_unref(pending->request);
    return G_SOURCE_REMOVE;
}

// Checks the sender, answers the preflight, then decodes the command and its arguments and hands
// them to the router. The reply comes later through deliver_reply, unless a check fails or the
// command is unknown; those cases are answered here.
void on_bridge_request(WebKitURISchemeRequest* request, gpointer data) {
    auto* host = static_cast<Host*>(data);
    const std::string origin = request_header(request, "Origin");
    // A missing Origin is accepted because the view check must hold in either case; an Origin that
    // is present has to match the page's exactly.
    if (!from_our_view(request, *host) || (!origin.empty() && origin != kPageOrigin)) {
        return finish(request, RouterResponse::text(403, "forbidden origin"));
    }
    const std::string method = webkit_uri_scheme_request_get_http_method(request)
                                   ? webkit_uri_scheme_request_get_http_method(request)
                                   : "GET";
    // The browser's preflight: a cross-origin POST with a JSON content type is sent only after
    // this answer permits the method and the header.
    if (method == "OPTIONS") {
        RouterResponse allowed = with_bridge_headers(RouterResponse::text(204, ""));
        allowed.headers.push_back({"Access-Control-Allow-Methods", "POST"});
        allowed.headers.push_back({"Access-Control-Allow-Headers", "Content-Type"});
        return finish(request, allowed);
    }
    if (method != "POST") return finish(request, with_bridge_headers(RouterResponse::text(405, "use POST")));

    const char* path = webkit_uri_scheme_request_get_path(request);
    std::string_view encoded = path == nullptr ? "" : path;
    // The path "/some_command" names the command "some_command"; percent escapes are decoded after
    // the slash is removed.
    if (encoded.starts_with('/')) encoded.remove_prefix(1);
    auto name = percent_decode(encoded);
    auto body = read_body(request);
    if (!name || !body) {
        return finish(request, with_bridge_headers(bridge_response(api::Reply::failure("unreadable bridge request"))));
    }
    auto arguments = read_bridge_body(request_header(request, "Content-Type"), std::move(body).value());
    if (!arguments) return finish(request, with_bridge_headers(bridge_response(api::Reply::failure(arguments.message()))));

    api::CommandCall call;
    call.command = *name;
    call.body = std::move(arguments).value();
    // WebKit's own reference may end when this handler returns, while the reply can come much
    // later. This one keeps the request alive until deliver_reply releases it.
    g_object_ref(request);
    call.reply = api::ReplyHandle([request](api::Reply reply) {
        // Runs on whichever thread sends the reply, so it only queues the work for the main
        // context. When sent from the main loop's thread, the delivery happens at once, possibly
        // before the router call below has returned.
        g_main_context_invoke(nullptr, deliver_reply, new PendingReply{request, std::move(reply)});
    });
    // Copied because the call is moved away on the next line and the name is still needed if no
    // such command exists.
    std::string command = call.command;
    if (!host->router->call(std::move(call))) {
        // A refused call sends no reply, so the reference taken above is released here and the
        // request is answered directly.
        g_object_unref(request);
        finish(request, with_bridge_headers(command_not_found_response(command)));
    }
}

// Keeps the view on the page's own origin. FALSE leaves the decision to WebKit, which allows the
// navigation; TRUE means it was settled here. Web links that the user clicked open in the
// desktop's browser, and everything else is ignored, including requests for new windows.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
        // Decisions about responses carry no navigation action, so they must leave before the cast
        // below.
        return FALSE;
    }
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri_text = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    const std::string uri = uri_text == nullptr ? "" : uri_text;
    // The trailing slash matters: without it, a longer host name that merely begins with the
    // page's origin would also match.
    const std::string own = std::string(kPageOrigin) + "/";
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
        (uri.starts_with(own) || uri == "about:blank" || uri == "about:srcdoc")) {
        return FALSE;
    }
    if (is_web_link(uri) && webkit_navigation_action_is_user_gesture(action)) {
        if (auto opened = platform::open_uri(uri); !opened) {
            window_host_log()->error("could not open a link in the browser: {}", opened.message());
        }
    } else if (is_web_link(uri)) {
        window_host_log()->info("the page tried to leave its origin without a click; not followed");
    }
    webkit_policy_decision_ignore(decision);
    return TRUE;
}

// Dispatches one DOM event per listener id, so nothing runs when nobody listens. The event name is
// quoted here, but the payload is pasted into the script as it is and must already be valid JSON.
void emit_event(Host& host, const std::string& event, const std::string& payload) {
    for (std::uint64_t id : host.events.listeners_of(event)) {
        std::string script = fmt::format(
            "window.dispatchEvent(new CustomEvent('vantro-shell-event', {{detail: {{event: {}, id: {}, payload: {}}}}}));",
            json_quoted(event), id, payload);
        webkit_web_view_evaluate_javascript(host.view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
    }
}

// Builds the event's JSON from the parts asked for, for example
// {"paths":["/a.png"],"position":{"x":20,"y":10}}. Over events leave the paths out, as the enter
// event has already carried them.
std::string drag_payload(const Host& host, bool with_paths, std::optional<std::pair<int, int>> position) {
    std::string payload = "{";
    if (with_paths) {
        payload += "\"paths\":[";
        for (std::size_t index = 0; index < host.drag_paths.size(); ++index) {
            if (index > 0) payload += ',';
            payload += json_quoted(host.drag_paths[index]);
        }
        payload += "]";
    }
    if (position) {
        if (with_paths) payload += ',';
        payload += fmt::format("\"position\":{{\"x\":{},\"y\":{}}}", position->first, position->second);
    }
    return payload + "}";
}

// GTK reports logical pixels and the page's events carry physical ones: at scale 2, the point (10,
// 5) becomes (20, 10).
std::pair<int, int> physical_position(const Host& host, gint x, gint y) {
    const int scale = gtk_widget_get_scale_factor(GTK_WIDGET(host.view));
    return {x * scale, y * scale};
}

void on_drag_data_received(GtkWidget*, GdkDragContext*, gint, gint, GtkSelectionData* data, guint, guint,
                           gpointer user_data) {
    auto* host = static_cast<Host*>(user_data);
    gchar** uris = gtk_selection_data_get_uris(data);
    // Data without URIs, such as dragged text, leaves the stored paths as they were.
    if (uris == nullptr) return;
    host->drag_paths.clear();
    for (gchar** uri = uris; *uri != nullptr; ++uri) {
        gchar* path = g_filename_from_uri(*uri, nullptr, nullptr);
        // URIs that do not name a local file convert to null and are skipped; g_free accepts null.
        if (path != nullptr) host->drag_paths.emplace_back(path);
        g_free(path);
    }
    g_strfreev(uris);
}

// The handlers below return FALSE so that WebKit sees every drag too: the
// page's own drag and drop keeps working beside the shell's events.
gboolean on_drag_motion(GtkWidget*, GdkDragContext*, gint x, gint y, guint, gpointer user_data) {
    auto* host = static_cast<Host*>(user_data);
    // Motion after a leave means the drag is still here, so a leave waiting to be reported is
    // withdrawn.
    host->leave_pending = false;
    const auto position = physical_position(*host, x, y);
    if (!host->dragging) {
        host->dragging = true;
        emit_event(*host, "drag-enter", drag_payload(*host, true, position));
    } else {
        emit_event(*host, "drag-over", drag_payload(*host, false, position));
    }
    return FALSE;
}

gboolean emit_pending_leave(gpointer user_data) {
    auto* host = static_cast<Host*>(user_data);
    // The flag is checked again at idle time, since a drop or new motion may have cleared the
    // leave since it was queued. The alive check keeps script from being sent to a window that is
    // shutting down.
    if (host->leave_pending && g_host_alive.load()) {
        host->leave_pending = false;
        host->dragging = false;
        host->drag_paths.clear();
        emit_event(*host, "drag-leave", "{}");
    }
    return G_SOURCE_REMOVE;
}

// GTK announces a leave just before a drop; the leave is held back until the
// loop is idle, and a drop in between cancels it.
void on_drag_leave(GtkWidget*, GdkDragContext*, guint, gpointer user_data) {
    auto* host = static_cast<Host*>(user_data);
    // A leave with no drag under way, for instance after a finished drop, has nothing to report.
    if (!host->dragging) return;
    host->leave_pending = true;
    g_idle_add(emit_pending_leave, host);
}

gboolean on_drag_drop(GtkWidget*, GdkDragContext*, gint x, gint y, guint, gpointer user_data) {
    auto* host = static_cast<Host*>(user_data);
    host->leave_pending = false;
    // Sent before the paths are cleared, because the payload is built from them.
    emit_event(*host, "drag-drop", drag_payload(*host, true, physical_position(*host, x, y)));
    host->dragging = false;
    host->drag_paths.clear();
    return FALSE;
}

// Shared by the window's close button and the stop signals. The closing hook runs while the loop
// and the window still exist; then the loop is told to end, and run_window continues after
// gtk_main.
void close_once(Host& host) {
    if (host.closing) return;
    host.closing = true;
    if (host.hooks.closing) host.hooks.closing();
    gtk_main_quit();
}

// The window is destroyed once the loop has ended, after the shutdown ran.
gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
    close_once(*static_cast<Host*>(data));
    // TRUE stops GTK's default handling, which would destroy the window right away.
    return TRUE;
}

gboolean on_stop_signal(gpointer data) {
    window_host_log()->info("stop signal received; closing the window");
    close_once(*static_cast<Host*>(data));
    // The source stays installed because run_window removes it by id; removing it here would leave
    // that id invalid.
    return G_SOURCE_CONTINUE;
}

gboolean on_ready(gpointer data) {
    auto* host = static_cast<Host*>(data);
    if (host->hooks.ready) host->hooks.ready();
    return G_SOURCE_REMOVE;
}

// Wraps the icon's RGBA rows, 128 bytes each for 32 pixels. The bytes are copied and the pixbuf
// keeps its own reference to them, so the context is not needed afterwards. The caller must unref
// the result.
GdkPixbuf* icon_pixbuf(const AppContext& context) {
    GBytes* bytes = g_bytes_new(context.icon.data(), context.icon.size());
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, kWindowIconSize,
                                                  kWindowIconSize, kWindowIconSize * 4);
    g_bytes_unref(bytes);
    return pixbuf;
}

// The web view's profile: in the per-user folder, so the page's storage
// outlives the process and updates of the program.
WebKitWebsiteDataManager* make_profile() {
    const std::string base = (platform::user_folder() / "webview").string();
    const std::string data = base + "/data";
    const std::string cache = base + "/cache";
    // Mode 0700 keeps newly created folders private to the user; existing folders are left as they
    // are.
    g_mkdir_with_parents(data.c_str(), 0700);
    g_mkdir_with_parents(cache.c_str(), 0700);
    return webkit_website_data_manager_new("base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(),
                                           nullptr);
}

WebKitWebContext* make_web_context(Host& host, WebKitWebsiteDataManager* profile) {
    WebKitWebContext* web_context = webkit_web_context_new_with_website_data_manager(profile);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context);
    for (std::string_view scheme : {kPageScheme, kAssetScheme, kBridgeScheme}) {
        const std::string name(scheme);
        // Marked secure so that WebKit does not treat these schemes as insecure content, and
        // CORS-enabled so that the page may send cross-origin requests to them.
        webkit_security_manager_register_uri_scheme_as_secure(security, name.c_str());
        webkit_security_manager_register_uri_scheme_as_cors_enabled(security, name.c_str());
    }
    // Handlers must be registered before the view loads its first address. They receive the Host's
    // address, so the Host has to outlive this context's requests.
    webkit_web_context_register_uri_scheme(web_context, std::string(kPageScheme).c_str(), on_page_request, &host,
                                           nullptr);
    webkit_web_context_register_uri_scheme(web_context, std::string(kAssetScheme).c_str(), on_asset_request, &host,
                                           nullptr);
    webkit_web_context_register_uri_scheme(web_context, std::string(kBridgeScheme).c_str(), on_bridge_request, &host,
                                           nullptr);
    return web_context;
}

// Builds the view with the shell script installed. The result has a floating reference, which the
// window takes over when the view is added to it.
WebKitWebView* make_view(Host& host, WebKitWebContext* web_context) {
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    const std::string shell = shell_script(host.relay.get());
    // Injected at document start so that the shell mark and the source wrappers exist before the
    // page's own scripts run, and in the top frame only, so embedded frames do not get them.
    WebKitUserScript* script = webkit_user_script_new(shell.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
    auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context,
                                              "user-content-manager", content, nullptr));
    g_object_unref(content);
    WebKitSettings* settings = webkit_web_view_get_settings(view);
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    webkit_settings_set_enable_javascript(settings, TRUE);
    webkit_settings_set_javascript_can_access_clipboard(settings, TRUE);

    g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), &host);
    g_signal_connect(view, "drag-data-received", G_CALLBACK(on_drag_data_received), &host);
    g_signal_connect(view, "drag-motion", G_CALLBACK(on_drag_motion), &host);
    g_signal_connect(view, "drag-leave", G_CALLBACK(on_drag_leave), &host);
    g_signal_connect(view, "drag-drop", G_CALLBACK(on_drag_drop), &host);
    return view;
}

// Runs pending work of the main loop for a while, without blocking in it.
void run_loop_for(std::chrono::milliseconds span) {
    const auto deadline = std::chrono::steady_clock::now() + span;
    while (std::chrono::steady_clock::now() < deadline) {
        // A non-blocking step returns false when nothing was ready; the 10 ms sleep then keeps the
        // wait from spinning. One long callback can still overrun the deadline.
        if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(10'000);
    }
}

}  // namespace

// Must succeed before run_window is called; it returns false, without ending the process, when no
// display can be opened.
bool start_gtk(int& argc, char**& argv) { return gtk_init_check(&argc, &argv); }

// Blocks until the window is closed, then takes everything down in order. The context and the
// dispatcher are used by reference and must stay valid throughout.
void run_window(const AppContext& context, Dispatcher& dispatcher, const WindowHooks& hooks) {
    Host host;
    host.context = &context;
    host.hooks = hooks;
    host.pages = std::make_unique<PageFiles>(context.page_files);
    host.assets = std::make_unique<AssetProtocol>(std::string(kPageOrigin), AssetScope::standard());
    // A relay that fails to start is not fatal: shell_script then leaves media addresses alone and
    // the window opens anyway.
    if (auto relay = AssetRelay::start(*host.assets)) {
        host.relay = std::move(relay).value();
    } else {
        window_host_log()->error("videos will not play in the window: {}", relay.message());
    }
    host.plugins = std::make_unique<PluginCommands>(host.dialogs, host.events);
    host.router = std::make_unique<Router>(dispatcher, *host.plugins, *host.pages, *host.assets);
    // Set before anything is loaded, since replies are discarded while it is false.
    g_host_alive = true;

    // The frame and title bar stay dark whatever the desktop's setting.
    g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", TRUE, nullptr);

    host.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    GtkWindow* window = GTK_WINDOW(host.window);
    gtk_window_set_title(window, std::string(context.window_title).c_str());
    gtk_window_set_default_size(window, context.window_width, context.window_height);
    gtk_window_set_position(window, GTK_WIN_POS_CENTER);
    gtk_window_set_resizable(window, TRUE);
    gtk_window_set_decorated(window, TRUE);
    gtk_widget_set_name(host.window, std::string(kMainWindowLabel).c_str());
    GdkPixbuf* icon = icon_pixbuf(context);
    gtk_window_set_icon(window, icon);
    g_object_unref(icon);
    host.dialogs.set_parent(window);

    WebKitWebsiteDataManager* profile = make_profile();
    WebKitWebContext* web_context = make_web_context(host, profile);
    host.view = make_view(host, web_context);
    gtk_container_add(GTK_CONTAINER(host.window), GTK_WIDGET(host.view));
    g_signal_connect(host.window, "delete-event", G_CALLBACK(on_delete), &host);

    // Loaded last, once the schemes, the view pointer and the signal handlers are in place; the
    // request check compares against that pointer.
    webkit_web_view_load_uri(host.view,
                             (std::string(kPageOrigin) + "/" + std::string(kMainWindowStartPath)).c_str());
    gtk_widget_show_all(host.window);
    gtk_window_present(window);

    // The stop signals are blocked in every thread; GLib takes them here
    // through its own handler once this thread accepts them.
    guint sources[] = {g_unix_signal_add(SIGINT, on_stop_signal, &host), g_unix_signal_add(SIGTERM, on_stop_signal, &host),
                       g_unix_signal_add(SIGHUP, on_stop_signal, &host)};
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGHUP);
    // Unblocked only after the handlers are installed; a signal arriving earlier would otherwise
    // take its default action and end the process without the closing hook.
    pthread_sigmask(SIG_UNBLOCK, &signals, nullptr);

    // An idle source, so the ready hook runs from inside the loop once it has no more urgent work.
    g_idle_add(on_ready, &host);
    gtk_main();

    // The reverse of the setup: blocking comes first, so no stop signal can meet its default
    // action once the handlers are removed and cut the teardown short.
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    for (guint source : sources) g_source_remove(source);
    // From here on late replies and drag leaves are dropped, although the loop still runs for
    // about another second below.
    g_host_alive = false;
    gtk_widget_hide(host.window);
    // The page's last writes to its storage travel to WebKit's storage
    // process and are committed there a moment later; leaving at once would
    // lose them. Closing the page and letting the loop run a little gives
    // them time.
    webkit_web_view_load_uri(host.view, "about:blank");
    run_loop_for(std::chrono::milliseconds(700));
    gtk_widget_destroy(host.window);
    // Lets WebKit handle the view's destruction before its context and profile are released.
    run_loop_for(std::chrono::milliseconds(300));
    g_object_unref(profile);
    g_object_unref(web_context);
}

}  // namespace vantro::lib

// The module's one entry point, looked up by name when the window is wanted.
extern "C" __attribute__((visibility("default"))) const vantro::lib::WindowModule* vantro_window_module() {
    // Static, so the returned pointer stays valid for as long as the module is loaded.
    static const vantro::lib::WindowModule module{&vantro::lib::start_gtk, &vantro::lib::run_window};
    return &module;
}
