/*
 * Answers the names that begin with "plugin:". `PluginCommands::invoke` first refuses a name that
 * is not on the fixed list, then carries out the few commands this host has, and answers the
 * remaining listed ones as not supported. Arguments are bound before a listener or dialog is
 * touched, so a call with bad arguments changes nothing. The listener registry and the queue of
 * dialog answers each guard their state with their own mutex.
 */
#include "lib/plugin_commands.h"

#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "api/binding.h"
#include "infra/json/json_text.h"
#include "lib/window_config.h"

namespace vantro::lib {
namespace {

namespace json = infra::json;

// Being listed only gets a name past the refusal; carrying it out needs a branch in
// `PluginCommands::invoke`. The size must be kept equal to the number of names: too small does not
// compile, and too large leaves empty names at the end that would match an empty command.
constexpr std::array<std::string_view, 94> kAllowed{
    // app
    "plugin:app|version", "plugin:app|name", "plugin:app|tauri_version", "plugin:app|identifier",
    "plugin:app|bundle_type", "plugin:app|register_listener", "plugin:app|remove_listener",
    // dialog
    "plugin:dialog|ask", "plugin:dialog|confirm", "plugin:dialog|message", "plugin:dialog|open",
    "plugin:dialog|save",
    // event
    "plugin:event|emit", "plugin:event|emit_to", "plugin:event|listen", "plugin:event|unlisten",
    // image
    "plugin:image|new", "plugin:image|from_bytes", "plugin:image|from_path", "plugin:image|rgba",
    "plugin:image|size",
    // log
    "plugin:log|log",
    // menu
    "plugin:menu|new", "plugin:menu|append", "plugin:menu|prepend", "plugin:menu|insert", "plugin:menu|remove",
    "plugin:menu|remove_at", "plugin:menu|items", "plugin:menu|get", "plugin:menu|popup",
    "plugin:menu|create_default", "plugin:menu|set_as_app_menu", "plugin:menu|set_as_window_menu",
    "plugin:menu|text", "plugin:menu|set_text", "plugin:menu|is_enabled", "plugin:menu|set_enabled",
    "plugin:menu|set_accelerator", "plugin:menu|set_as_windows_menu_for_nsapp",
    "plugin:menu|set_as_help_menu_for_nsapp", "plugin:menu|is_checked", "plugin:menu|set_checked",
    "plugin:menu|set_icon",
    // path
    "plugin:path|resolve_directory", "plugin:path|resolve", "plugin:path|normalize", "plugin:path|join",
    "plugin:path|dirname", "plugin:path|extname", "plugin:path|basename", "plugin:path|is_absolute",
    // resources
    "plugin:resources|close",
    // tray
    "plugin:tray|new", "plugin:tray|get_by_id", "plugin:tray|remove_by_id", "plugin:tray|set_icon",
    "plugin:tray|set_menu", "plugin:tray|set_tooltip", "plugin:tray|set_title", "plugin:tray|set_visible",
    "plugin:tray|set_temp_dir_path", "plugin:tray|set_icon_as_template", "plugin:tray|set_show_menu_on_left_click",
    // webview
    "plugin:webview|get_all_webviews", "plugin:webview|webview_position", "plugin:webview|webview_size",
    "plugin:webview|internal_toggle_devtools",
    // window: queries, and maximize or restore
    "plugin:window|get_all_windows", "plugin:window|scale_factor", "plugin:window|inner_position",
    "plugin:window|outer_position", "plugin:window|inner_size", "plugin:window|outer_size",
    "plugin:window|is_fullscreen", "plugin:window|is_minimized", "plugin:window|is_maximized",
    "plugin:window|is_focused", "plugin:window|is_decorated", "plugin:window|is_resizable",
    "plugin:window|is_maximizable", "plugin:window|is_minimizable", "plugin:window|is_closable",
    "plugin:window|is_visible", "plugin:window|is_enabled", "plugin:window|title",
    "plugin:window|current_monitor", "plugin:window|primary_monitor", "plugin:window|monitor_from_point",
    "plugin:window|available_monitors", "plugin:window|cursor_position", "plugin:window|theme",
    "plugin:window|is_always_on_top", "plugin:window|internal_toggle_maximize",
};

// A successful reply carries JSON text, so a plain string has to be quoted before it is sent.
std::string quoted(std::string_view text) {
    std::string out;
    json::append_quoted(out, text);
    return out;
}

// Compares the whole name, case included; there are no patterns, so each command needs its own
// entry.
bool allowed(std::string_view name) { return std::find(kAllowed.begin(), kAllowed.end(), name) != kAllowed.end(); }

// The new id is the answer, as a bare JSON number. A binding failure returns together with its
// reply, so the call is not answered twice.
void answer_listen(const api::CommandCall& call, EventListeners& events) {
    auto event = api::bind_argument<std::string>(call, "event");
    if (!event) return call.reply.send(api::Reply::failure(event.message()));
    call.reply.send(api::Reply::ok(std::to_string(events.listen(*event))));
}

// Both arguments are bound before the registry is changed. The answer is null whether or not the
// id was registered.
void answer_unlisten(const api::CommandCall& call, EventListeners& events) {
    auto event = api::bind_argument<std::string>(call, "event");
    if (!event) return call.reply.send(api::Reply::failure(event.message()));
    auto id = api::bind_argument<std::uint64_t>(call, "eventId");
    if (!id) return call.reply.send(api::Reply::failure(id.message()));
    events.unlisten(*event, *id);
    call.reply.send(api::Reply::ok("null"));
}

}  // namespace

// Tests the prefix alone, so an unknown plugin name also counts and is left for `PluginCommands`
// to refuse.
bool is_plugin_command(std::string_view name) { return name.starts_with(kPluginPrefix); }

std::span<const std::string_view> allowed_plugin_commands() { return kAllowed; }

const json::RecordDescriptor<DialogFilter>& DialogFilter::descriptor() {
    static const json::RecordDescriptor<DialogFilter> descriptor{
        "DialogFilter",
        {json::field("name", &DialogFilter::name), json::field("extensions", &DialogFilter::extensions)}};
    return descriptor;
}

// Ties the JSON keys to the members; the names differ only for "defaultPath". The descriptor is
// built on the first call and lives until the program ends, so the reference may be kept.
const json::RecordDescriptor<DialogOpenOptions>& DialogOpenOptions::descriptor() {
    static const json::RecordDescriptor<DialogOpenOptions> descriptor{
        "DialogOpenOptions",
        {json::field("directory", &DialogOpenOptions::directory, json::Presence::Defaulted),
         json::field("multiple", &DialogOpenOptions::multiple, json::Presence::Defaulted),
         json::field("title", &DialogOpenOptions::title, json::Presence::Optional),
         json::field("filters", &DialogOpenOptions::filters, json::Presence::Defaulted),
         json::field("defaultPath", &DialogOpenOptions::default_path, json::Presence::Optional)}};
    return descriptor;
}

// Checks every answer up front and turns it back into JSON text, which `open` can send unchanged.
// [null, "/a", ["/b", "/c"]] gives three answers; one element of another kind refuses the whole
// list.
Result<std::vector<std::string>> QueuedDialogAnswers::parse(std::string_view answers_json) {
    auto parsed = json::parse_json_text(answers_json);
    if (!parsed) return std::move(parsed).error();
    if (parsed->kind != json::NodeKind::Array) return fail("dialog answers must be a JSON array");
    std::vector<std::string> answers;
    for (const auto& element : parsed->elements) {
        // `all_of` holds for an empty array, so [] is accepted as a list of no paths.
        bool paths = element.kind == json::NodeKind::Array &&
                     std::all_of(element.elements.begin(), element.elements.end(),
                                 [](const json::JsonNode& path) { return path.kind == json::NodeKind::String; });
        if (!element.is_null() && element.kind != json::NodeKind::String && !paths) {
            return fail("a dialog answer is null, a path or a list of paths");
        }
        answers.push_back(json::write_value(json::value_from_node(element)));
    }
    return answers;
}

// The options are not looked at, so a queued answer need not fit `multiple`. The lock is held
// while the reply is sent: two opens at once take different answers, and the reply must not call
// `open` again on the same thread.
void QueuedDialogAnswers::open(const DialogOpenOptions&, api::ReplyHandle reply) {
    std::lock_guard lock(mutex_);
    if (next_ >= answers_.size()) {
        reply.send(api::Reply::failure("the open dialog cannot be shown without a window"));
        return;
    }
    reply.send(api::Reply::ok(answers_[next_++]));
}

// Ids come from one counter shared by all events and are not reused after `unlisten`: the first
// listener gets 1 and the next gets 2, even for another event.
std::uint64_t EventListeners::listen(const std::string& event) {
    std::lock_guard lock(mutex_);
    std::uint64_t id = next_id_++;
    by_event_[event].push_back(id);
    return id;
}

// An unknown event or id is ignored. An event that loses its last listener leaves the map, so
// names no longer in use do not pile up.
void EventListeners::unlisten(const std::string& event, std::uint64_t id) {
    std::lock_guard lock(mutex_);
    auto found = by_event_.find(event);
    if (found == by_event_.end()) return;
    std::erase(found->second, id);
    if (found->second.empty()) by_event_.erase(found);
}

// Gives a copy, in order of registration, so the caller can walk it without the lock while
// listeners come and go.
std::vector<std::uint64_t> EventListeners::listeners_of(const std::string& event) const {
    std::lock_guard lock(mutex_);
    auto found = by_event_.find(event);
    return found == by_event_.end() ? std::vector<std::uint64_t>{} : found->second;
}

void PluginCommands::invoke(const api::CommandCall& call) {
    const std::string& name = call.command;
    // Comes before every branch below, so a command added there stays refused until its name is on
    // the list too.
    if (!allowed(name)) {
        call.reply.send(api::Reply::failure(fmt::format("Command {} not allowed by ACL", name)));
        return;
    }
    if (name == "plugin:app|name") return call.reply.send(api::Reply::ok(quoted(kProductName)));
    if (name == "plugin:app|version") return call.reply.send(api::Reply::ok(quoted(kAppVersion)));
    if (name == "plugin:app|identifier") return call.reply.send(api::Reply::ok(quoted(kAppIdentifier)));
    if (name == "plugin:event|listen") return answer_listen(call, events_);
    if (name == "plugin:event|unlisten") return answer_unlisten(call, events_);
    if (name == "plugin:dialog|open") {
        auto options = api::bind_argument<DialogOpenOptions>(call, "options");
        if (!options) return call.reply.send(api::Reply::failure(options.message()));
        // `options` is gone once this call returns, so a host that answers later must copy what it
        // needs from it; the reply handle is passed along for that later answer.
        dialogs_.open(*options, call.reply);
        return;
    }
    // Reached by listed names without a branch, such as "plugin:dialog|save";
    // "plugin:window|close" is not listed and was refused above.
    call.reply.send(api::Reply::failure(fmt::format("Command {} is not supported on this host", name)));
}

}  // namespace vantro::lib
