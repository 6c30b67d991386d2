// The cloud double's scripted answers, as a real client meets them: every
// switch works for the next request (`queue`) and for all of them
// (`always`), the gate holds requests until it is released, and parts are
// recorded in wire order, large ones by length and digest only.
#include "support/cloud_double.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "infra/http/http_client.h"

namespace vantro::testing {
namespace {

using namespace std::chrono_literals;
using infra::http::Client;
using infra::http::FailureKind;
using infra::http::Method;
using infra::http::Outcome;
using infra::http::Request;

// Far above what a loopback answer needs; the cases that must end early get
// limits of their own.
constexpr auto kPatience = 60s;
// Body of the ordinary route. Seeing it again after a scripted answer shows that the script is
// used up or taken back and that the route answers once more.
constexpr std::string_view kNormal = R"({"normal":true})";

// Builds the POST that the tests start from. The total limit bounds a request whose answer never
// comes, so a wait on its outcome ends in a failure instead of hanging the run.
Request probe(const CloudDouble& cloud, std::string path = "/probe") {
    Request request;
    request.method = Method::Post;
    request.url = cloud.base_url() + path;
    // The "echoed Authorization" row of switch_cases spells this token out in its expected body,
    // so the two must change together.
    request.bearer_token = "tok-double-5d1e";
    request.body = "{}";
    // The optional needs a value before the next line, and later the limit functions of
    // switch_cases, can write through it.
    request.limits = infra::http::TimeLimits{};
    request.limits->total = kPatience;
    return request;
}

// Sets the routes that answer when no script is in force. "/elsewhere" is both the target of the
// redirect row and the endpoint that must keep answering while "/probe" is held. It is registered
// for POST because a 307 redirect keeps the method.
void serve_normally(CloudDouble& cloud) {
    cloud.route("POST", "/probe", [](const RecordedRequest&) { return CloudAnswer::json(std::string(kNormal)); });
    cloud.route("POST", "/elsewhere", [](const RecordedRequest&) { return CloudAnswer::json(R"({"moved":true})"); });
}

// What a client makes of one scripted answer.
struct Seen {
    std::optional<FailureKind> failure;  // none: an answer came
    // On failure this is the status the failure carries: 200 when the head arrived and the body
    // did not, 0 when no head came at all.
    int status = 0;
    std::string body;
};

// Flattens an outcome so that success and failure compare field by field. A failure leaves the
// body empty, so no row can expect part of a cut body.
Seen seen(const Outcome& outcome) {
    if (!outcome) return {outcome.failure().kind, outcome.failure().status, {}};
    return {std::nullopt, outcome->status, outcome->body};
}

// One row of the table that the queue test and the always test share, so a new switch added there
// is checked both ways.
struct SwitchCase {
    const char* what;
    // Takes the double because an answer may need its address, as the redirect does, and each row
    // runs against a double of its own that does not exist yet when the table is built.
    std::function<CloudAnswer(const CloudDouble&)> answer;
    // Shortens the request's limits where only a limit ends the exchange.
    std::function<void(Request&)> limit;
    Seen expected;
};

// Builds the table of switches. Rows that would otherwise wait, such as the ten-minute slow head,
// shorten one limit to 200 ms: running out of answer time gives Send with status 0, running out of
// body time gives Body with status 200.
std::vector<SwitchCase> switch_cases() {
    auto answer_within = [](std::chrono::milliseconds limit) {
        return [limit](Request& request) { request.limits->answer = limit; };
    };
    auto body_within = [](std::chrono::milliseconds limit) {
        return [limit](Request& request) { request.limits->body = limit; };
    };
    // Each of these characters takes three bytes in UTF-8, so the body is 15000 bytes long and a
    // length counted in characters would show up as a mismatch.
    const std::string chinese = [] {
        std::string text;
        for (int index = 0; index < 5000; ++index) text += "云";
        return text;
    }();
    // The answer functions run after this function has returned, so the long text is captured by
    // copy and not by reference.
    return {
        {"any status and body", [chinese](const CloudDouble&) { return CloudAnswer::status_only(502, chinese); }, {},
         {std::nullopt, 502, chinese}},
        {"invalid UTF-8", [](const CloudDouble&) { return CloudAnswer::json("{\"a\":\"\xff\xfe\"}"); }, {},
         {std::nullopt, 200, "{\"a\":\"\xff\xfe\"}"}},
        {"slow head", [](const CloudDouble&) { return CloudAnswer::slow(10min, CloudAnswer::json("{}")); },
         answer_within(200ms), {FailureKind::Send, 0, {}}},
        {"stalled body", [](const CloudDouble&) { return CloudAnswer::stalled_body(CloudAnswer::json("{}")); },
         body_within(200ms), {FailureKind::Body, 200, {}}},
        {"cut body", [](const CloudDouble&) { return CloudAnswer::cut_off(std::string(5000, 'x'), 100); }, {},
         {FailureKind::Body, 200, {}}},
        {"closed before the head", [](const CloudDouble&) { return CloudAnswer::closed(); }, {},
         {FailureKind::Send, 0, {}}},
        {"redirect", [](const CloudDouble& cloud) { return CloudAnswer::redirect(307, cloud.base_url() + "/elsewhere"); },
         {}, {std::nullopt, 200, R"({"moved":true})"}},
        {"echoed Authorization", [](const CloudDouble&) { return CloudAnswer::echoing_authorization(401); }, {},
         {std::nullopt, 401, "upstream refused the request; it carried Authorization: Bearer tok-double-5d1e"}},
    };
}

// Sends the probe with the row's own limits. The check is needed because most rows leave the
// function empty, and calling an empty std::function throws.
Seen send(const Client& client, const CloudDouble& cloud, const SwitchCase& c) {
    Request request = probe(cloud);
    if (c.limit) c.limit(request);
    return seen(client.send(request));
}

void expect_seen(const Seen& actual, const Seen& expected, const std::string& where) {
    EXPECT_EQ(actual.failure, expected.failure) << where;
    EXPECT_EQ(actual.status, expected.status) << where;
    // Compares inside EXPECT_TRUE and prints at most 80 bytes, since EXPECT_EQ would dump both
    // bodies in full, up to 15000 bytes each.
    EXPECT_TRUE(actual.body == expected.body) << where << ": " << actual.body.substr(0, 80);
}

// Sends two requests per row: the first must get the queued answer and the second the ordinary
// route, which shows that a queued answer is spent after one use. The second request goes out
// without the row's shortened limit.
TEST(CloudDouble, EverySwitchAnswersTheNextRequestWhenQueued) {
    for (const auto& c : switch_cases()) {
        CloudDouble cloud;
        serve_normally(cloud);
        Client client;
        cloud.queue("POST", "/probe", {c.answer(cloud)});
        expect_seen(send(client, cloud, c), c.expected, std::string(c.what) + ", queued");
        expect_seen(seen(client.send(probe(cloud))), {std::nullopt, 200, std::string(kNormal)},
                    std::string(c.what) + ", the request after it");
    }
}

// Two rounds show that a standing answer is not spent by use. Passing nullopt then removes it, and
// the route set beforehand answers again.
TEST(CloudDouble, EverySwitchAnswersEveryRequestUntilTakenBack) {
    for (const auto& c : switch_cases()) {
        CloudDouble cloud;
        serve_normally(cloud);
        Client client;
        cloud.always("POST", "/probe", c.answer(cloud));
        for (int round = 0; round < 2; ++round)
            expect_seen(send(client, cloud, c), c.expected, std::string(c.what) + ", always, round " + std::to_string(round));
        cloud.always("POST", "/probe", std::nullopt);
        expect_seen(seen(client.send(probe(cloud))), {std::nullopt, 200, std::string(kNormal)},
                    std::string(c.what) + ", taken back");
    }
}

// Waits for the outcome of an exchange started with `Client::start`.
struct Pending {
    // Shared with the callback, because a promise cannot be copied and the exchange may finish
    // after this object has moved or gone. It must stay declared before the future, whose
    // initializer reads it.
    std::shared_ptr<std::promise<Outcome>> promise = std::make_shared<std::promise<Outcome>>();
    std::future<Outcome> outcome = promise->get_future();

    // Call this once per object: a second outcome would make set_value throw, as a promise takes
    // one value.
    void start(const Client& client, Request request) {
        client.start(std::move(request), [answer = promise](Outcome arrived) { answer->set_value(std::move(arrived)); });
    }
};

// Covers both ends of a stalled body: released, it arrives whole; with the double destroyed, the
// client sees a Body failure that still carries status 200, because the head had already come. The
// double sits in a unique_ptr so that the test can destroy it midway.
TEST(CloudDouble, AStalledBodyComesWhenReleasedAndIsCutWhenTheDoubleStops) {
    Client client;
    auto cloud = std::make_unique<CloudDouble>();
    cloud->always("POST", "/probe", CloudAnswer::stalled_body(CloudAnswer::json(R"({"late":true})")));

    Pending released;
    released.start(client, probe(*cloud));
    // Release and destruction are both held back until the double has seen the request, so that
    // they act on an exchange under way and not on one still to come.
    ASSERT_TRUE(cloud->wait_for_request("POST", "/probe", kPatience));
    cloud->release("POST", "/probe");
    const Outcome whole = released.outcome.get();
    ASSERT_TRUE(whole) << whole.failure().text();
    EXPECT_EQ(whole->body, R"({"late":true})");

    cloud->always("POST", "/stopped", CloudAnswer::stalled_body(CloudAnswer::json(R"({"late":true})")));
    Pending stopped;
    stopped.start(client, probe(*cloud, "/stopped"));
    ASSERT_TRUE(cloud->wait_for_request("POST", "/stopped", kPatience));
    cloud.reset();
    const Outcome cut = stopped.outcome.get();
    ASSERT_FALSE(cut);
    EXPECT_EQ(cut.failure().kind, FailureKind::Body);
    EXPECT_EQ(cut.failure().status, 200);
}

TEST(CloudDouble, TheGateHoldsItsEndpointOnlyUntilReleased) {
    CloudDouble cloud;
    serve_normally(cloud);
    Client client;
    cloud.hold("POST", "/probe");
    // Default construction runs the member initializers for each element, so the five requests
    // have five separate promises.
    std::vector<Pending> held(5);
    for (auto& pending : held) pending.start(client, probe(cloud));
    // The requests run concurrently, so the counts below mean something only once all five have
    // reached the gate.
    ASSERT_TRUE(cloud.wait_for_held("POST", "/probe", held.size(), kPatience));
    EXPECT_EQ(cloud.held_count("POST", "/probe"), held.size());
    EXPECT_TRUE(cloud.requests_to("POST", "/probe").empty()) << "held before their bodies are read";

    // Another endpoint answers meanwhile.
    const Outcome other = client.send(probe(cloud, "/elsewhere"));
    ASSERT_TRUE(other) << other.failure().text();
    EXPECT_EQ(other->body, R"({"moved":true})");

    cloud.release("POST", "/probe");
    for (auto& pending : held) {
        const Outcome outcome = pending.outcome.get();
        ASSERT_TRUE(outcome) << outcome.failure().text();
        EXPECT_EQ(outcome->body, kNormal);
    }
    EXPECT_EQ(cloud.held_count("POST", "/probe"), 0u);
    EXPECT_EQ(cloud.requests_to("POST", "/probe").size(), held.size());
    const Outcome later = client.send(probe(cloud));
    EXPECT_TRUE(later) << "a released gate holds no later request";
}

// No head was sent to a held request, so stopping the double gives Send here, where a stalled body
// gives Body.
TEST(CloudDouble, StoppingLetsHeldRequestsGoUnanswered) {
    Client client;
    auto cloud = std::make_unique<CloudDouble>();
    cloud->hold("POST", "/probe");
    Pending held;
    held.start(client, probe(*cloud));
    ASSERT_TRUE(cloud->wait_for_held("POST", "/probe", 1, kPatience));
    cloud.reset();
    const Outcome outcome = held.outcome.get();
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.failure().kind, FailureKind::Send);
}

// Sends four parts whose names are not in alphabetical order, so sorting them would be noticed.
// The sizes cover a short part, one above the limit of 1024 bytes, one exactly at it and an empty
// one.
TEST(CloudDouble, RecordsPartsInWireOrderAndLargeOnesByDigest) {
    CloudDouble cloud;
    serve_normally(cloud);
    cloud.keep_part_bytes_up_to(1024);
    const std::string large(3 * 1024 * 1024 + 7, 'L');
    const std::string limit_sized(1024, 'k');
    Request request = probe(cloud);
    request.form.push_back({"zeta", std::nullopt, "", std::string("first")});
    request.form.push_back({"alpha", std::string("big.bin"), "application/octet-stream", large});
    request.form.push_back({"mid", std::string("k.bin"), "application/octet-stream", limit_sized});
    request.form.push_back({"beta", std::nullopt, "", std::string()});
    const Outcome outcome = Client().send(request);
    ASSERT_TRUE(outcome) << outcome.failure().text();

    // Using at(0) turns a missing record into an exception that fails the test, where an index
    // would read past the end.
    const auto parts = cloud.requests_to("POST", "/probe").at(0).parts;
    ASSERT_EQ(parts.size(), 4u);
    EXPECT_EQ(parts[0].name, "zeta");
    EXPECT_EQ(parts[0].bytes, "first");
    EXPECT_EQ(parts[1].name, "alpha");
    EXPECT_EQ(parts[1].file_name, "big.bin");
    EXPECT_TRUE(parts[1].bytes.empty()) << "longer than the double keeps";
    EXPECT_EQ(parts[1].length, large.size());
    EXPECT_EQ(parts[1].sha256, sha256_hex(large));
    EXPECT_EQ(parts[2].bytes, limit_sized) << "exactly as long as the double keeps";
    EXPECT_EQ(parts[3].name, "beta");
    EXPECT_EQ(parts[3].length, 0u);
    EXPECT_EQ(parts[3].sha256, sha256_hex(""));

    // A part written by a test compares by its content, kept or not.
    const std::vector<RecordedPart> expected{{"zeta", "", "", "first"},
                                             {"alpha", "big.bin", "application/octet-stream", large},
                                             {"mid", "k.bin", "application/octet-stream", limit_sized},
                                             {"beta", "", "", ""}};
    // The recorded large part has no bytes while the expected one has them all, so this equality
    // holds only if the comparison falls back on length and digest.
    EXPECT_EQ(parts, expected);
    RecordedPart other = expected[1];
    // Changing the last byte keeps the length the same, so the digest alone can tell the two parts
    // apart.
    other.bytes.back() = 'M';
    EXPECT_FALSE(parts[1] == other);
    // Checks the helper against the published SHA-256 value for "abc", since the comparisons above
    // use the same helper on both sides.
    EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

}  // namespace
}  // namespace vantro::testing
