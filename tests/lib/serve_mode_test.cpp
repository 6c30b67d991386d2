#include "lib/serve_mode.h"

#include <gtest/gtest.h>

#include "support/serve_process.h"

namespace vantro::lib {
namespace {

using testing::ServeProcess;
using testing::TempFolder;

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

}  // namespace
}  // namespace vantro::lib
