// The cloud double's side for the page, as a browser meets it: login
// sessions through their states, the sign-in page a merchant confirms on,
// the profile from the points ledger, the paged inspiration catalog, CORS
// for the page's two origins only, and the control endpoints and process
// that browser tests drive it through.
#include "support/cloud_double_page.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <fstream>
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "platform/base64.h"
#include "support/child_process.h"
#include "support/cloud_double_control.h"
#include "support/file_contents.h"
#include "support/image_fixtures.h"
#include "support/temp_folder.h"

namespace vantro::testing {
namespace {

using nlohmann::json;

// Both constants are string views, so they are copied into a std::string before a call that needs
// a null-terminated c_str().
constexpr std::string_view kSessions = "/api/auth/client-login/sessions";
// An origin that the CORS rules admit by default. The control test later refuses exactly this one,
// to show that the switch beats the default.
constexpr std::string_view kServeOrigin = "http://127.0.0.1:43117";

// The read timeout is longer than the library's default, so a slow answer on a busy machine is not
// taken for no answer. Tests that expect no answer rely on the connection ending, not on this
// limit.
httplib::Client client_of(int port) {
    httplib::Client client("127.0.0.1", port);
    client.set_read_timeout(std::chrono::seconds(30));
    return client;
}

// A fresh cloud for each test, with its ledger, its page endpoints and a client. The order of the
// members matters: the ledger and the page are built on the cloud, the page also needs the ledger,
// and the client needs the port the cloud listens on. They are destroyed in reverse, so the cloud
// goes last.
struct Page {
    CloudDouble cloud;
    CloudTaskService ledger{cloud};
    CloudPageService page{cloud, ledger};
    httplib::Client client = client_of(cloud.port());

    // The default body holds just what a session needs, a client type and a device. Tests that
    // look at the stored body pass their own. Each call opens another session with its own id.
    json open_session(const json& body = {{"clientType", "desktop"}, {"deviceId", "desktop_0123456789abcdef"}}) {
        auto answer = client.Post(std::string(kSessions).c_str(), body.dump(), "application/json");
        EXPECT_TRUE(answer);
        EXPECT_EQ(answer->status, 201);
        return json::parse(answer->body);
    }
    // A poll is not a plain read: the first one after a confirmation takes the tokens with it, and
    // later polls of that session find null. Keep the answer if the token is needed again.
    json poll(const std::string& id) {
        auto answer = client.Get((std::string(kSessions) + "/" + id).c_str());
        EXPECT_TRUE(answer);
        EXPECT_EQ(answer->status, 200) << answer->body;
        return json::parse(answer->body);
    }
    // Presses a button of the sign-in page: its form posts the session id.
    int press(const std::string& action, const std::string& id) {
        // The id goes into the form body as it is, without percent-encoding, so this works for ids
        // the double made itself. No answer gives 0, which no HTTP status can equal.
        auto answer = client.Post(("/sign-in/" + action).c_str(), "session=" + id, "application/x-www-form-urlencoded");
        return answer ? answer->status : 0;
    }
    // An empty token or origin leaves its header out altogether rather than sending it empty,
    // which is how the tests ask as a signed-out client or as one that is not a browser. The
    // result is false when no full answer came.
    httplib::Result get(const std::string& path, const std::string& token = {}, const std::string& origin = {}) {
        httplib::Headers headers;
        if (!token.empty()) headers.emplace("Authorization", "Bearer " + token);
        if (!origin.empty()) headers.emplace("Origin", origin);
        return client.Get(path.c_str(), headers);
    }
    // Walks the whole sign-in: open, confirm, then the single poll that hands out the token. The
    // session is spent afterwards, so the caller has to hold on to the returned string.
    std::string signed_in_token() {
        const std::string id = open_session()["sessionId"];
        EXPECT_EQ(press("confirm", id), 200);
        return poll(id)["session"]["accessToken"];
    }
};

int port_of(const std::string& address) {
    static const std::regex form(R"(^http://127\.0\.0\.1:(\d+)(/.*)?$)");
    std::smatch match;
    if (!std::regex_match(address, match, form)) throw std::runtime_error("not a loopback address: " + address);
    return std::stoi(match[1]);
}

// The control server of an in-process set, reached over HTTP as a browser
// test in another process reaches it.
struct Control {
    // Only the port of the control address is kept, so its "/__control" path is dropped here and
    // put back in front of every path that post() sends.
    explicit Control(const TestDoubles& doubles) : client(client_of(port_of(doubles.control_url()))) {}
    // Gives the status alone, or 0 when no answer came, so a test can compare it directly without
    // checking the result first.
    int post(const std::string& path, const json& body) {
        auto answer = client.Post(("/__control" + path).c_str(), body.dump(), "application/json");
        return answer ? answer->status : 0;
    }
    // Open to the tests for what post() cannot do, such as GET requests whose body they read.
    httplib::Client client;
};

// Checks the shape only: "access", then two non-empty parts, with dots between. The pattern is
// tied to the start and not to the end. A token such as "access.u-1001.forged" has this shape too,
// so a match says nothing about whether it was issued.
bool access_form(const std::string& token) {
    static const std::regex form(R"(^access\.[^.]+\.[^.]+)");
    return std::regex_search(token, form);
}

// Takes one session from pending through confirmed to spent, then ends fresh sessions in the other
// ways. Each ending needs a new session, because one that has left the pending state does not
// change again.
TEST(CloudDoublePage, ALoginSessionEndsInEachOfItsStates) {
    Page double_;
    const json created = double_.open_session({{"clientType", "desktop"}, {"deviceId", "desktop_00aa"}, {"clientVersion", "1.0.0"}});
    const std::string id = created["sessionId"];
    EXPECT_EQ(created["loginUrl"], double_.cloud.origin() + "/sign-in?session=" + id);
    EXPECT_EQ(created["pollIntervalSeconds"], 5);
    // The body is kept as it was sent, including the client version that the other tests leave
    // out.
    EXPECT_EQ(double_.page.login_session(id)->create_body,
              (json{{"clientType", "desktop"}, {"deviceId", "desktop_00aa"}, {"clientVersion", "1.0.0"}}));

    const json pending = double_.poll(id);
    EXPECT_EQ(pending["status"], "PENDING");
    // While pending, the key is missing. After the tokens are gone it is present and null. The two
    // are different answers, and the checks below keep them apart.
    EXPECT_FALSE(pending.contains("session"));

    // Confirmed: the tokens go out once; read again, the session has none left.
    ASSERT_EQ(double_.press("confirm", id), 200);
    const json confirmed = double_.poll(id);
    EXPECT_EQ(confirmed["status"], "CONFIRMED");
    EXPECT_TRUE(access_form(confirmed["session"]["accessToken"])) << confirmed.dump();
    EXPECT_EQ(confirmed["session"]["account"], "merchant@example.com");
    // The page's own list still holds the token after the poll took it from the session, so a test
    // can learn it without using up the poll.
    EXPECT_EQ(double_.page.issued_access_tokens(), std::vector<std::string>{confirmed["session"]["accessToken"]});
    const json again = double_.poll(id);
    EXPECT_EQ(again["status"], "CONFIRMED");
    EXPECT_TRUE(again["session"].is_null());
    EXPECT_EQ(double_.press("confirm", id), 410) << "a used link is no longer valid";

    // One way to end a session: act reports whether it changed anything, status is what the next
    // poll must say, and session_null tells a null session from a missing one.
    struct Case {
        const char* name;
        std::function<bool(CloudPageService&, const std::string&)> act;
        const char* status;
        bool session_null;
    };
    const std::vector<Case> cases = {
        {"expired", [](CloudPageService& page, const std::string& at) { return page.expire(at); }, "EXPIRED", false},
        {"canceled", [](CloudPageService& page, const std::string& at) { return page.cancel(at); }, "CANCELED", false},
        {"confirmed without a session",
         [](CloudPageService& page, const std::string& at) { return page.confirm_without_session(at); }, "CONFIRMED",
         true},
    };
    // Every case opens its own session, so no ending can hide behind an earlier one.
    for (const auto& c : cases) {
        const std::string other = double_.open_session()["sessionId"];
        ASSERT_TRUE(c.act(double_.page, other)) << c.name;
        const json status = double_.poll(other);
        EXPECT_EQ(status["status"], c.status) << c.name;
        // The contains check has to come first: status is const, and indexing a const JSON object
        // with a missing key is undefined in nlohmann json.
        EXPECT_EQ(status.contains("session") && status["session"].is_null(), c.session_null) << c.name;
        // The same act runs a second time on a session that has already ended, and must report
        // that it changed nothing.
        EXPECT_FALSE(c.act(double_.page, other)) << c.name << ": only a pending session changes";
    }

    // Cancel on the sign-in page, an unknown session, a body without a device.
    const std::string canceled = double_.open_session()["sessionId"];
    // Same end as the cancel case above, but reached through the button's form post instead of the
    // method call.
    EXPECT_EQ(double_.press("cancel", canceled), 200);
    EXPECT_EQ(double_.poll(canceled)["status"], "CANCELED");
    EXPECT_EQ(double_.client.Get((std::string(kSessions) + "/cls-unknown").c_str())->status, 404);
    EXPECT_EQ(double_.client.Post(std::string(kSessions).c_str(), R"({"clientType":"desktop"})", "application/json")->status, 400);
}

TEST(CloudDoublePage, AutoConfirmAndPollSwitchesServeTestsWhoseSubjectIsNotTheSignIn) {
    Page double_;
    // The switch has to be on before the session is opened. No button is pressed here, yet the
    // first poll already finds the session confirmed.
    double_.page.set_auto_confirm(true);
    const std::string id = double_.open_session()["sessionId"];
    EXPECT_EQ(double_.poll(id)["status"], "CONFIRMED");

    double_.page.set_auto_confirm(false);
    // With no interval set, the field is left out of the answer rather than sent as null or 0, so
    // a client has to fall back on its own pace.
    double_.page.set_poll_interval(std::nullopt);
    const std::string pending = double_.open_session()["sessionId"];
    EXPECT_FALSE(double_.poll(pending).contains("pollIntervalSeconds"));
    // The session was opened before this change and its next poll still shows 10: the interval is
    // taken at poll time, not stored when the session is created.
    double_.page.set_poll_interval(10);
    EXPECT_EQ(double_.poll(pending)["pollIntervalSeconds"], 10);

    // Redirected to a second cloud that confirms whatever it is asked about.
    CloudDouble second;
    // A cloud serves these endpoints only through a page service of its own, so the second one
    // gets its own ledger and page too.
    CloudTaskService second_ledger(second);
    CloudPageService second_page(second, second_ledger);
    // The session lives in the first cloud and the second has no record of its id, so without this
    // switch the second could not confirm it.
    second_page.set_confirm_any_session(true);
    double_.page.redirect_polls_to(second.base_url());
    // The client does not follow redirects by default, so the 302 and its Location can be seen
    // here. The same poll is then repeated by hand at the second cloud.
    auto redirected = double_.client.Get((std::string(kSessions) + "/" + pending).c_str());
    ASSERT_TRUE(redirected);
    EXPECT_EQ(redirected->status, 302);
    // The base URL already ends in "/api", so the path after it starts at "/auth". The request
    // below shows the full path that results.
    EXPECT_EQ(redirected->get_header_value("Location"), second.base_url() + "/auth/client-login/sessions/" + pending);
    httplib::Client follow = client_of(second.port());
    auto there = follow.Get(("/api/auth/client-login/sessions/" + pending).c_str());
    ASSERT_TRUE(there);
    EXPECT_EQ(json::parse(there->body)["status"], "CONFIRMED");
}

// Reads the page as a browser gets it, from the login URL of a real session. The checks look for
// exact pieces of HTML, so a change to the button markup has to be made here as well.
TEST(CloudDoublePage, TheSignInPageOffersConfirmAndCancelOnTheWebsiteOrigin) {
    Page double_;
    const std::string id = double_.open_session()["sessionId"];
    const std::string url = double_.page.login_session(id)->login_url;
    ASSERT_TRUE(url.starts_with(double_.cloud.origin() + "/sign-in?"));
    // The login URL is absolute but the client takes a path, so the origin is cut off and the
    // query with the session id stays.
    auto page = double_.get(url.substr(double_.cloud.origin().size()));
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 200);
    EXPECT_NE(page->body.find("<button type=\"submit\">Confirm sign-in</button>"), std::string::npos);
    EXPECT_NE(page->body.find("<button type=\"submit\">Cancel</button>"), std::string::npos);
    // The form carries the id in a value attribute. This is the same session field that press()
    // posts.
    EXPECT_NE(page->body.find("value=\"" + id + "\""), std::string::npos);
    // A made-up session id is escaped, never echoed as markup.
    auto forged = double_.get("/sign-in?session=%22%3E%3Cscript%3E");
    // Decoded, the query is a quote, a closing angle bracket and an opening script tag, which
    // would break out of the value attribute if it were copied unescaped. The id is also unknown,
    // so the answer is 410, as for a used link.
    EXPECT_EQ(forged->status, 410);
    EXPECT_EQ(forged->body.find("<script>"), std::string::npos);

    // A website path and the language its page must declare. A path without a locale prefix is
    // English; otherwise the prefix itself is the language, so "/ja-JP/account" gives "ja-JP".
    struct Site {
        std::string path;
        std::string lang;
    };
    for (const auto& site : std::vector<Site>{{"/contact", "en"}, {"/fr/contact", "fr"}, {"/ja-JP/account", "ja-JP"},
                                              {"/account", "en"}, {"/zh-TW/contact", "zh-TW"}}) {
        auto answer = double_.get(site.path);
        ASSERT_TRUE(answer) << site.path;
        EXPECT_EQ(answer->status, 200) << site.path;
        EXPECT_NE(answer->body.find("lang=\"" + site.lang + "\""), std::string::npos) << site.path;
    }
    // A prefix outside the served locales is not found. It does not fall back to the English page.
    EXPECT_EQ(double_.get("/de/contact")->status, 404);
}

TEST(CloudDoublePage, TheProfileReadsThePointsLedgerAndRefusesAnUnknownBearerWithAnEmptyBody) {
    Page double_;
    const std::string token = double_.signed_in_token();
    // Asks again on each call, so every check below sees the ledger as it stands at that moment
    // and not a copy from the start.
    auto profile = [&] { return json::parse(double_.get("/api/users/me", token)->body); };
    // The balance is the sum of the two kinds of points on the next line: 280 + 1000 = 1280.
    EXPECT_EQ(profile()["pointsBalance"], 1280);
    EXPECT_EQ(profile()["points"], (json{{"membership", 280}, {"recharge", 1000}}));
    EXPECT_EQ(profile()["nickname"], "Test Merchant");

    // A debit of the task service shows in the next profile.
    httplib::Headers bearer{{"Authorization", "Bearer " + token}};
    // The body names a task, a product and a model but no amount, so the double sets the price
    // itself. It takes 10 points here, and the profile falls from 1280 to 1270.
    auto debit = double_.client.Post("/api/points/cloud-task/debit", bearer,
                                     R"({"clientTaskId":"t-1","productType":"image.main","modelKey":"m"})", "application/json");
    ASSERT_TRUE(debit);
    ASSERT_EQ(debit->status, 200) << debit->body;
    EXPECT_EQ(profile()["pointsBalance"], 1270);
    // Replaces the balance instead of adding to what the debit left. All 100 points now count as
    // membership and none as recharge.
    double_.page.set_balance(100);
    EXPECT_EQ(profile()["points"], (json{{"membership", 100}, {"recharge", 0}}));

    // The empty token sends no header at all. The second has the right shape but was never issued,
    // so the refusal must come from looking the token up and not from its form.
    for (const std::string& unknown : {std::string(), std::string("access.u-1001.forged")}) {
        auto refused = double_.get("/api/users/me", unknown);
        ASSERT_TRUE(refused);
        EXPECT_EQ(refused->status, 401);
        // There is no JSON to parse in this refusal, so a client that parses before it looks at
        // the status would fail on it.
        EXPECT_EQ(refused->body, "");
    }
}

// Runs against the double's built-in catalog of five items. A change to that catalog changes the
// ids and the hasMore values expected below.
TEST(CloudDoublePage, InspirationsArePagedAndFilteredWithHasMore) {
    Page double_;
    const std::string token = double_.signed_in_token();
    auto categories = double_.get("/api/inspirations/categories", token);
    EXPECT_EQ(json::parse(categories->body).size(), 3u);
    EXPECT_EQ(double_.get("/api/inspirations/categories")->status, 401);

    // A query, the ids it must give in this order, and whether another page follows.
    struct Case {
        std::string query;
        std::vector<std::string> ids;
        bool has_more;
    };
    // With two to a page, the five items fill pages 1 and 2 and leave one for page 3, so hasMore
    // is true on page 1 and false on page 3. A page past the end is an empty list, not an error.
    // With no page size, all five fit on one page. Filters given together must all hold. The
    // search ignores case, as CANDLE shows, and finds a phrase with a space.
    const std::vector<Case> cases = {
        {"page=1&pageSize=2", {"insp-1", "insp-2"}, true},
        {"page=3&pageSize=2", {"insp-5"}, false},
        {"page=4&pageSize=2", {}, false},
        {"page=1", {"insp-1", "insp-2", "insp-3", "insp-4", "insp-5"}, false},
        {"page=1&pageSize=30&categoryId=cat-home", {"insp-3", "insp-4"}, false},
        {"page=1&pageSize=30&mediaType=video", {"insp-2"}, false},
        {"page=1&pageSize=30&categoryId=cat-apparel&mediaType=image", {"insp-1"}, false},
        {"page=1&pageSize=30&q=CANDLE", {"insp-4"}, false},
        {"page=1&pageSize=30&q=side%20view", {"insp-3"}, false},
    };
    for (const auto& c : cases) {
        auto answer = double_.get("/api/inspirations?" + c.query, token);
        ASSERT_TRUE(answer) << c.query;
        ASSERT_EQ(answer->status, 200) << c.query << ": " << answer->body;
        const json page = json::parse(answer->body);
        // The ids are collected in the order served and compared as a list, so a changed order
        // fails as well as a missing item.
        std::vector<std::string> ids;
        for (const auto& item : page["items"]) ids.push_back(item["id"]);
        EXPECT_EQ(ids, c.ids) << c.query;
        EXPECT_EQ(page["hasMore"], c.has_more) << c.query;
    }
    // Pages count from 1. Page 0 is refused instead of being read as the first one.
    EXPECT_EQ(double_.get("/api/inspirations?page=0", token)->status, 400);
    EXPECT_EQ(double_.get("/api/inspirations?page=1")->status, 401);
}

TEST(CloudDoublePage, CorsAdmitsOnlyThePagesOriginsAndRecordsEveryOrigin) {
    Page double_;
    const std::string token = double_.signed_in_token();
    // Set before the loop, so that a loopback origin is turned away by name while other loopback
    // origins still pass.
    double_.cloud.refuse_origin("http://127.0.0.1:5999");
    struct Case {
        std::string origin;
        bool admitted;
    };
    const std::vector<Case> cases = {{std::string(kServeOrigin), true},
                                     {"vantro://localhost", true},
                                     {"http://localhost:8080", true},
                                     {"http://127.0.0.1:5999", false},
                                     {"https://evil.example", false},
                                     {"http://127.0.0.1.evil.example", false},
                                     {"null", false}};
    for (const auto& c : cases) {
        httplib::Headers headers{{"Origin", c.origin},
                                 {"Access-Control-Request-Method", "GET"},
                                 {"Access-Control-Request-Headers", "authorization,content-type,x-locale"}};
        // A preflight gets 204 whether or not the origin is admitted. What refuses it is the
        // missing allow headers, which a browser then acts on.
        auto preflight = double_.client.Options("/api/users/me", headers);
        ASSERT_TRUE(preflight) << c.origin;
        EXPECT_EQ(preflight->status, 204) << c.origin;
        // The answer depends on the Origin header, so Vary is needed on refusals too; otherwise a
        // cache could hand one origin's answer to another.
        EXPECT_EQ(preflight->get_header_value("Vary"), "Origin") << c.origin;
        // A missing header reads as an empty string here, so "" stands for not sent. An admitted
        // origin is repeated exactly, not answered with a star.
        EXPECT_EQ(preflight->get_header_value("Access-Control-Allow-Origin"), c.admitted ? c.origin : "") << c.origin;
        // The double's own list, in its own order and spelling, not an echo of the names the
        // preflight asked for.
        EXPECT_EQ(preflight->get_header_value("Access-Control-Allow-Headers"),
                  c.admitted ? "Content-Type, x-locale, Authorization" : "")
            << c.origin;

        // The answer itself, and a 401 and a 404, carry the same.
        for (const auto& path : {std::string("/api/users/me"), std::string("/api/nowhere")}) {
            // The server answers a refused origin as well and only leaves the allow header out.
            // The second path has no handler, so this also covers answers that no endpoint wrote.
            auto answer = double_.get(path, token, c.origin);
            ASSERT_TRUE(answer);
            EXPECT_EQ(answer->get_header_value("Access-Control-Allow-Origin"), c.admitted ? c.origin : "") << path;
            EXPECT_EQ(answer->get_header_value("Vary"), "Origin") << path;
            // Reading the value shows only the first header of that name. The count catches one
            // that was added twice, which browsers reject.
            EXPECT_EQ(answer->get_header_value_count("Access-Control-Allow-Origin"), c.admitted ? 1u : 0u);
        }
    }
    // Admitting the origin takes back the refusal made before the loop.
    double_.cloud.admit_origin("http://127.0.0.1:5999");
    EXPECT_TRUE(double_.cloud.admits_origin("http://127.0.0.1:5999"));

    const auto origins = double_.cloud.origins();
    // Each case sends one preflight and two GET requests, so 7 cases record 21 origins. The
    // sign-in at the top sent no Origin header and adds nothing to the count.
    ASSERT_EQ(origins.size(), cases.size() * 3);
    // Origins are kept in order of arrival, so the first and last entries belong to the first and
    // last cases.
    EXPECT_EQ(origins.front(), kServeOrigin);
    EXPECT_EQ(origins.back(), "null");
    // Recorded paths leave out the "/api" prefix: the preflights went to "/api/users/me" and are
    // looked up as "/users/me".
    const auto preflights = double_.cloud.requests_to("OPTIONS", "/users/me");
    EXPECT_EQ(preflights.size(), cases.size());
}

TEST(CloudDoublePage, TheLandedSwitchesWorkOnThePageEndpoints) {
    Page double_;
    const std::string token = double_.signed_in_token();
    // One queued answer is used up by each matching request, in this order, so the requests below
    // must keep the same order. The sign-in comes first, as the endpoint then needs a token the
    // double knows.
    double_.cloud.queue("GET", "/users/me",
                        {CloudAnswer::status_only(503, "maintenance"), CloudAnswer::json("<html>not json</html>"),
                         CloudAnswer::cut_off(R"({"userId":"u-1001","nickname":"long"})", 5), CloudAnswer::closed()});
    auto busy = double_.get("/api/users/me", token);
    EXPECT_EQ(busy->status, 503);
    EXPECT_EQ(busy->body, "maintenance");
    EXPECT_EQ(double_.get("/api/users/me", token)->body, "<html>not json</html>");
    // Fewer bytes arrive than the answer announced, so the client reports a failure instead of
    // handing over half a body.
    EXPECT_FALSE(double_.get("/api/users/me", token)) << "a body cut off is no answer";
    EXPECT_FALSE(double_.get("/api/users/me", token)) << "a closed connection is no answer";
    // The fifth request finds the queue empty and reaches the real profile again.
    EXPECT_EQ(double_.get("/api/users/me", token)->status, 200);
}

// Two clients share the work: one talks to the control server as a browser test does, the other
// calls the cloud as the application does. The steps build on each other, since sessions, switches
// and recorded requests carry over from one block to the next.
TEST(CloudDoublePage, TheControlEndpointsSetTheDoublesUpAndReadWhatTheyReceived) {
    TestDoubles doubles;
    const json addresses = doubles.addresses();
    EXPECT_EQ(addresses["cloudBaseUrl"], doubles.cloud().base_url());
    EXPECT_EQ(addresses["websiteBaseUrl"], doubles.cloud().origin());
    // The key is missing unless a bundle was asked for. The process test at the end of the file
    // asks for one and checks its address.
    EXPECT_FALSE(addresses.contains("runtimeBundleUrl"));

    const std::string control = addresses["controlUrl"];
    // The match results point into the searched string, so the address is held in a named variable
    // that outlives them.
    const std::regex address(R"(^http://127\.0\.0\.1:(\d+)/__control$)");
    std::smatch match;
    ASSERT_TRUE(std::regex_match(control, match, address)) << control;
    httplib::Client client = client_of(std::stoi(match[1]));
    auto post = [&](const std::string& path, const json& body) {
        auto answer = client.Post(("/__control" + path).c_str(), body.dump(), "application/json");
        return answer ? answer->status : 0;
    };
    // The cloud and the control server listen on different ports, so control calls do not mix with
    // the requests the cloud records.
    httplib::Client cloud = client_of(doubles.cloud().port());

    EXPECT_EQ(post("/auto-confirm", {{"enabled", true}}), 200);
    auto created = cloud.Post("/api/auth/client-login/sessions", R"({"clientType":"desktop","deviceId":"d"})",
                              "application/json");
    const std::string id = json::parse(created->body)["sessionId"];
    // Read before any poll, and the session is already confirmed: with the switch on, confirming
    // does not wait for the client to ask.
    const json sessions = json::parse(client.Get("/__control/login-sessions")->body);
    ASSERT_EQ(sessions.size(), 1u);
    EXPECT_EQ(sessions[0]["status"], "CONFIRMED");
    EXPECT_EQ(sessions[0]["createBody"]["deviceId"], "d");
    // Switched off so that the next session stays pending; a confirmed one could not be cancelled.
    EXPECT_EQ(post("/auto-confirm", {{"enabled", false}}), 200);
    auto pending = cloud.Post("/api/auth/client-login/sessions", R"({"clientType":"desktop","deviceId":"d"})",
                              "application/json");
    const std::string second_id = json::parse(pending->body)["sessionId"];
    EXPECT_EQ(post("/login-sessions/" + second_id + "/cancel", json::object()), 200);
    // The session has already been cancelled, so the confirm conflicts with its state. Over HTTP
    // this is a 409, where the page's methods return false.
    EXPECT_EQ(post("/login-sessions/" + second_id + "/confirm", json::object()), 409);

    // Profile and balance, a queued answer, a redirect to the second cloud.
    auto poll = cloud.Get(("/api/auth/client-login/sessions/" + id).c_str());
    // This is the poll that spends the first session. The token is kept for the profile requests,
    // and a later poll of this id is used only for its redirect.
    const std::string token = json::parse(poll->body)["session"]["accessToken"];
    EXPECT_EQ(json::parse(client.Get("/__control/tokens")->body), json::array({token}));
    // The recharge points are what remains of the balance after the membership points: 42 - 40 =
    // 2.
    EXPECT_EQ(post("/profile", {{"nickname", "Ada"}, {"balance", 42}, {"membershipPoints", 40}}), 200);
    httplib::Headers bearer{{"Authorization", "Bearer " + token}};
    const json profile = json::parse(cloud.Get("/api/users/me", bearer)->body);
    EXPECT_EQ(profile["nickname"], "Ada");
    EXPECT_EQ(profile["points"], (json{{"membership", 40}, {"recharge", 2}}));
    EXPECT_EQ(post("/queue", {{"method", "GET"}, {"path", "/users/me"},
                              {"answers", json::array({json{{"status", 500}, {"body", ""}}, json{{"redirectTo", "second"}}})}}),
              200);
    // The queued failure comes first, the redirect second. A failure with an empty body is a valid
    // answer to queue.
    EXPECT_EQ(cloud.Get("/api/users/me", bearer)->status, 500);
    auto moved = cloud.Get("/api/users/me", bearer);
    EXPECT_EQ(moved->status, 302);
    // The redirect keeps the requested path and changes only the base URL, so a client that
    // follows it asks the second cloud the same question.
    EXPECT_EQ(moved->get_header_value("Location"), doubles.second_cloud().base_url() + "/users/me");
    // Unlike the queue, this switch covers the login polls and is not used up by a request.
    EXPECT_EQ(post("/login-redirect", {{"to", "second"}}), 200);
    EXPECT_EQ(cloud.Get(("/api/auth/client-login/sessions/" + id).c_str())->status, 302);
    // A status that is not a number is refused when it is queued, so a mistake in a test's set-up
    // shows at once and not as an odd answer later.
    EXPECT_EQ(post("/queue", {{"method", "GET"}, {"path", "/users/me"}, {"answers", json::array({json{{"status", "x"}}})}}), 400);

    // CORS refusal, then the record of what came, then forgetting it.
    EXPECT_EQ(post("/cors", {{"refuse", json::array({std::string(kServeOrigin)})}}), 200);
    // The refusal went in over HTTP and is read back from the object in this process: both work on
    // the same double.
    EXPECT_FALSE(doubles.cloud().admits_origin(std::string(kServeOrigin)));
    // The first entry is the first login session, since nothing else had reached the cloud before
    // it. Bodies are recorded as text, which is why the body is parsed a second time below.
    const json requests = json::parse(client.Get("/__control/requests")->body);
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests[0]["method"], "POST");
    EXPECT_EQ(requests[0]["path"], "/auth/client-login/sessions");
    EXPECT_EQ(json::parse(requests[0]["body"].get<std::string>())["deviceId"], "d");
    // The query picks the second cloud's record. It is empty because the client followed neither
    // of the redirects.
    EXPECT_EQ(json::parse(client.Get("/__control/requests?double=second")->body).size(), 0u);
    EXPECT_EQ(post("/requests/clear", json::object()), 200);
    EXPECT_EQ(json::parse(client.Get("/__control/requests")->body).size(), 0u);

    // Sent with the client itself, because the helper would turn this text into a quoted JSON
    // string, which is valid JSON.
    EXPECT_EQ(client.Post("/__control/catalog", "not json", "application/json")->status, 400);
    // What goes in here is served unchanged by the cloud's public endpoint, which needs no token.
    EXPECT_EQ(post("/runtime-env-configs", json::array({json{{"envKey", "RUNTIME_BUNDLE_DOWNLOAD_URL_LINUX_X64"}}})), 200);
    EXPECT_EQ(json::parse(cloud.Get("/api/products/runtime-env-configs")->body)[0]["envKey"],
              "RUNTIME_BUNDLE_DOWNLOAD_URL_LINUX_X64");
}

// A zip served for an install, with the bytes that break text bodies: NUL,
// bytes above 0x7f, a CR LF pair.
TEST(CloudDoublePage, ABase64AnswerServesItsBytesUnchangedAndTheComfyUiSwitchesNeedTheDouble) {
    // Built without the ComfyUI double on purpose; the 409 answers at the end depend on that.
    TestDoubles doubles;
    Control control(doubles);
    auto post = [&](const std::string& path, const json& body) { return control.post(path, body); };
    // The length has to be given: without it the string would end at the NUL, after 4 bytes
    // instead of 12.
    const std::string bytes{"PK\x03\x04\0\xff\xfe\r\nend", 12};
    const std::string encoded =
        platform::encode_base64({reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()});
    // An answer set with "/always" stays in place for every request, while one set with "/queue"
    // serves a single request.
    EXPECT_EQ(post("/always", {{"method", "GET"}, {"path", "/packages/twin.zip"}, {"answer", {{"base64", encoded}}}}), 200);
    EXPECT_EQ(post("/queue", {{"method", "GET"},
                              {"path", "/packages/once.zip"},
                              {"answers", json::array({json{{"base64", encoded}, {"contentType", "application/zip"}}})}}),
              200);

    httplib::Client cloud = client_of(doubles.cloud().port());
    // The second round shows that the first did not use the answer up.
    for (int round = 0; round < 2; ++round) {
        auto zip = cloud.Get("/api/packages/twin.zip");
        ASSERT_TRUE(zip);
        EXPECT_EQ(zip->status, 200);
        EXPECT_EQ(zip->body, bytes) << "round " << round;
        // The type used when the answer names none. The queued answer below names its own.
        EXPECT_EQ(zip->get_header_value("Content-Type"), "application/octet-stream");
    }
    auto once = cloud.Get("/api/packages/once.zip");
    EXPECT_EQ(once->body, bytes);
    EXPECT_EQ(once->get_header_value("Content-Type"), "application/zip");

    // A control path, a body it must turn away, and the status that says why: 400 for a malformed
    // body, 409 for a switch this set cannot serve.
    struct Refused {
        const char* path;
        json body;
        int status;
    };
    // The second value would be the two letters PK if it ended in "=", so padding is required and
    // not filled in. The third is a number where text is needed. The last body is well formed and
    // fails only because no ComfyUI double is running.
    const std::vector<Refused> refused{
        {"/always", {{"method", "GET"}, {"path", "/x"}, {"answer", {{"base64", "not base64!"}}}}, 400},
        {"/always", {{"method", "GET"}, {"path", "/x"}, {"answer", {{"base64", "UEs"}}}}, 400},  // unpadded
        {"/always", {{"method", "GET"}, {"path", "/x"}, {"answer", {{"base64", 12}}}}, 400},
        {"/comfyui/run-delay", {{"ms", 10}}, 409},
    };
    for (const auto& entry : refused) EXPECT_EQ(post(entry.path, entry.body), entry.status) << entry.body.dump();
    EXPECT_EQ(control.client.Get("/__control/comfyui/requests")->status, 409);
    EXPECT_FALSE(doubles.addresses().contains("comfyuiBaseUrl"));
}

// What the browser tests set up through the control server alone: cloud
// tasks that succeed after some reads with real PNG results, option lists,
// analysis replies and the asset prompt.
TEST(CloudDoublePage, TheControlServerScriptsCloudTasksWithPngResultsAndTheCloudsOtherAnswers) {
    TestDoubles doubles;
    Control control(doubles);
    auto post = [&](const std::string& path, const json& body) { return control.post(path, body); };
    // Opens an account for a fixed token directly in the ledger, so this test needs no sign-in.
    doubles.tasks().open_account("tok");
    httplib::Client cloud = client_of(doubles.cloud().port());
    const httplib::Headers bearer{{"Authorization", "Bearer tok"}};
    // Each call uses a new client task id, so each one starts a separate task with its own run
    // through the statuses.
    auto create = [&](const std::string& client_id) {
        auto created = cloud.Post("/api/tasks", bearer,
                                  json{{"clientTaskId", client_id}, {"productType", "cloud.model_generate"}, {"input", json::object()}}.dump(),
                                  "application/json");
        EXPECT_EQ(created->status, 201) << created->body;
        return json::parse(created->body);
    };
    // Every read moves the task on by one status, so calling this just to look changes what the
    // next call returns.
    auto read = [&](const json& task) { return json::parse(cloud.Get(("/api/tasks/" + task["id"].get<std::string>()).c_str(), bearer)->body); };

    // The lasting script: each new task starts at the first status and ends with one image of this
    // size and colour.
    EXPECT_EQ(post("/tasks/results", {{"statuses", {"queued", "running", "success"}},
                                    {"images", {{{"width", 6}, {"height", 4}, {"pixel", {10, 200, 30}}}}}}),
              200);
    // With "next" set, this applies to one task only and leaves the lasting script alone. The
    // first task created afterwards takes it, so the refused task has to come before the others.
    EXPECT_EQ(post("/tasks/results", {{"next", true}, {"statuses", {"failed"}}, {"errorMessage", "plan refused"}}), 200);
    const json refused = create("local-1");
    // The first status of the list is already in the answer to the create call, with no read
    // needed.
    EXPECT_EQ(refused["status"], "failed");
    EXPECT_EQ(refused["errorMessage"], "plan refused");

    // The second task repeats the first in full, which shows that a task follows its own place in
    // the list and does not carry on from the one before.
    for (const char* client_id : {"local-2", "local-3"}) {
        const json task = create(client_id);
        // For queued, running, success, the create call gives the first, the first read the
        // second, and the second read the third, along with the artifacts.
        EXPECT_EQ(task["status"], "queued");
        EXPECT_EQ(read(task)["status"], "running");
        const json done = read(task);
        ASSERT_EQ(done["status"], "success") << done.dump();
        const std::string url = done["output"]["artifacts"][0]["url"];
        // The artifact's address is absolute and belongs to this cloud, so the origin is cut off
        // to get a path for the client.
        auto file = cloud.Get(url.substr(doubles.cloud().origin().size()).c_str());
        ASSERT_EQ(file->status, 200) << url;
        const TempFolder folder;
        // The stream is a temporary, closed at the end of this statement, so the file is complete
        // before it is read back. Binary mode keeps the bytes unchanged.
        std::ofstream(folder / "result.png", std::ios::binary) << file->body;
        const auto facts = read_image(folder / "result.png");
        // The loader's name comes from decoding the file, so this proves a real PNG and not just a
        // content type that says so.
        EXPECT_EQ(facts.loader, "pngload");
        EXPECT_EQ(facts.width, 6);
        EXPECT_EQ(facts.pixel, (std::vector<double>{10, 200, 30}));
    }

    EXPECT_EQ(post("/product-options", {{"optionKey", "model_style"}, {"options", {{{"label", "Studio"}, {"value", "studio"}}}}}), 200);
    EXPECT_EQ(json::parse(cloud.Get("/api/products/options/model_style")->body)[0]["value"], "studio");
    EXPECT_EQ(post("/asset-prompt", {{"prompt", "soft daylight"}}), 200);

    // Offline: no answer at all, preflights included, until switched back.
    ASSERT_EQ(post("/offline", {{"enabled", true}}), 200);
    // The control server keeps answering while the cloud is offline; otherwise nothing could
    // switch it back.
    EXPECT_FALSE(cloud.Get("/api/users/me", bearer));
    EXPECT_FALSE(cloud.Options("/api/inspirations", {{"Origin", std::string(kServeOrigin)}}));
    EXPECT_FALSE(cloud.Get("/sign-in"));
    ASSERT_EQ(post("/offline", {{"enabled", false}}), 200);
    // The options set before the break are still there: going offline stops the answers and does
    // not reset the double.
    EXPECT_EQ(json::parse(cloud.Get("/api/products/options/model_style")->body)[0]["value"], "studio");
    EXPECT_EQ(post("/analysis", {{"path", "/tasks"}, {"json", json::object()}}), 400) << "only analysis paths";
    // Bodies with a required part missing or wrong: no statuses, an image with only a width,
    // options without a key, and a prompt that is not text.
    struct Refused {
        const char* path;
        json body;
    };
    for (const auto& entry : std::vector<Refused>{{"/tasks/results", {{"statuses", json::array()}}},
                                                  {"/tasks/results", {{"images", {{{"width", 2}}}}}},
                                                  {"/product-options", {{"options", json::array()}}},
                                                  {"/asset-prompt", {{"prompt", 1}}}})
        EXPECT_EQ(post(entry.path, entry.body), 400) << entry.path << " " << entry.body.dump();
}

// LoadImage → ImageInvert → SaveImage, as an installed local product's workflow runs it.
const json kInvertPrompt{
    {"1", {{"class_type", "LoadImage"}, {"inputs", {{"image", "shoe.png"}}}}},
    {"2", {{"class_type", "ImageInvert"}, {"inputs", {{"image", {"1", 0}}}}}},
    {"3", {{"class_type", "SaveImage"}, {"inputs", {{"images", {"2", 0}}, {"filename_prefix", "task-1/out"}}}}}};


// The ComfyUI double in the doubles process: a run held by the delay the test
// set stays unfinished, and once let go it writes the inverted image into the
// folder it was given, where the application collects a local run's images.
TEST(CloudDoublePage, TheDoublesProcessRunsTheComfyUiDoubleWhoseHeldRunInvertsARealImage) {
    // Holds the process's output files, the picture to upload and the ComfyUI folder, so the test
    // can read on disk what the other process wrote.
    TempFolder folder;
    const auto comfy_root = folder / "appdata" / ".local" / "runtime" / "comfyui";
    ChildProcess doubles(VANTRO_TEST_DOUBLES_PATH, {"--comfyui", comfy_root.string()}, folder.path(), {}, folder.path());
    // Waits for the end of the line and not just for some output, so the JSON is not parsed while
    // half written. If it never comes, the process's error output is shown.
    ASSERT_TRUE(ChildProcess::wait_for_text(folder / "stdout.txt", "\n", std::chrono::seconds(120)))
        << ChildProcess::read(folder / "stderr.txt");
    // The whole of standard output is parsed as one document, so anything else the process printed
    // there would break this.
    const json line = json::parse(ChildProcess::read(folder / "stdout.txt"));
    ASSERT_TRUE(line.contains("comfyuiBaseUrl")) << line.dump();
    httplib::Client comfy = client_of(port_of(line["comfyuiBaseUrl"]));
    httplib::Client control = client_of(port_of(line["controlUrl"]));

    // This must be the first request to the ComfyUI double, as the order of requests is checked at
    // the end.
    const json classes = json::parse(comfy.Get("/object_info")->body);
    for (const char* name : {"LoadImage", "ImageInvert", "SaveImage"}) EXPECT_TRUE(classes.contains(name)) << name;

    // Ten minutes, far longer than the test takes, so the run cannot finish before it is let go.
    // It is set before the prompt is submitted.
    auto hold = control.Post("/__control/comfyui/run-delay", R"({"ms": 600000})", "application/json");
    ASSERT_EQ(hold->status, 200) << hold->body;
    // The name must match the image input of the prompt's first node, and the upload must come
    // before the prompt that reads it.
    write_png(folder / "shoe.png", 24, 16, {200, 100, 50});
    httplib::MultipartFormDataItems form{{"image", file_contents(folder / "shoe.png"), "shoe.png", "image/png"}};
    ASSERT_EQ(comfy.Post("/upload/image", form)->status, 200);
    auto submitted = comfy.Post("/prompt", json{{"prompt", kInvertPrompt}}.dump(), "application/json");
    ASSERT_EQ(submitted->status, 200) << submitted->body;
    const std::string prompt_id = json::parse(submitted->body)["prompt_id"];
    const std::string history_path = "/history/" + prompt_id;
    // An unfinished run is an empty object, not an error, so a client tells the two states apart
    // by whether the prompt's id is present.
    EXPECT_EQ(json::parse(comfy.Get(history_path.c_str())->body), json::object()) << "held by the delay";
    EXPECT_EQ(json::parse(control.Get("/__control/comfyui/prompts")->body), json::array({prompt_id}));

    // The run was submitted under the long delay and still ends soon after this, so the change
    // reaches a run that is already waiting.
    ASSERT_EQ(control.Post("/__control/comfyui/run-delay", R"({"ms": 0})", "application/json")->status, 200);
    json history;
    // Up to 3000 tries with 10 ms between them, about 30 seconds plus the requests themselves. The
    // history starts as null, which contains no key, so the loop runs at least once.
    for (int attempt = 0; attempt < 3000 && !history.contains(prompt_id); ++attempt) {
        history = json::parse(comfy.Get(history_path.c_str())->body);
        if (!history.contains(prompt_id)) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(history.contains(prompt_id)) << "the run never finished once let go";
    EXPECT_EQ(history[prompt_id]["status"]["status_str"], "success");
    // Outputs are listed by node, and "3" is the node that saves. Its prefix "task-1/out" is split
    // at the slash: "task-1" becomes the subfolder, and "out" the start of a numbered file name.
    const json image = history[prompt_id]["outputs"]["3"]["images"][0];
    EXPECT_EQ(image["filename"], "out_00001_.png");
    EXPECT_EQ(image["subfolder"], "task-1");

    const auto facts = read_image(comfy_root / "output" / "task-1" / "out_00001_.png");
    EXPECT_EQ(facts.loader, "pngload");
    EXPECT_EQ(facts.width, 24);
    EXPECT_EQ(facts.height, 16);
    // Each channel is taken from 255: 200 gives 55, 100 gives 155 and 50 gives 205. An image
    // merely copied through would still show 200, 100, 50.
    EXPECT_EQ(facts.pixel, (std::vector<double>{55, 155, 205}));

    const json requests = json::parse(control.Get("/__control/comfyui/requests")->body);
    std::vector<std::string> paths;
    for (const auto& request : requests) paths.push_back(request["path"]);
    // Three requests to set up, one history poll while held and at least one after the release
    // make five. How many more there are depends on timing.
    ASSERT_GE(paths.size(), 5u) << requests.dump();
    EXPECT_EQ(std::vector<std::string>(paths.begin(), paths.begin() + 3),
              (std::vector<std::string>{"/object_info", "/upload/image", "/prompt"}));
    // The number of polls varies, so only their path is checked.
    for (std::size_t index = 3; index < paths.size(); ++index) EXPECT_EQ(paths[index], history_path);
    EXPECT_EQ(requests[1]["parts"][0]["filename"], "shoe.png");
    // The prompt is recorded as it arrived, so the whole workflow can be compared and not just the
    // fact that one was sent.
    EXPECT_EQ(json::parse(requests[2]["body"].get<std::string>())["prompt"], kInvertPrompt);

    doubles.signal(SIGTERM);
    // Code 0 means the process caught the signal and ended by itself; the signal's default action
    // would have killed it.
    EXPECT_EQ(doubles.wait().code, 0) << doubles.standard_error();
}

// Cloud tasks created after the results switch follow its statuses and end
// with one PNG of the asked size that the double itself serves.
TEST(CloudDoublePage, TheTaskResultsSwitchGivesEveryNewTaskAServedPng) {
    // Signs in through the cloud's own endpoints this time, so the task runs under an issued token
    // and not an account opened by hand.
    TestDoubles doubles;
    Control control(doubles);
    auto post = [&](const std::string& path, const json& body) { return control.post(path, body); };
    httplib::Client cloud = client_of(doubles.cloud().port());
    ASSERT_EQ(post("/auto-confirm", {{"enabled", true}}), 200);
    auto created_session = cloud.Post("/api/auth/client-login/sessions", R"({"clientType":"desktop","deviceId":"d"})",
                                      "application/json");
    const std::string session_id = json::parse(created_session->body)["sessionId"];
    const std::string token =
        json::parse(cloud.Get(("/api/auth/client-login/sessions/" + session_id).c_str())->body)["session"]["accessToken"];
    httplib::Headers bearer{{"Authorization", "Bearer " + token}};

    // An empty list leaves a task without even a first status, so it is refused. The valid script
    // follows in a call of its own.
    EXPECT_EQ(post("/tasks/results", {{"statuses", json::array()}}), 400);
    // The short form, with one size and no image list.
    ASSERT_EQ(post("/tasks/results", {{"statuses", {"running", "running", "success"}}, {"width", 8}, {"height", 4}}), 200);
    auto created = cloud.Post("/api/tasks", bearer, R"({"clientTaskId":"c1","productType":"cloud.x","input":{}})",
                              "application/json");
    ASSERT_TRUE(created);
    ASSERT_EQ(created->status, 201) << created->body;
    const std::string id = json::parse(created->body)["id"];
    // Starts with the status from the create call, so three reads give four entries.
    std::vector<std::string> seen{json::parse(created->body)["status"]};
    json last;
    // One read more than the list needs: the last status has to stay once it is reached.
    for (int read = 0; read < 3; ++read) {
        last = json::parse(cloud.Get(("/api/tasks/" + id).c_str(), bearer)->body);
        seen.push_back(last["status"]);
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"running", "running", "success", "success"}));
    const std::string url = last["output"]["artifacts"][0]["url"];
    EXPECT_EQ(url, doubles.cloud().base_url() + "/files/result.png");

    auto file = cloud.Get("/api/files/result.png");
    ASSERT_TRUE(file);
    ASSERT_EQ(file->status, 200);
    EXPECT_EQ(file->get_header_value("Content-Type"), "image/png");
    // A reference into the answer, so the answer must stay alive for the checks below.
    const std::string& png = file->body;
    // The 8-byte signature, the 4-byte length, the 4-byte chunk type and two 4-byte sizes make 24
    // bytes. Shorter data would put the reads below out of range.
    ASSERT_GE(png.size(), 24u);
    // The signature's first byte is not a letter, so the name is read from the second.
    EXPECT_EQ(png.substr(1, 3), "PNG");
    // PNG stores its numbers with the highest byte first: 0, 0, 0, 8 gives 8. The cast to unsigned
    // char stops a byte above 0x7f from turning negative and spoiling the bytes already shifted
    // in.
    auto big_endian = [&](std::size_t at) {
        std::uint32_t value = 0;
        for (std::size_t index = 0; index < 4; ++index) value = (value << 8) | static_cast<unsigned char>(png[at + index]);
        return value;
    };
    EXPECT_EQ(big_endian(16), 8u);  // the header chunk's width
    EXPECT_EQ(big_endian(20), 4u);  // and height
}

// The process the browser tests start: one JSON line of addresses once it
// listens, a runtime bundle that downloads as the digest says, and a clean
// end on SIGTERM.
TEST(CloudDoublePage, TheDoublesProcessPrintsItsAddressesServesTheBundleAndStopsOnSigterm) {
    TempFolder folder;
    ChildProcess doubles(VANTRO_TEST_DOUBLES_PATH, {"--runtime-bundle"}, folder.path(), {}, folder.path());
    // The line is the sign that the process is ready, so nothing is asked of it before this. The
    // wait is long because a process may start slowly on a loaded machine.
    ASSERT_TRUE(ChildProcess::wait_for_text(folder / "stdout.txt", "\n", std::chrono::seconds(120)))
        << ChildProcess::read(folder / "stderr.txt");
    const json line = json::parse(ChildProcess::read(folder / "stdout.txt"));
    // A missing key reads as an empty string and fails the check with its name, instead of
    // throwing and hiding the rest.
    for (const char* key : {"cloudBaseUrl", "websiteBaseUrl", "secondCloudBaseUrl", "controlUrl", "runtimeBundleUrl"})
        EXPECT_TRUE(line.value(key, "").starts_with("http://127.0.0.1:")) << key << " in " << line.dump();

    const std::regex address(R"(^http://127\.0\.0\.1:(\d+)(/.*)$)");
    std::smatch match;
    // Kept in a named string because the match results point into it and are used two statements
    // later.
    const std::string bundle_url = line["runtimeBundleUrl"];
    ASSERT_TRUE(std::regex_match(bundle_url, match, address));
    // The client is a temporary that lives until the end of this statement; the result owns its
    // body and can be used afterwards.
    auto bundle = client_of(std::stoi(match[1])).Get(match[2].str().c_str());
    ASSERT_TRUE(bundle);
    EXPECT_EQ(bundle->status, 200);
    // Zip files begin with these two letters, so an error page served with status 200 would fail
    // here.
    EXPECT_EQ(bundle->body.substr(0, 2), "PK");
    // The digest is taken over the bytes as downloaded and compared with the one the process
    // printed, the same check an installer can make.
    EXPECT_EQ(sha256_hex(bundle->body), line["runtimeBundleSha256"]);

    // Sent only after the download is complete, since the process serves the bundle itself.
    doubles.signal(SIGTERM);
    const auto status = doubles.wait();
    EXPECT_TRUE(status.exited);
    EXPECT_EQ(status.code, 0) << doubles.standard_error();
}

}  // namespace
}  // namespace vantro::testing
