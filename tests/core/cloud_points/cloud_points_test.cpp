/*
 * Checks the cloud points debit and refund calls against a local double that plays queued answers
 * and records the requests it receives. The first fixture calls the two request functions directly
 * and compares the bytes sent and the messages returned. The second adds a real database and a key
 * folder, so that a refund finds its token and cycle in a stored task and writes the outcome back
 * there. Answers have to be queued before the call that takes them, and recorded requests pile up
 * until the test ends.
 */
#include "core/cloud_points/cloud_points.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "infra/db/db_test_support.h"
#include "platform/protected_token.h"
#include "support/cloud_double.h"
#include "support/task_builder.h"

namespace vantro::core::cloud_points {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using infra::db::Database;
using infra::db::testing::CapturedLog;
using infra::db::testing::TempDir;
using vantro::testing::CloudAnswer;
using vantro::testing::CloudDouble;
using vantro::testing::TaskBuilder;

constexpr std::string_view kDebitPath = "/points/cloud-task/debit";
constexpr std::string_view kRefundPath = "/points/cloud-task/refund";
constexpr std::string_view kToken = "clear-token-7f3a";

class CloudPointsTest : public ::testing::Test {
protected:
    // The added slash means that base and path, simply joined, would give
    // "//points/cloud-task/debit". The path check in the first test and the URLs in the expected
    // messages depend on one of the two slashes being dropped.
    void SetUp() override { config_.cloud_api_base_url = cloud_.base_url() + "/"; }

    // Task, product and model are fixed, so the expected bodies differ only by the billing factors
    // and the cycle.
    DebitAttempt debit(const std::optional<JsonValue>& billing = std::nullopt,
                       const std::optional<std::string>& cycle = std::nullopt) {
        return debit_points(config_, kToken, "task-1", "cloud.product_set", "model-a", billing, cycle);
    }

    // Returns the debit requests received so far, oldest first, so the latest one is at the back.
    std::vector<vantro::testing::RecordedRequest> debits() const {
        return cloud_.requests_to("POST", std::string(kDebitPath));
    }
    std::vector<vantro::testing::RecordedRequest> refunds() const {
        return cloud_.requests_to("POST", std::string(kRefundPath));
    }

    CloudDouble cloud_;
    infra::config::AppConfig config_;
};

// Bodies are compared as whole text, so a changed key order, an extra blank or an unexpected null
// key fails the test.
TEST_F(CloudPointsTest, TheDebitBodyHasItsKeysInOrderAndTheTokenOnlyInTheHeader) {
    struct Case {
        std::optional<JsonValue> billing;
        std::optional<std::string> cycle;
        std::string body;
    };
    // The first row gives size before count and expects them sorted, and its cycle loses the
    // blanks around it. A cycle of blanks leaves ledgerCycleId out. Absent billing factors leave
    // their key out too, but an empty object is still sent as {}.
    const std::vector<Case> cases{
        {JsonValue::parse(R"({"size":"1k","count":2})"), std::string(" cycle-9 "),
         R"({"billingFactors":{"count":2,"size":"1k"},"clientTaskId":"task-1","ledgerCycleId":"cycle-9",)"
         R"("modelKey":"model-a","productType":"cloud.product_set"})"},
        {std::nullopt, std::string(" \t "),
         R"({"clientTaskId":"task-1","modelKey":"model-a","productType":"cloud.product_set"})"},
        {JsonValue::object(), std::nullopt,
         R"({"billingFactors":{},"clientTaskId":"task-1","modelKey":"model-a","productType":"cloud.product_set"})"},
    };
    for (std::size_t index = 0; index < cases.size(); ++index) {
        cloud_.queue("POST", std::string(kDebitPath), {CloudAnswer::json(R"({"cost":3,"balanceAfter":97})")});
        auto attempt = debit(cases[index].billing, cases[index].cycle);
        ASSERT_TRUE(attempt.result) << attempt.result.message();
        auto sent = debits();
        // Earlier requests are not cleared between rows: after row 0 there is one, after row 1
        // there are two. A debit that was sent twice would show up here.
        ASSERT_EQ(sent.size(), index + 1);
        EXPECT_EQ(sent.back().body, cases[index].body) << index;
        EXPECT_EQ(sent.back().header("Authorization"), "Bearer " + std::string(kToken));
        EXPECT_EQ(sent.back().header("Content-Type"), "application/json");
        EXPECT_THAT(sent.back().body, Not(HasSubstr(kToken)));
        EXPECT_EQ(sent.back().path, kDebitPath) << "the base's trailing slash is not doubled";
    }
}

// A conflict whose body is not JSON holds no message to show, so the debit must fall back to its
// fixed text for too few points.
CloudAnswer html_conflict() {
    CloudAnswer answer = CloudAnswer::status_only(409, "<html><body>Conflict</body></html>");
    answer.content_type = "text/html";
    return answer;
}

TEST_F(CloudPointsTest, DebitAnswersBecomeAChargeOrTheTextForTheUser) {
    struct Case {
        CloudAnswer answer;
        std::optional<std::int32_t> cost;  // none: a failure with `text`
        std::string text;
        // True where the service may have taken the points although the caller got no usable
        // result: an unreadable answer with a success status, or a server error. The 4xx rows
        // expect false.
        bool possibly_charged;
    };
    // Kept in a variable because the body comes back at the end of the expected message. The
    // parser stops after the number: {"cost":3.0 is 11 characters long, hence column 11. In the
    // row without balanceAfter the whole body is 10 characters, hence column 10.
    const std::string float_cost = R"({"cost":3.0,"balanceAfter":97})";
    // A cost may be negative, unknown fields are ignored, and an array is read by position, so [4,
    // 96] costs 4. For a 409 the message is passed on with its blanks, provided it is text and not
    // blank; null, 7 and "   " all give the fixed text. Other error statuses put status and body
    // into the message.
    const std::vector<Case> cases{
        {CloudAnswer::json(R"({"cost":3,"balanceAfter":97})"), 3, "", false},
        {CloudAnswer::json(R"({"cost":-2,"balanceAfter":5,"alreadyDebited":true,"note":"x"})"), -2, "", false},
        {CloudAnswer::json("[4, 96]"), 4, "", false},
        {CloudAnswer::json(R"({"message":"积分不够，请充值后再试"})", 409), std::nullopt, "积分不够，请充值后再试", false},
        {CloudAnswer::json(R"({"message":" keep my blanks "})", 409), std::nullopt, " keep my blanks ", false},
        {CloudAnswer::json(R"({"message":"   "})", 409), std::nullopt, "积分余额不足。", false},
        {CloudAnswer::json(R"({"message":null})", 409), std::nullopt, "积分余额不足。", false},
        {CloudAnswer::json(R"({"message":7})", 409), std::nullopt, "积分余额不足。", false},
        {html_conflict(), std::nullopt, "积分余额不足。", false},
        {CloudAnswer::json(R"({"error":"pay"})", 402), std::nullopt,
         R"(cloud points debit failed: 402 Payment Required {"error":"pay"})", false},
        {CloudAnswer::status_only(401, "who"), std::nullopt, "cloud points debit failed: 401 Unauthorized who", false},
        {CloudAnswer::json(float_cost), std::nullopt,
         "failed to parse cloud points debit response: invalid type: floating point `3.0`, expected i32 at line 1 "
         "column 11; body=" + float_cost,
         true},
        {CloudAnswer::json(R"({"cost":3})"), std::nullopt,
         R"(failed to parse cloud points debit response: missing field `balanceAfter` at line 1 column 10; body={"cost":3})",
         true},
        // A server error may come after the charge was made.
        {CloudAnswer::status_only(503, "later"), std::nullopt,
         "cloud points debit failed: 503 Service Unavailable later", true},
    };
    for (const auto& c : cases) {
        cloud_.queue("POST", std::string(kDebitPath), {c.answer});
        auto attempt = debit();
        // A row with a cost is a success, so its text and possibly_charged values are not read;
        // the flag must be false.
        if (c.cost) {
            ASSERT_TRUE(attempt.result) << attempt.result.message();
            EXPECT_EQ(attempt.result->cost, *c.cost);
            EXPECT_FALSE(attempt.possibly_charged);
            continue;
        }
        ASSERT_FALSE(attempt.result) << c.text;
        EXPECT_EQ(attempt.result.message(), c.text);
        EXPECT_EQ(attempt.possibly_charged, c.possibly_charged) << c.text;
    }
}

TEST_F(CloudPointsTest, ADebitWhoseAnswerNeverArrivesMayHaveCharged) {
    // The service has answered here and only the body breaks off, so the message speaks of reading
    // the body, unlike the send error below.
    cloud_.queue("POST", std::string(kDebitPath), {CloudAnswer::cut_off(R"({"cost":3,"balanceAfter":97})", 5)});
    auto cut = debit();
    ASSERT_FALSE(cut.result);
    EXPECT_EQ(cut.result.message(), "cloud points debit read body failed: request or response body error for url (" +
                                        cloud_.base_url() + "/points/cloud-task/debit)");
    EXPECT_TRUE(cut.possibly_charged);

    // Nobody listens at the address any more.
    std::string closed_base;
    {
        // The double lives only inside this block. Its address is copied out first, because it is
        // needed after the double is gone.
        CloudDouble gone;
        closed_base = gone.base_url();
    }
    // This base has no slash at its end, yet the expected URL has the same form as before, so both
    // spellings of the setting lead to one address.
    config_.cloud_api_base_url = closed_base;
    auto unsent = debit();
    ASSERT_FALSE(unsent.result);
    EXPECT_EQ(unsent.result.message(),
              "cloud points debit request failed: error sending request for url (" + closed_base +
                  "/points/cloud-task/debit)");
    // An error while sending counts as a possible charge even when the connection is refused. Only
    // a request that could not be built, as in the next step, clears the flag.
    EXPECT_TRUE(unsent.possibly_charged);

    // A request that cannot even be built never reached the service.
    config_.cloud_api_base_url = "ftp://127.0.0.1/api";
    auto unbuilt = debit();
    ASSERT_FALSE(unbuilt.result);
    EXPECT_THAT(unbuilt.result.message(), HasSubstr("cloud points debit request failed: builder error"));
    EXPECT_FALSE(unbuilt.possibly_charged);
}

// The three queued answers are used up in order by the three calls. The first has a success status
// and a body that is not JSON, and the refund still counts as taken.
TEST_F(CloudPointsTest, ARefundSendsItsIdsAndJudgesOnlyTheStatus) {
    cloud_.queue("POST", std::string(kRefundPath),
                 {CloudAnswer::json("not json at all"), CloudAnswer::status_only(500, "down"),
                  CloudAnswer::status_only(404)});
    EXPECT_TRUE(request_refund(config_, kToken, "task-1", std::string("  c1 ")));
    auto server = request_refund(config_, kToken, "task-1", std::string("   "));
    ASSERT_FALSE(server);
    EXPECT_EQ(server.message(), "cloud points refund failed: HTTP status server error (500 Internal Server Error) for "
                                "url (" + cloud_.base_url() + "/points/cloud-task/refund)");
    auto client = request_refund(config_, kToken, "task-1", std::nullopt);
    ASSERT_FALSE(client);
    EXPECT_THAT(client.message(), HasSubstr("cloud points refund failed: HTTP status client error (404 Not Found)"));

    auto sent = refunds();
    // Three calls give exactly three requests, so a refund that fails with 500 or 404 is not tried
    // again by request_refund itself.
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[0].body, R"({"clientTaskId":"task-1","ledgerCycleId":"c1"})");
    // The blank cycle was left out, not sent as an empty string.
    EXPECT_EQ(sent[1].body, R"({"clientTaskId":"task-1"})");
    for (const auto& request : sent) EXPECT_EQ(request.header("Authorization"), "Bearer " + std::string(kToken));
}

// The number 12 is not turned into text, and an array that merely contains the key's name has no
// cycle. Each unusable form gives none instead of an error.
TEST(LedgerCycleOf, IsTheTrimmedTextOrNone) {
    struct Case {
        const char* input;
        std::optional<std::string> cycle;
    };
    const std::vector<Case> cases{
        {R"({"__cloudPointsLedgerCycle":" 0a1b "})", "0a1b"},
        {R"({"__cloudPointsLedgerCycle":"  "})", std::nullopt},
        {R"({"__cloudPointsLedgerCycle":12})", std::nullopt},
        {R"({"other":"x"})", std::nullopt},
        {R"(["__cloudPointsLedgerCycle"])", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(ledger_cycle_of(JsonValue::parse(c.input)), c.cycle) << c.input;
}

// Runs refunds from a stored task. Token sealing and refund() share keys_, and the repository and
// the raw connection use the same database file under root_.
class RefundTaskPointsTest : public CloudPointsTest {
protected:
    void SetUp() override {
        // The base class has to run first: it points config_ at the double, and refund() sends its
        // request there.
        CloudPointsTest::SetUp();
        auto opened = Database::open(infra::db::database_path(root_.path()));
        ASSERT_TRUE(opened) << opened.message();
        database_ = std::move(*opened);
    }

    task::TaskRepository tasks() const { return task::TaskRepository(*database_); }

    // Uses EXPECT and an empty fallback because ASSERT cannot be used in a function that returns a
    // value.
    std::string protect(std::string_view token) const {
        auto sealed = platform::protect_token(keys_.path(), token);
        EXPECT_TRUE(sealed) << sealed.message();
        return sealed ? *sealed : std::string();
    }

    // Deleting a row that is not there does nothing, so the loops below can call this before their
    // first insert.
    void remove_task() const { infra::db::testing::RawDb(db_path()).exec("DELETE FROM tasks WHERE id = 't-1'"); }
    std::filesystem::path db_path() const { return infra::db::database_path(root_.path()); }

    // Each task starts as charged: the debited flag is forced to true and 12 points are spent.
    // Tests compare with these two values to see whether a refund changed the task.
    void insert(JsonValue input) {
        input["__cloudPointsDebited"] = true;
        auto inserted = tasks().insert(TaskBuilder("t-1", 1).cloud().points(12).input(std::move(input)));
        ASSERT_TRUE(inserted) << inserted.message();
    }

    // A missing task is reported and replaced by a default one, so the checks that follow never
    // read an empty optional.
    task::Task stored() const {
        auto found = tasks().get("t-1");
        EXPECT_TRUE(found && found->has_value());
        return found && found->has_value() ? **found : task::Task{};
    }

    Status refund() const { return refund_task_points(tasks(), config_, keys_.path(), "t-1"); }

    // Members are destroyed in reverse order, so the database goes before the folder that holds
    // its file.
    TempDir root_;
    TempDir keys_;
    std::optional<Database> database_;
};

TEST_F(RefundTaskPointsTest, ARefundTakenMarksThePointsRefunded) {
    // The blanks are sealed together with the token, so they can only be trimmed after it has been
    // unsealed.
    insert({{"__cloudAccessToken", protect("  " + std::string(kToken) + " ")},
            {"__cloudPointsLedgerCycle", "cyc-2"}});
    cloud_.queue("POST", std::string(kRefundPath), {CloudAnswer::json("whatever")});
    ASSERT_TRUE(refund());
    auto sent = refunds();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].header("Authorization"), "Bearer " + std::string(kToken)) << "the stored token, trimmed";
    EXPECT_EQ(sent[0].body, R"({"clientTaskId":"t-1","ledgerCycleId":"cyc-2"})");
    // Both marks change together: the flag goes from true to false and the points from 12 to 0.
    EXPECT_EQ(stored().input["__cloudPointsDebited"], false);
    EXPECT_EQ(stored().points_spent, 0);
}

TEST_F(RefundTaskPointsTest, ARefusedRefundIsLoggedWithItsCycleAndChangesNothing) {
    struct Case {
        std::optional<std::string> cycle;
        std::string logged_cycle;
    };
    // A missing cycle is logged as None. The cycle ab"c is logged inside Some("...") with its
    // quote escaped, so the log shows where the value ends.
    for (const auto& c : std::vector<Case>{{std::nullopt, "None"}, {"ab\"c", R"(Some("ab\"c"))"}}) {
        JsonValue input{{"__cloudAccessToken", protect(kToken)}};
        if (c.cycle) input["__cloudPointsLedgerCycle"] = *c.cycle;
        // Each round uses the id t-1 again, so the task of the round before must go first.
        remove_task();
        insert(input);
        cloud_.queue("POST", std::string(kRefundPath), {CloudAnswer::status_only(500)});
        // Created after the insert and anew in each round, so the single record counted below
        // comes from the refund.
        CapturedLog log;
        ASSERT_TRUE(refund()) << "a refused refund is no failure of the caller";
        const std::string expected = "cloud points refund failed for task t-1 (ledger_cycle=" + c.logged_cycle +
                                     "): cloud points refund failed: HTTP status server error (500 Internal Server "
                                     "Error) for url (" + cloud_.base_url() + "/points/cloud-task/refund)";
        auto records = log.records();
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(records[0].message, expected);
        EXPECT_EQ(records[0].target, "quorvel_ai_lib::core::cloud_points");
        EXPECT_EQ(records[0].level, spdlog::level::warn);
        // The task still shows its 12 points as charged, because the service did not confirm the
        // refund.
        EXPECT_EQ(stored().input["__cloudPointsDebited"], true);
        EXPECT_EQ(stored().points_spent, 12);
    }
}

TEST_F(RefundTaskPointsTest, WithoutAUsableTokenNothingIsAsked) {
    // Missing, not text, blank, and sealed with a key that is not ours.
    TempDir other_keys;
    // Properly sealed, but under the key of another folder, so it cannot be opened with the one in
    // keys_.
    auto foreign = platform::protect_token(other_keys.path(), kToken);
    ASSERT_TRUE(foreign);
    // The last row is not sealed text at all. It must end like the others, not as an error of its
    // own.
    const std::vector<JsonValue> inputs{JsonValue::object(), {{"__cloudAccessToken", 42}},
                                        {{"__cloudAccessToken", protect("   ")}},
                                        {{"__cloudAccessToken", *foreign}},
                                        {{"__cloudAccessToken", "v1:not-base64!"}}};
    for (const auto& input : inputs) {
        remove_task();
        insert(input);
        CapturedLog log;
        ASSERT_TRUE(refund());
        // One message covers every cause, and the call still returns success.
        EXPECT_EQ(log.messages(), std::vector<std::string>{"skip cloud points refund (no __cloudAccessToken) for task t-1"})
            << input.dump();
        EXPECT_EQ(stored().input["__cloudPointsDebited"], true);
        EXPECT_EQ(stored().points_spent, 12);
    }
    // Checked once after the loop, as the double keeps the requests of all rounds.
    EXPECT_TRUE(refunds().empty());
}

// A refused refund and an unusable token are logged and return success, but an unknown id comes
// back to the caller as a failed status.
TEST_F(RefundTaskPointsTest, AMissingTaskIsTheOnlyFailure) {
    auto missing = refund_task_points(tasks(), config_, keys_.path(), "nobody");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.message(), "task not found: nobody");
}

}  // namespace
}  // namespace vantro::core::cloud_points
