// The cloud stand-in's own rules, which the points, synchronisation and
// result-saving tests lean on: the ledger, the task scripts and the files.
#include "support/cloud_task_service.h"

#include <gtest/gtest.h>

#include "infra/http/http_client.h"

namespace vantro::testing {
namespace {

using namespace std::chrono_literals;
using infra::http::Client;
using infra::http::ClientOptions;
using infra::http::Method;
using infra::http::Request;
using nlohmann::json;

// Gives each test a fresh double, ledger and client. The service is built on the double, so cloud_
// must stay declared before service_; it is then also destroyed after it.
class CloudTaskServiceTest : public ::testing::Test {
protected:
    // A charge costs 10, so 25 pays for two attempts and leaves 5, too little for a third.
    CloudTaskServiceTest() : service_(cloud_) { service_.open_account("alice", 25); }

    // Posts JSON and checks the status on the way, so callers look at the body alone. A transport
    // failure is reported and gives a null value; a body that is not JSON gives a discarded value,
    // because exceptions are switched off in the parse.
    json post(const std::string& path, const json& body, const std::string& token = "alice", int expected_status = 200) {
        Request request;
        request.method = Method::Post;
        request.url = cloud_.base_url() + path;
        request.bearer_token = token;
        request.headers = {{"Content-Type", "application/json"}};
        request.body = body.dump();
        auto outcome = client_.send(request);
        EXPECT_TRUE(outcome) << outcome.failure().text();
        if (!outcome) return nullptr;
        EXPECT_EQ(outcome->status, expected_status) << path << " " << outcome->body;
        return json::parse(outcome->body, nullptr, false);
    }

    // Leaves ledgerCycleId out altogether when no cycle is given. The ledger tells such a charge
    // apart from one for the same task with a cycle.
    json debit(const std::string& client_task_id, std::optional<std::string> cycle = std::nullopt, int status = 200) {
        json body{{"clientTaskId", client_task_id}, {"modelKey", ""}, {"productType", "cloud.x"}};
        if (cycle) body["ledgerCycleId"] = *cycle;
        return post("/points/cloud-task/debit", body, "alice", status);
    }

    CloudDouble cloud_;
    CloudTaskService service_;
    Client client_{[] {
        ClientOptions options;
        options.timeout = 30s;
        // Keeps bodies as they came over the wire; otherwise the packed file below could not be
        // compared with its gzip bytes.
        options.decompress = false;
        return options;
    }()};
};

// Follows the balance through the ledger: 25 falls to 15 with task-1, stays there when the same
// charge is repeated, and falls to 5 with cycle-2. The next charge of 10 is refused with 409, and
// one refund brings the balance back to 15.
TEST_F(CloudTaskServiceTest, TheLedgerChargesEachAttemptOnceAndRefundsIt) {
    EXPECT_EQ(debit("task-1"), (json{{"alreadyDebited", false}, {"balanceAfter", 15}, {"cost", 10}, {"skipped", false}}));
    EXPECT_EQ(debit("task-1")["alreadyDebited"], true);
    EXPECT_EQ(service_.balance("alice"), 15);
    EXPECT_EQ(debit("task-1", "cycle-2")["balanceAfter"], 5);
    EXPECT_EQ(debit("task-2", std::nullopt, 409)["message"], "积分余额不足，请充值后再试");
    // With no conflict message set, the refusal keeps its status but its body has no message key
    // at all.
    service_.set_conflict_message(std::nullopt);
    EXPECT_FALSE(debit("task-2", std::nullopt, 409).contains("message"));

    post("/points/cloud-task/refund", {{"clientTaskId", "task-1"}});
    post("/points/cloud-task/refund", {{"clientTaskId", "task-1"}});
    EXPECT_EQ(service_.balance("alice"), 15) << "a second refund of one charge gives nothing back";
    // Refunds are counted per request, including the one that gave nothing back, while debit_count
    // below stays at 1 although task-1 was posted twice.
    EXPECT_EQ(service_.refund_count("task-1"), 2);
    EXPECT_EQ(service_.refund_count("task-1", "cycle-2"), 0);
    EXPECT_EQ(service_.debit_count("task-1"), 1);
    EXPECT_EQ(service_.debit_count("task-1", "cycle-2"), 1);
    EXPECT_EQ(service_.total_debits(), 2);
    EXPECT_EQ(service_.total_refunds(), 2);

    // No account was opened under this token, so the service answers 401.
    EXPECT_EQ(post("/points/cloud-task/debit", {}, "mallory", 401)["message"], "Unauthorized");
}

// A script's first status answers the create, and each query then moves one step on: queued at
// creation, then running, running, failed. The last status stays, so a fourth query reads failed
// again.
TEST_F(CloudTaskServiceTest, TasksFollowTheirScriptsPerRead) {
    TaskScript failing;
    failing.provider = "dmxapi";
    failing.statuses = {"queued", "running", "running", "failed"};
    failing.error_message = "provider refused";
    // Applies to the next task created and no further: task-2 does not follow this script and
    // reads success at its first query.
    service_.script_next(failing);
    json created = post("/tasks", {{"clientTaskId", "task-1"}, {"input", {{"a", 1}}}, {"productType", "cloud.x"}}, "alice", 201);
    EXPECT_EQ(created["status"], "queued");
    EXPECT_EQ(created["provider"], "dmxapi");
    post("/tasks", {{"clientTaskId", "task-2"}, {"input", json::object()}, {"productType", "cloud.x"}}, "alice", 201);

    std::vector<std::string> seen;
    for (int read = 0; read < 4; ++read) {
        json batch = post("/tasks/query", {{"taskIds", {"ct-1", "ct-2", "ct-404"}}});
        // The unknown ct-404 is left out of the answer and not reported as an error. The size must
        // be certain before batch[1] is read.
        ASSERT_EQ(batch.size(), 2u);
        seen.push_back(batch[0]["status"].get<std::string>() + "/" + batch[1]["status"].get<std::string>());
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"running/success", "running/success", "failed/success", "failed/success"}));
    EXPECT_EQ(service_.task("ct-1")->record()["errorMessage"], "provider refused");
    EXPECT_EQ(post("/tasks/query", {{"taskIds", {"ct-1"}}}, "bob", 401)["message"], "Unauthorized");
}

TEST_F(CloudTaskServiceTest, FilesComeLateCompressedOrElsewhere) {
    // A second double listens on a port of its own, so the redirect to it leaves the first server.
    CloudDouble second;
    CloudTaskService elsewhere(second);
    elsewhere.serve_file("moved.png", ServedFile::of(png_bytes(4, 3, {255, 0, 0}), "image/png"));

    const std::string png = png_bytes(4, 3, {0, 255, 0});
    ServedFile late = ServedFile::of(png, "image/png");
    // The first two requests get 404 and the third gets the file, and the request count includes
    // the misses.
    late.not_found_first = 2;
    service_.serve_file("late.png", late);
    ServedFile packed_file = ServedFile::of(png, "image/png");
    packed_file.gzip = true;
    service_.serve_file("packed.png", packed_file);
    ServedFile away_file;
    away_file.redirect_to = elsewhere.file_url("moved.png");
    service_.serve_file("away.png", away_file);
    ServedFile file_scheme;
    // The client must refuse to follow a redirect out of HTTP, which shows as a failure of kind
    // Redirect and not as file content.
    file_scheme.redirect_to = "file:///etc/passwd";
    service_.serve_file("file.png", file_scheme);

    std::vector<int> statuses;
    for (int attempt = 0; attempt < 3; ++attempt) statuses.push_back(client_.send(Request::get(service_.file_url("late.png")))->status);
    EXPECT_EQ(statuses, (std::vector<int>{404, 404, 200}));
    EXPECT_EQ(service_.file_requests("late.png"), 3);

    auto packed = client_.send(Request::get(service_.file_url("packed.png")));
    ASSERT_TRUE(packed);
    EXPECT_EQ(packed->header("content-encoding"), "gzip");
    EXPECT_EQ(packed->body, gzip_bytes(png));

    auto away = client_.send(Request::get(service_.file_url("away.png")));
    ASSERT_TRUE(away) << away.failure().text();
    // The outcome reports the address that finally answered, not the one asked for.
    EXPECT_EQ(away->url, elsewhere.file_url("moved.png"));
    // A PNG file starts with the byte 0x89, so the letters begin at offset 1.
    EXPECT_EQ(away->body.substr(1, 3), "PNG");

    auto file = client_.send(Request::get(service_.file_url("file.png")));
    ASSERT_FALSE(file);
    EXPECT_EQ(file.failure().kind, infra::http::FailureKind::Redirect);

    EXPECT_EQ(jpeg_bytes(2, 2, {1, 2, 3}).substr(0, 3), "\xFF\xD8\xFF");
    // A WebP file starts with "RIFF" and a four-byte size, which puts its own tag at offset 8. The
    // MP4 check below skips a four-byte box size in the same way.
    EXPECT_EQ(webp_bytes(2, 2, {1, 2, 3}).substr(8, 4), "WEBP");
    const std::string video = mp4_bytes(VideoSpec{64, 48, 0.5, true, 10});
    EXPECT_EQ(video.substr(4, 4), "ftyp");
}

}  // namespace
}  // namespace vantro::testing
