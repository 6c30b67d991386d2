// A desktop for the tests that open folders and links: one handler for web
// links and folders that appends each address it was given (as Python's
// repr of its argument list) to a log file, a private session bus, and a
// file manager on that bus that answers ShowItems and remembers the items.
#pragma once

#include <gio/gio.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/child_process.h"
#include "support/temp_folder.h"

namespace vantro::testing {

class DesktopStandIn {
public:
    DesktopStandIn() {
        namespace fs = std::filesystem;
        fs::create_directories(root_ / "data/applications");
        fs::create_directories(root_ / "config");
        fs::create_directories(root_ / "empty");
        const auto recorder = root_ / "record";
        std::ofstream(recorder) << "#!/usr/bin/python3\nimport sys\nopen(r'" << log().string()
                                << "', 'a').write(repr(sys.argv[1:]) + '\\n')\n";
        fs::permissions(recorder, fs::perms::owner_all);
        std::ofstream(root_ / "data/applications/vantro-recorder.desktop")
            << "[Desktop Entry]\nType=Application\nName=Recorder\nExec=" << recorder.string()
            << " %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;inode/directory;\n";
        std::ofstream(root_ / "config/mimeapps.list")
            << "[Default Applications]\nx-scheme-handler/http=vantro-recorder.desktop\n"
               "x-scheme-handler/https=vantro-recorder.desktop\ninode/directory=vantro-recorder.desktop\n";
    }

    // The variables that point GIO at this desktop; an empty value removes
    // the variable. The system data folder keeps the MIME database that
    // tells a folder by its type.
    std::map<std::string, std::optional<std::string>> environment() const {
        return {{"XDG_DATA_HOME", (root_ / "data").string()},
                {"XDG_DATA_DIRS", "/usr/share"},
                {"XDG_CONFIG_HOME", (root_ / "config").string()},
                {"XDG_CONFIG_DIRS", (root_ / "empty").string()},
                {"XDG_CURRENT_DESKTOP", std::nullopt},
                {"DISPLAY", std::nullopt}};
    }

    // Sets the variables in this process. GIO reads them once per process,
    // so this comes before its first use.
    void apply_here() const {
        for (const auto& [name, value] : environment()) {
            if (value) ::setenv(name.c_str(), value->c_str(), 1);
            else ::unsetenv(name.c_str());
        }
    }

    std::filesystem::path log() const { return root_ / "opened"; }
    void forget() const { std::filesystem::remove(log()); }

    // The first complete line of the log; the handler runs as a child of its
    // own, so this waits for it.
    std::string opened() const {
        for (int attempt = 0; attempt < 6000; ++attempt) {
            std::string text = read_log();
            if (!text.empty() && text.back() == '\n') return text;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return read_log();
    }

private:
    std::string read_log() const {
        // Through the stream's buffer: GCC 12 sees a null dereference that
        // cannot happen in the iterator form once it is inlined at -O2.
        std::ifstream in(log(), std::ios::binary);
        std::ostringstream text;
        if (in) text << in.rdbuf();
        return text.str();
    }

    TempFolder root_;
};

// A private session bus: Debian's dbus-daemon, ended with this object.
class SessionBus {
public:
    SessionBus() {
        platform::ChildSpec spec;
        spec.program = "/usr/bin/dbus-daemon";
        spec.arguments = {"--session", "--nofork", "--print-address=1"};
        spec.standard_output = platform::ChildOutput::capture();
        auto daemon = platform::Child::spawn(spec);
        if (!daemon) throw std::runtime_error("dbus-daemon: " + daemon.message());
        daemon_.emplace(std::move(daemon).value());
        char byte = 0;
        while (::read(daemon_->stdout_pipe(), &byte, 1) == 1 && byte != '\n') address_ += byte;
        if (address_.empty()) throw std::runtime_error("dbus-daemon printed no address");
    }

    const std::string& address() const { return address_; }

private:
    std::optional<platform::Child> daemon_;
    std::string address_;
};

// A file manager on a session bus: it owns org.freedesktop.FileManager1,
// answers ShowItems and remembers what it was asked to show. Its name is
// released when the object ends.
class FakeFileManager {
public:
    explicit FakeFileManager(const std::string& address) {
        thread_ = std::thread([this, address] { serve(address); });
        std::unique_lock lock(mutex_);
        ready_.wait_for(lock, std::chrono::seconds(10), [this] { return ready_flag_; });
    }
    ~FakeFileManager() {
        if (loop_ != nullptr) g_main_loop_quit(loop_);
        thread_.join();
    }
    FakeFileManager(const FakeFileManager&) = delete;
    FakeFileManager& operator=(const FakeFileManager&) = delete;

    std::vector<std::string> shown() {
        std::lock_guard lock(mutex_);
        return shown_;
    }
    bool ready() const { return owned_; }

private:
    void serve(const std::string& address) {
        GMainContext* context = g_main_context_new();
        g_main_context_push_thread_default(context);
        GDBusConnection* connection = g_dbus_connection_new_for_address_sync(
            address.c_str(),
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, nullptr);
        static const char* kInterface =
            "<node><interface name='org.freedesktop.FileManager1'><method name='ShowItems'>"
            "<arg type='as' name='uris' direction='in'/><arg type='s' name='startup' direction='in'/>"
            "</method></interface></node>";
        GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kInterface, nullptr);
        static const GDBusInterfaceVTable vtable{&FakeFileManager::on_call, nullptr, nullptr, {}};
        if (connection != nullptr) {
            g_dbus_connection_register_object(connection, "/org/freedesktop/FileManager1", info->interfaces[0], &vtable,
                                              this, nullptr, nullptr);
            GVariant* reply = g_dbus_connection_call_sync(
                connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
                g_variant_new("(su)", "org.freedesktop.FileManager1", 0u), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000,
                nullptr, nullptr);
            owned_ = reply != nullptr;
            if (reply != nullptr) g_variant_unref(reply);
        }
        loop_ = g_main_loop_new(context, FALSE);
        {
            std::lock_guard lock(mutex_);
            ready_flag_ = true;
        }
        ready_.notify_all();
        if (connection != nullptr) g_main_loop_run(loop_);
        g_main_loop_unref(loop_);
        g_dbus_node_info_unref(info);
        if (connection != nullptr) {
            // Closed at once, so the bus releases the name before the next caller asks for it.
            g_dbus_connection_close_sync(connection, nullptr, nullptr);
            g_object_unref(connection);
        }
        g_main_context_pop_thread_default(context);
        g_main_context_unref(context);
    }

    static void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters,
                        GDBusMethodInvocation* invocation, gpointer self) {
        auto* manager = static_cast<FakeFileManager*>(self);
        GVariantIter* uris = nullptr;
        const gchar* startup = nullptr;
        g_variant_get(parameters, "(as&s)", &uris, &startup);
        const gchar* uri = nullptr;
        {
            std::lock_guard lock(manager->mutex_);
            while (g_variant_iter_next(uris, "&s", &uri)) manager->shown_.emplace_back(uri);
        }
        g_variant_iter_free(uris);
        g_dbus_method_invocation_return_value(invocation, nullptr);
    }

    std::thread thread_;
    GMainLoop* loop_ = nullptr;
    std::mutex mutex_;
    std::condition_variable ready_;
    bool ready_flag_ = false;
    bool owned_ = false;
    std::vector<std::string> shown_;
};

}  // namespace vantro::testing
