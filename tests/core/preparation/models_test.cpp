/*
 * Runs install_models and is_model_missing on real files in temporary folders, with a loopback
 * server as the source of downloads. The fixture opens one run of one product type; its install()
 * wraps a model list in a package and passes it on with the run's context. What happened is then
 * read from the returned status, the files in the models folder, the run's progress and the
 * server's request counts. Where two threads take part, a response that stalls halfway fixes the
 * order of events.
 */
#include "core/preparation/models.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include <future>

#include "core/preparation/sources.h"
#include "infra/config/paths.h"
#include "infra/db/database.h"
#include "platform/staged_file.h"

#include "support/file_contents.h"
#include "support/file_server.h"
#include "support/temp_folder.h"

namespace vantro::core::preparation {
namespace {

namespace fs = std::filesystem;
using products::DownloadSource;
using products::ModelDependency;
using products::ProductPackageManifest;
using testing::FileServer;
using testing::TempFolder;

// The run is opened, read, canceled and given its stop token under this one key, so these calls
// must all use it.
constexpr std::string_view kModelsProductType = "local.portrait";

std::string sha256_of(const std::string& bytes) {
    unsigned char sum[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(sum, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    // Two hex digits for each of the 32 digest bytes plus the closing zero that sodium_bin2hex
    // writes, 65 characters in all. The conversion to std::string on return relies on that zero.
    char text[crypto_hash_sha256_BYTES * 2 + 1];
    sodium_bin2hex(text, sizeof text, sum, sizeof sum);
    return text;
}

// Leaves the digest unset, so a test that wants the content checked sets sha256 itself. Without a
// priority the source carries none, which is not the same as priority 0.
DownloadSource model_source(std::string type, std::string value, std::optional<std::uint32_t> priority = std::nullopt) {
    DownloadSource out;
    out.type = std::move(type);
    out.value = std::move(value);
    out.priority = priority;
    return out;
}

ModelDependency model(std::string id, std::string path, std::vector<DownloadSource> sources) {
    return {std::move(id), std::move(path), std::move(sources)};
}

// A run of one product type over a runtime root of its own, and a server
// with model files on loopback.
class ModelInstall : public ::testing::Test {
protected:
    // The roots must be set before the runtime and the manager are built from the config. A failed
    // ASSERT here leaves SetUp early, and gtest then skips the test body, so no test runs with an
    // empty manager_.
    void SetUp() override {
        config_ = infra::config::AppConfig::defaults();
        config_.runtime.runtime_root = (folder_ / "runtime").string();
        config_.runtime.data_root = (folder_ / "data").string();
        auto database = infra::db::Database::open(folder_ / "db" / "app.sqlite");
        ASSERT_TRUE(database) << database.message();
        auto health = infra::runtime::build_health_client();
        ASSERT_TRUE(health) << health.message();
        auto runtime = std::make_shared<infra::runtime::RuntimeManager>(config_, std::move(health).value(),
                                                                        platform::Environment{});
        // Built late, in an optional, because it needs the finished config and the opened
        // database.
        manager_.emplace(PreparationManager::create(products::ProductCatalogService::create(config_), config_,
                                                    std::move(database).value(), runtime));
        ASSERT_TRUE(manager_->open_run(kModelsProductType, "start"));
    }

    // Asks for the stop token at each call, so the context belongs to the run SetUp opened and a
    // later cancel() reaches an install that is already under way.
    RunContext run() const { return {*manager_, std::string(kModelsProductType), manager_->run_stop_token(kModelsProductType)}; }
    fs::path models() const { return folder_ / "runtime" / "comfyui" / "models"; }

    // Serves `bytes` at `path`.
    std::string serve(const std::string& path, const std::string& bytes) {
        // The counter gives each body a file of its own (served1, served2), so a second serve()
        // does not overwrite what an earlier path still returns.
        const fs::path file = files_ / ("served" + std::to_string(++served_));
        EXPECT_TRUE(platform::write_file_replacing(file, bytes));
        server_.serve_file(path, file);
        return server_.url(path);
    }

    // The list holds the declared models and ids names the ones to install, in that order. An id
    // without a declared model is passed on as it is, which the test of wrong specs uses.
    Status install(const std::vector<ModelDependency>& list, const std::vector<std::string>& ids) {
        ProductPackageManifest package;
        package.dependencies.models = list;
        return install_models(run(), package, ids);
    }

    // Members are destroyed in reverse order: the manager goes before the server, and both before
    // the folders they work in.
    TempFolder folder_;
    TempFolder files_;
    FileServer server_;
    infra::config::AppConfig config_;
    std::optional<PreparationManager> manager_;
    int served_ = 0;
};

TEST_F(ModelInstall, InstallsIntoSubFoldersAndLeavesAnInstalledFileAlone) {
    // Only /a.bin is served. The URL given for b has nothing behind it, so the install can succeed
    // only if b's existing file is accepted without a download.
    const std::string url = serve("/a.bin", "model a");
    ASSERT_TRUE(fs::create_directories(models() / "loras"));
    ASSERT_TRUE(platform::write_file_replacing(models() / "loras" / "b.bin", "b of any size"));
    const auto list = {model("a", "checkpoints/sub/a.bin", {model_source("direct", url)}),
                       model("b", "loras/b.bin", {model_source("direct", server_.url("/b.bin"))})};

    auto installed = install(list, {"a", "b"});
    ASSERT_TRUE(installed) << installed.message();
    EXPECT_EQ(testing::file_contents(models() / "checkpoints" / "sub" / "a.bin"), "model a");
    EXPECT_FALSE(fs::exists(models() / "checkpoints" / "sub" / "a.bin.part"));
    EXPECT_EQ(testing::file_contents(models() / "loras" / "b.bin"), "b of any size");
    EXPECT_EQ(server_.requests_to("/b.bin"), 0);

    const auto progress = manager_->get_progress(kModelsProductType);
    ASSERT_TRUE(progress);
    // Progress still describes a, with the 7 bytes of "model a": skipping b did not replace the
    // current item.
    EXPECT_EQ(progress->current_item, "a");
    EXPECT_EQ(progress->downloaded_bytes, 7u);
    EXPECT_EQ(progress->total_bytes, 7u);
}

TEST_F(ModelInstall, AModelWithoutAUsableSourceEndsTheStepAndKeepsTheOnesBefore) {
    // The model that cannot be installed stands between two that can. Its sources are blank ("  "
    // and ""), so neither counts as usable; a's file shows that earlier work is kept, and zero
    // requests for /c.bin show that the step stopped at b.
    const auto list = {model("a", "a.bin", {model_source("direct", serve("/a.bin", "model a"))}),
                       model("b", "b.bin", {model_source("direct", "  "), model_source("local_file", "")}),
                       model("c", "c.bin", {model_source("direct", serve("/c.bin", "model c"))})};
    auto installed = install(list, {"a", "b", "c"});
    ASSERT_FALSE(installed);
    EXPECT_EQ(installed.message(), "failed to install model b: no usable sources configured");
    EXPECT_EQ(testing::file_contents(models() / "a.bin"), "model a");
    EXPECT_FALSE(fs::exists(models() / "b.bin"));
    EXPECT_EQ(server_.requests_to("/c.bin"), 0);
}

TEST_F(ModelInstall, FailuresOfEverySourceAreJoinedInSourceOrderAndNoPartStays) {
    server_.fail_first("/missing.bin", 3);
    const std::string missing = server_.url("/missing.bin");
    ASSERT_TRUE(fs::create_directories(models()));
    // A `.part` left by an earlier process that ended halfway.
    ASSERT_TRUE(platform::write_file_replacing(models() / "m.bin.part", "half of it"));
    // Listed with priorities 2, 1 and none, the sources are tried as 1, 2, none. The joined
    // message therefore begins with svn, then the failed download, then the placeholder.
    const auto list = {model("m", "m.bin", {model_source("direct", missing, 2), model_source("svn", "https://x/m", 1),
                                            model_source("direct", "<url>")})};
    auto installed = install(list, {"m"});
    ASSERT_FALSE(installed);
    EXPECT_EQ(installed.message(),
              "failed to install model m: unsupported source type for model m: svn | download request failed for " +
                  missing + ": HTTP status client error (404 Not Found) for url (" + missing +
                  ") | download source is still a placeholder, please replace it with a real URL: <url>");
    // Covers both the part written earlier and anything the failed download may have left.
    EXPECT_EQ(testing::names_in(models()), std::vector<std::string>{});

    // The same model path installs normally afterwards, so the failure leaves nothing behind that
    // blocks a retry.
    auto again = install({model("m", "m.bin", {model_source("direct", serve("/m.bin", "whole"))})}, {"m"});
    ASSERT_TRUE(again) << again.message();
    EXPECT_EQ(testing::names_in(models()), std::vector<std::string>{"m.bin"});
}

TEST_F(ModelInstall, ALeftOverPartIsNeverTheModelAndGoesAtTheNextInstall) {
    ASSERT_TRUE(fs::create_directories(models()));
    ASSERT_TRUE(platform::write_file_replacing(models() / "m.bin.part", "half of it"));
    // With a blank source nothing can be downloaded, so the part's disappearance cannot be the
    // effect of a new download written over it.
    const auto spec = model("m", "m.bin", {model_source("direct", "")});
    EXPECT_TRUE(is_model_missing(folder_ / "runtime", spec));
    auto installed = install({spec}, {"m"});
    EXPECT_EQ(installed.message(), "failed to install model m: no usable sources configured");
    EXPECT_FALSE(fs::exists(models() / "m.bin.part"));
}

TEST_F(ModelInstall, ADigestMismatchFailsThatSourceAndTheNextIsTried) {
    const std::string bytes = "the real model";
    // Carries the digest of the real model but serves other bytes. Its priority 1 puts it before
    // the right source although the list names it second; one request to each shows that it was
    // tried first and then passed over.
    DownloadSource wrong = model_source("direct", serve("/wrong.bin", "something else"), 1);
    wrong.sha256 = sha256_of(bytes);
    DownloadSource right = model_source("direct", serve("/right.bin", bytes), 2);
    right.sha256 = sha256_of(bytes);
    auto installed = install({model("m", "m.bin", {right, wrong})}, {"m"});
    ASSERT_TRUE(installed) << installed.message();
    EXPECT_EQ(testing::file_contents(models() / "m.bin"), bytes);
    EXPECT_EQ(server_.requests_to("/wrong.bin"), 1);
    EXPECT_EQ(server_.requests_to("/right.bin"), 1);

    // With no source left to fall back on, the mismatch becomes the result, naming the expected
    // digest and the one computed from the received bytes. Neither n.bin nor its part remains.
    auto mismatch = install({model("n", "n.bin", {wrong})}, {"n"});
    EXPECT_EQ(mismatch.message(), "failed to install model n: sha256 mismatch for model n: expected " + sha256_of(bytes) +
                                      " got " + sha256_of("something else"));
    EXPECT_EQ(testing::names_in(models()), std::vector<std::string>{"m.bin"});
}

TEST_F(ModelInstall, ALocalFileIsCopiedThroughItsPartAndChecked) {
    // Local sources lie under the application root.
    const fs::path app_root = infra::config::app_root();
    // The process id in the name keeps test processes that run at the same time out of each
    // other's folder.
    const fs::path local = app_root / ".local" / ("model-source-" + std::to_string(::getpid()));
    ASSERT_TRUE(fs::create_directories(local));
    ASSERT_TRUE(platform::write_file_replacing(local / "m.bin", "local model"));
    // Removes the folder on scope exit, so also when a failed ASSERT returns from the test early.
    struct Removed {
        fs::path folder;
        ~Removed() { fs::remove_all(folder); }
    } removed{local};
    // The source value is written relative to the application root, not to the working directory.
    const std::string relative = fs::relative(local / "m.bin", app_root).string();

    DownloadSource copy = model_source("local_file", relative);
    copy.sha256 = sha256_of("local model");
    auto installed = install({model("m", "sub/m.bin", {copy})}, {"m"});
    ASSERT_TRUE(installed) << installed.message();
    EXPECT_EQ(testing::file_contents(models() / "sub" / "m.bin"), "local model");
    EXPECT_EQ(testing::names_in(models() / "sub"), std::vector<std::string>{"m.bin"});
    const auto progress = manager_->get_progress(kModelsProductType);
    // "local model" has 11 bytes; a copy reports its progress in the same fields as a download.
    EXPECT_EQ(progress->downloaded_bytes, 11u);
    EXPECT_EQ(progress->total_bytes, 11u);

    DownloadSource damaged = copy;
    damaged.sha256 = sha256_of("another model");
    auto mismatch = install({model("n", "sub/n.bin", {damaged})}, {"n"});
    EXPECT_EQ(mismatch.message(), "failed to install model n: sha256 mismatch for model n: expected " +
                                      sha256_of("another model") + " got " + sha256_of("local model"));
    EXPECT_EQ(testing::names_in(models() / "sub"), std::vector<std::string>{"m.bin"});

    // The leading ".." leads out of the application root. Only the start of the message is
    // compared, up to the name of the source type.
    auto outside = install({model("o", "o.bin", {model_source("local_file", "../outside.bin")})}, {"o"});
    ASSERT_FALSE(outside);
    EXPECT_TRUE(outside.message().starts_with("failed to install model o: source local_file: ")) << outside.message();
}

TEST_F(ModelInstall, ACancelDuringADownloadEndsTheStepCanceledWithNoOtherSourceTried) {
    const std::string stalled = serve("/stalled.bin", std::string(256 * 1024, 'x'));
    // The server stops after 64 KiB of 256 KiB, so once the stall is seen the transfer is surely
    // unfinished when the cancel arrives.
    server_.stall_after("/stalled.bin", 64 * 1024);
    const std::string other = serve("/other.bin", "other");
    const auto list = {model("m", "m.bin", {model_source("direct", stalled, 1), model_source("direct", other, 2)})};
    auto step = std::async(std::launch::async, [&] { return install(list, {"m"}); });
    ASSERT_TRUE(server_.wait_for_stall("/stalled.bin"));
    manager_->cancel(kModelsProductType);
    auto installed = step.get();
    ASSERT_FALSE(installed);
    // The result is the cancel itself, without the "failed to install model" prefix that source
    // failures get. One request to the stalled path and none to the other show neither a retry nor
    // a move to the next source.
    EXPECT_EQ(installed.message(), "preparation canceled");
    EXPECT_EQ(server_.requests_to("/stalled.bin"), 1);
    EXPECT_EQ(server_.requests_to("/other.bin"), 0);
    EXPECT_EQ(testing::names_in(models()), std::vector<std::string>{});
}

TEST_F(ModelInstall, TwoRunsOfOneModelFileInstallItOnce) {
    const std::string url = serve("/shared.bin", std::string(128 * 1024, 's'));
    // Holds the first install at 16 KiB of 128 KiB, so the model file is not yet complete when the
    // second one begins.
    server_.stall_after("/shared.bin", 16 * 1024);
    const auto list = {model("shared", "shared/s.bin", {model_source("direct", url)})};
    auto first = std::async(std::launch::async, [&] { return install(list, {"shared"}); });
    ASSERT_TRUE(server_.wait_for_stall("/shared.bin"));
    // Tells that the second thread is running and about to call install, not how far it has come.
    // Wherever it is when the server resumes, it must succeed without a request of its own.
    std::promise<void> calling;
    auto second = std::async(std::launch::async, [&] {
        calling.set_value();
        return install(list, {"shared"});
    });
    calling.get_future().wait();
    server_.release("/shared.bin");
    ASSERT_TRUE(first.get());
    ASSERT_TRUE(second.get());
    EXPECT_EQ(testing::file_contents(models() / "shared" / "s.bin"), std::string(128 * 1024, 's'));
    EXPECT_EQ(testing::names_in(models() / "shared"), std::vector<std::string>{"s.bin"});
    EXPECT_EQ(server_.requests_to("/shared.bin"), 1);
}

TEST_F(ModelInstall, WrongSpecsFailBeforeAnySource) {
    EXPECT_EQ(install({}, {"x"}).message(), "model spec not found: x");
    // The path is an ASCII space followed by U+3000, the ideographic space, so blank here includes
    // Unicode white space.
    EXPECT_EQ(install({model("m", " \u3000", {model_source("direct", server_.url("/m"))})}, {"m"}).message(),
              "model m is missing required path");
    EXPECT_EQ(server_.requests_to("/m"), 0);
}

TEST(ModelMissing, CountsWhatCanBeExaminedInsideTheModelsFolder) {
    TempFolder root;
    const fs::path models = root / "comfyui" / "models";
    ASSERT_TRUE(fs::create_directories(models / "folder"));
    ASSERT_TRUE(platform::write_file_replacing(models / "file.bin", "x"));
    ASSERT_TRUE(platform::write_file_replacing(root / "outside.bin", "x"));
    fs::create_symlink(models / "file.bin", models / "link.bin");
    // Creating a symlink does not need its target, so this one points at a file that was never
    // there.
    fs::create_symlink(models / "gone.bin", models / "dangling.bin");
    struct Case {
        std::string path;
        bool missing;
    };
    // A folder and a link to an existing file count as present. "../../outside.bin" leads from
    // comfyui/models back to the root, where the file does exist, yet it is missing because it
    // lies outside the models folder.
    const Case cases[] = {
        {"file.bin", false},      {"folder", false},       {"link.bin", false},         {"absent.bin", true},
        {"dangling.bin", true},   {"../../outside.bin", true}, {"", true},             {"file.bin.part", true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(is_model_missing(root.path(), model("m", c.path, {})), c.missing) << c.path;
    }
}

}  // namespace
}  // namespace vantro::core::preparation
