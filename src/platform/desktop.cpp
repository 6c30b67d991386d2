/*
 * Hands files, folders and addresses to the user's desktop, trying GLib's way first and a plainer
 * one after it. Paths become file URIs before anything is launched. Revealing a file asks the file
 * manager over the session bus and, without a reply, opens the parent folder through the same
 * route as any other address.
 */
#include "platform/desktop.h"

#include <gio/gio.h>

#include <memory>
#include <string>

#include "platform/child_process.h"
#include "platform/path_from_text.h"

namespace vantro::platform {
namespace {

constexpr int kFileManagerCallTimeoutMs = 5000;

struct GErrorDeleter {
    // `unique_ptr` skips its deleter for null, so an error pointer that was never set can be
    // wrapped as it is.
    void operator()(GError* error) const { g_error_free(error); }
};
using GErrorPtr = std::unique_ptr<GError, GErrorDeleter>;

struct GFreeDeleter {
    void operator()(gchar* text) const { g_free(text); }
};
using GTextPtr = std::unique_ptr<gchar, GFreeDeleter>;

struct GObjectDeleter {
    void operator()(gpointer object) const { g_object_unref(object); }
};

Result<std::string> file_uri(const std::filesystem::path& path) {
    if (holds_nul(path)) return Error{std::string(kPathHoldsNul)};
    std::error_code ignored;
    // On failure this gives an empty path, which g_filename_to_uri refuses as not absolute, so the
    // failure still surfaces below.
    const auto absolute = std::filesystem::absolute(path, ignored);
    GError* raw_error = nullptr;
    GTextPtr uri(g_filename_to_uri(absolute.c_str(), nullptr, &raw_error));
    GErrorPtr error(raw_error);
    if (!uri) return Error{error ? error->message : "cannot form a file address"};
    return std::string(uri.get());
}

}  // namespace

Status open_uri(std::string_view uri) {
    // GLib needs a terminated string, which a view does not promise.
    const std::string address(uri);
    GError* raw_error = nullptr;
    if (g_app_info_launch_default_for_uri(address.c_str(), nullptr, &raw_error)) return ok();
    GErrorPtr error(raw_error);
    const std::string gio_text = error ? error->message : "no default handler";

    ChildSpec spec;
    spec.program = "xdg-open";
    spec.arguments = {address};
    // Success here means that xdg-open was started, not that it opened the address; its exit
    // status is not seen.
    auto started = spawn_detached(spec);
    if (started) return ok();
    return Error{gio_text + "; xdg-open: " + started.message()};
}

Status open_folder(const std::filesystem::path& folder) {
    const std::string uri = TRY(file_uri(folder));
    return open_uri(uri);
}

Status reveal_in_file_manager(const std::filesystem::path& path) {
    const std::string uri = TRY(file_uri(path));
    GError* raw_error = nullptr;
    std::unique_ptr<GDBusConnection, GObjectDeleter> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &raw_error));
    GErrorPtr bus_error(raw_error);
    if (bus) {
        GVariantBuilder items;
        g_variant_builder_init(&items, G_VARIANT_TYPE("as"));
        g_variant_builder_add(&items, "s", uri.c_str());
        // GLib expects the error pointer to be null before each call that may set it.
        raw_error = nullptr;
        // The call takes over the floating tuple, and building the tuple consumes `items`, so only
        // the reply needs releasing.
        GVariant* reply = g_dbus_connection_call_sync(
            bus.get(), "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
            "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(ass)", &items, ""), nullptr,
            G_DBUS_CALL_FLAGS_NONE, kFileManagerCallTimeoutMs, nullptr, &raw_error);
        GErrorPtr call_error(raw_error);
        if (reply != nullptr) {
            g_variant_unref(reply);
            return ok();
        }
    }
    // Reached without a bus or after a failed call; "/a/b.txt" then opens "/a", with no file
    // selected.
    std::error_code ignored;
    auto parent = std::filesystem::absolute(path, ignored).parent_path();
    return open_folder(parent);
}

}  // namespace vantro::platform
