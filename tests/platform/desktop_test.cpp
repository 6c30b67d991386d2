#include "platform/desktop.h"

#include <gio/gio.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <thread>

#include <gtest/gtest.h>

#include "api/paths.h"
#include "platform/child_process.h"
#include "support/temp_folder.h"

namespace vantro::platform {
namespace {

namespace fs = std::filesystem;
using testing::ScopedEnvironment;
using testing::TempFolder;

std::string read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Waits for `path` to hold a line; the handler runs as a child of its own.
std::string wait_for_line(const fs::path& path) {
    for (int attempt = 0; attempt < 500; ++attempt) {
        std::string text = read(path);
        if (!text.empty() && text.back() == '\n') return text;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return read(path);
}

// The desktop of these tests: one handler for web links and folders that
// writes the address it was given, as one argument, to a file. The
// variables are set before GIO reads them for the first time in the process.
class DesktopTest : public ::testing::Test {
protected:
    // GIO reads the XDG folders once per process: one desktop for the whole suite.
    static void SetUpTestSuite() {
        desktop_ = new TempFolder();
        const auto& root = *desktop_;
        fs::create_directories(root / "data/applications");
        fs::create_directories(root / "config");
        fs::create_directories(root / "empty");
        const auto recorder = root / "record";
        std::ofstream(recorder) << "#!/usr/bin/python3\nimport sys\nopen(r'" << (root / "opened").string()
                                << "', 'a').write(repr(sys.argv[1:]) + '\\n')\n";
        fs::permissions(recorder, fs::perms::owner_all);
        std::ofstream(root / "data/applications/vantro-recorder.desktop")
            << "[Desktop Entry]\nType=Application\nName=Recorder\nExec=" << recorder.string()
            << " %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;inode/directory;\n";
        std::ofstream(root / "config/mimeapps.list")
            << "[Default Applications]\nx-scheme-handler/http=vantro-recorder.desktop\n"
               "x-scheme-handler/https=vantro-recorder.desktop\ninode/directory=vantro-recorder.desktop\n";
        ::setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
        // The system folder keeps the MIME database that tells a folder by its type.
        ::setenv("XDG_DATA_DIRS", "/usr/share", 1);
        ::setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
        ::setenv("XDG_CONFIG_DIRS", (root / "empty").c_str(), 1);
        ::unsetenv("XDG_CURRENT_DESKTOP");
        ::unsetenv("DISPLAY");
    }
    static void TearDownTestSuite() {
        delete desktop_;
        desktop_ = nullptr;
    }
    void SetUp() override { fs::remove(*desktop_ / "opened"); }

    std::string opened() { return wait_for_line(*desktop_ / "opened"); }
    fs::path opened_log() const { return *desktop_ / "opened"; }

    static TempFolder* desktop_;
    ScopedEnvironment bus_{"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/vantro-bus"};
};

TempFolder* DesktopTest::desktop_ = nullptr;

TEST_F(DesktopTest, AWebLinkReachesTheHandlerWhole) {
    const std::string url = "https://example.test/a b?x=1&y='2';$(touch /tmp/vantro-never)#frag";
    ASSERT_TRUE(api::paths::open_external_url("  " + url + " "));
    EXPECT_EQ(opened(), "[\"" + std::string("https://example.test/a b?x=1&y='2';$(touch /tmp/vantro-never)#frag") + "\"]\n");
    EXPECT_FALSE(fs::exists("/tmp/vantro-never"));
}

TEST_F(DesktopTest, FoldersOpenAndRevealFallsBackToTheFolderWithoutAFileManager) {
    TempFolder work;
    fs::create_directory(work / "a folder");
    std::ofstream(work / "a folder/file.txt") << "x";
    ASSERT_TRUE(api::paths::open_directory((work / "a folder").string()));
    EXPECT_EQ(opened(), "['" + (work / "a folder").string() + "']\n");
    fs::remove(opened_log());
    ASSERT_TRUE(api::paths::reveal_path_in_file_manager((work / "a folder/file.txt").string()));
    EXPECT_EQ(opened(), "['" + (work / "a folder").string() + "']\n");
}

// A file manager on a private session bus: it answers ShowItems and
// remembers what it was asked to show.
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
        if (connection != nullptr) g_object_unref(connection);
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

TEST_F(DesktopTest, RevealAsksTheFileManagerToSelectTheFile) {
    ChildSpec spec;
    spec.program = "/usr/bin/dbus-daemon";
    spec.arguments = {"--session", "--nofork", "--print-address=1"};
    spec.standard_output = ChildOutput::capture();
    auto daemon = Child::spawn(spec);
    ASSERT_TRUE(daemon) << daemon.message();
    std::string address;
    char byte = 0;
    while (::read(daemon->stdout_pipe(), &byte, 1) == 1 && byte != '\n') address += byte;
    ASSERT_FALSE(address.empty());
    ScopedEnvironment bus("DBUS_SESSION_BUS_ADDRESS", address);

    FakeFileManager manager(address);
    ASSERT_TRUE(manager.ready());
    TempFolder work;
    std::ofstream(work / "报告 1.pdf") << "x";
    ASSERT_TRUE(api::paths::reveal_path_in_file_manager((work / "报告 1.pdf").string()));
    const auto shown = manager.shown();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0], "file://" + work.path().string() + "/%E6%8A%A5%E5%91%8A%201.pdf");
    EXPECT_FALSE(fs::exists(opened_log())) << "no folder was opened besides";
}

}  // namespace
}  // namespace vantro::platform
