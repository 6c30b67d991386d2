#include "lib/serve_mode.h"

#include <fstream>

#include <gtest/gtest.h>

#include "lib/asset_protocol.h"

#include "support/serve_process.h"
#include "support/serve_with_jobs_in_flight.h"

namespace vantro::lib {
namespace {

namespace fs = std::filesystem;
using testing::ServeProcess;
using testing::TempFolder;

constexpr std::size_t kMaxRangeBytesForTest = kMaxRangeBytes;

TEST(ServeMode, AnswersCommandsWithTheirResultOrFailureText) {
    TempFolder folder;
    ServeProcess serve(folder);

    EXPECT_EQ(serve.call("get_app_locale"), (std::pair<int, std::string>{200, "\"zh-CN\""}));
    EXPECT_EQ(serve.call("set_app_locale", R"({"locale":"FR","state":1})"), (std::pair<int, std::string>{200, "\"fr\""}));
    EXPECT_EQ(serve.call("get_app_locale", R"({"unused":[1,2]})"), (std::pair<int, std::string>{200, "\"fr\""}));

    struct Case {
        std::string command;
        std::string body;
        std::string content_type;
        int status;
        std::string answer;
    };
    const Case cases[] = {
        {"set_app_locale", "{}", "application/json", 400,
         R"("invalid args `locale` for command `set_app_locale`: command set_app_locale missing required key locale")"},
        {"set_app_locale", "[]", "application/json", 400,
         R"("invalid args `locale` for command `set_app_locale`: command set_app_locale missing required key locale")"},
        {"set_app_locale", R"({"locale":5})", "application/json", 400,
         R"("invalid args `locale` for command `set_app_locale`: invalid type: integer `5`, expected a string")"},
        {"set_app_locale", "raw", "application/octet-stream", 400,
         R"("invalid args `locale` for command `set_app_locale`: command set_app_locale expected a value for key locale but the IPC call used a bytes payload")"},
        {"get_app_locale_", "{}", "application/json", 404, R"("Command get_app_locale_ not found")"},
        {"Get_app_locale", "{}", "application/json", 404, R"("Command Get_app_locale not found")"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(serve.call(c.command, c.body, c.content_type), (std::pair<int, std::string>{c.status, c.answer}))
            << c.command << " " << c.body;
    }

    auto [status, answer] = serve.call("set_app_locale", "{\"locale\":");
    EXPECT_EQ(status, 400);
    EXPECT_NE(answer.find("not valid JSON"), std::string::npos) << answer;
    std::tie(status, answer) = serve.call("set_app_locale", "{\"locale\":\"\xFF\"}");
    EXPECT_EQ(status, 400);
}

TEST(ServeMode, RefusesCallersThatAreNotThePage) {
    TempFolder folder;
    ServeProcess serve(folder);
    auto client = serve.client();

    auto no_token = client.Post("/ipc/set_app_locale", R"({"locale":"en"})", "application/json");
    ASSERT_TRUE(no_token);
    EXPECT_EQ(no_token->status, 401);
    auto wrong_token = client.Post("/ipc/set_app_locale", {{"X-Vantro-Token", std::string(64, 'a')}},
                                   R"({"locale":"en"})", "application/json");
    ASSERT_TRUE(wrong_token);
    EXPECT_EQ(wrong_token->status, 401);

    auto foreign_origin = client.Post("/ipc/set_app_locale",
                                      {{"X-Vantro-Token", serve.token()}, {"Origin", "http://evil.example"}},
                                      R"({"locale":"en"})", "application/json");
    ASSERT_TRUE(foreign_origin);
    EXPECT_EQ(foreign_origin->status, 403);
    auto foreign_host = client.Post("/ipc/set_app_locale",
                                    {{"X-Vantro-Token", serve.token()}, {"Host", "attacker.example"}},
                                    R"({"locale":"en"})", "application/json");
    ASSERT_TRUE(foreign_host);
    EXPECT_EQ(foreign_host->status, 403);

    // Nothing of the refused calls ran.
    EXPECT_EQ(serve.call("get_app_locale"), (std::pair<int, std::string>{200, "\"zh-CN\""}));

    std::string oversized(kMaxServeBodyBytes + 1, ' ');
    auto too_large = client.Post("/ipc/get_app_locale", {{"X-Vantro-Token", serve.token()}}, oversized, "application/json");
    ASSERT_TRUE(too_large);
    EXPECT_EQ(too_large->status, 413);
}

std::string encode_component(const std::string& text) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

TEST(ServeMode, ThePageLoadWithTheTokenSetsTheCookieThatAdmitsPageAndAssets) {
    TempFolder folder;
    const std::string picture = (folder / "a b%41.png").string();
    std::ofstream(picture, std::ios::binary) << std::string("\x89PNG\r\n\x1a\n", 8) << std::string(2'000'000, 'p');
    ServeProcess serve(folder);
    auto client = serve.client();
    const std::string asset_path = "/asset/" + encode_component(picture);

    auto without = client.Get("/");
    ASSERT_TRUE(without);
    EXPECT_EQ(without->status, 401);
    auto wrong = client.Get(("/?token=" + std::string(64, '0')).c_str());
    ASSERT_TRUE(wrong);
    EXPECT_EQ(wrong->status, 401);
    auto asset_without_cookie = client.Get(asset_path.c_str());
    ASSERT_TRUE(asset_without_cookie);
    EXPECT_EQ(asset_without_cookie->status, 401);

    auto first = client.Get(("/?token=" + serve.token()).c_str());
    ASSERT_TRUE(first);
    EXPECT_EQ(first->status, 200);
    EXPECT_EQ(first->get_header_value("Content-Type"), "text/html");
    EXPECT_NE(first->body.find("<div id=\"root\">"), std::string::npos);
    const std::string cookie = first->get_header_value("Set-Cookie");
    EXPECT_EQ(cookie, "vantro_token=" + serve.token() + "; Path=/; HttpOnly; SameSite=Strict");

    httplib::Headers with_cookie{{"Cookie", "other=1; vantro_token=" + serve.token()}};
    auto route = client.Get("/products/p1/workspace", with_cookie);
    ASSERT_TRUE(route);
    EXPECT_EQ(route->status, 200);
    EXPECT_EQ(route->body, first->body) << "every route is the entry document";

    auto whole = client.Get(asset_path.c_str(), with_cookie);
    ASSERT_TRUE(whole);
    EXPECT_EQ(whole->status, 200);
    EXPECT_EQ(whole->get_header_value("Content-Type"), "image/png");
    EXPECT_EQ(whole->body.size(), 2'000'008u);
    EXPECT_EQ(whole->get_header_value("Access-Control-Allow-Origin"), "http://127.0.0.1:" + std::to_string(serve.port()));

    // The router cuts the range; the server must not cut it again.
    httplib::Headers ranged = with_cookie;
    ranged.emplace("Range", "bytes=0-");
    auto part = client.Get(asset_path.c_str(), ranged);
    ASSERT_TRUE(part);
    EXPECT_EQ(part->status, 206);
    EXPECT_EQ(part->get_header_value("Content-Range"), "bytes 0-1023999/2000008");
    EXPECT_EQ(part->body.size(), kMaxRangeBytesForTest);
    httplib::Headers several = with_cookie;
    several.emplace("Range", "bytes=0-3,8-9");
    auto multipart = client.Get(asset_path.c_str(), several);
    ASSERT_TRUE(multipart);
    EXPECT_EQ(multipart->status, 206);
    EXPECT_TRUE(multipart->get_header_value("Content-Type").starts_with("multipart/byteranges; boundary="));
    EXPECT_NE(multipart->body.find("Content-Range: bytes 8-9/2000008\r\n\r\npp"), std::string::npos);

    auto missing = client.Get(("/asset/" + encode_component((folder / "none.png").string())).c_str(), with_cookie);
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->status, 404);
    auto climbing = client.Get(("/asset/" + encode_component((folder / "x/../a b%41.png").string())).c_str(), with_cookie);
    ASSERT_TRUE(climbing);
    EXPECT_EQ(climbing->status, 403);

    httplib::Headers embedded = with_cookie;
    embedded.emplace("Sec-Fetch-Site", "same-site");
    auto from_other_site = client.Get(asset_path.c_str(), embedded);
    ASSERT_TRUE(from_other_site);
    EXPECT_EQ(from_other_site->status, 403) << "another server on this machine must not embed our files";
}

TEST(ServeMode, TheShellsCommandsAnswerOnTheBridgeWithQueuedDialogAnswers) {
    TempFolder folder;
    ServeProcess serve(folder, {{"VANTRO_TEST_DIALOG_ANSWERS", R"(["/chosen/folder", null])"}});
    EXPECT_EQ(serve.call("plugin:app|version"), (std::pair<int, std::string>{200, "\"1.0.0\""}));
    EXPECT_EQ(serve.call("plugin%3Aapp%7Cname"), (std::pair<int, std::string>{200, "\"VANTRO\""}));
    EXPECT_EQ(serve.call("plugin:dialog|open", R"({"options":{"directory":true}})"),
              (std::pair<int, std::string>{200, "\"/chosen/folder\""}));
    EXPECT_EQ(serve.call("plugin:dialog|open", R"({"options":{}})"), (std::pair<int, std::string>{200, "null"}));
    EXPECT_EQ(serve.call("plugin:dialog|open", R"({"options":{}})"),
              (std::pair<int, std::string>{400, "\"the open dialog cannot be shown without a window\""}));
    EXPECT_EQ(serve.call("plugin:window|close"),
              (std::pair<int, std::string>{400, "\"Command plugin:window|close not allowed by ACL\""}));
}

TEST(ServeMode, StopsCleanlyOnSigterm) {
    TempFolder folder;
    ServeProcess serve(folder);
    EXPECT_EQ(serve.call("get_app_locale").first, 200);
    serve.process().signal(SIGTERM);
    auto status = serve.process().wait();
    EXPECT_TRUE(status.exited);
    EXPECT_EQ(status.code, 0);
    EXPECT_EQ(serve.process().standard_output().find("[INFO]"), std::string::npos)
        << "standard output carries only the address line";
}

// The orderly stop stops every background job and waits for it, without
// sitting out their time limits: a catalog synchronisation the cloud never
// answers, a runtime bundle download that never ends and an ffmpeg install
// under way. In the sanitizer build the executable carries the sanitizer
// too, and a thread still running at exit shows in its report. The wait is
// a guard, not a measure of speed: jobs that sat out their limits would hold
// the exit for minutes; how long it takes is measured in the serve shutdown
// benchmark.
TEST(ServeMode, StopsEveryBackgroundJobInTimeOnSigterm) {
    TempFolder home;
    testing::ServeWithJobsInFlight busy(home);
    ASSERT_EQ(busy.start_jobs(), "");
    ServeProcess& serve = *busy.serve;
    auto [status, progress] = serve.call_json("get_ffmpeg_windows_setup_progress", nlohmann::json::object());
    ASSERT_EQ(status, 200);
    EXPECT_EQ(progress["phase"], "extracting") << "the install is under way";

    serve.process().signal(SIGTERM);
    auto ended = serve.process().wait(std::chrono::seconds(15));
    const std::string errors = serve.process().standard_error();
    EXPECT_TRUE(ended.exited) << "still running 15 s after SIGTERM";
    EXPECT_EQ(ended.code, 0) << errors;
    for (const char* report : {"AddressSanitizer", "LeakSanitizer", "runtime error:"})
        EXPECT_EQ(errors.find(report), std::string::npos) << errors;
    EXPECT_EQ(busy.cloud.requests_to("/api/products/catalog"), 1) << "no attempt after the stop";
}

}  // namespace
}  // namespace vantro::lib
