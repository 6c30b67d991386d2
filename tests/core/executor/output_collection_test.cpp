#include "core/executor/output_collection.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <limits.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <fstream>
#include <set>
#include <thread>

#include "core/image/image.h"
#include "infra/json/json_writer.h"
#include "platform/staged_leftovers.h"
#include "support/image_fixtures.h"
#include "support/local_catalog_double.h"
#include "support/temp_folder.h"
#include "support/file_contents.h"

namespace vantro::core::executor {
namespace {

using vantro::testing::file_contents;

namespace fs = std::filesystem;
using ::testing::StartsWith;
using vantro::testing::read_image;
using vantro::testing::write_png;

std::vector<std::string> entry_names(const fs::path& folder) {
    std::vector<std::string> names;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(folder, error)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

HistoryOutputImage output(std::string filename, std::string subfolder = "run", std::string node_id = "9",
                          std::uint64_t index = 0, std::string type = "output") {
    return {std::move(node_id), {std::move(filename), std::move(subfolder), std::move(type)}, index};
}

// A file system that fails a write once a file would grow past a size, as a
// full disk does: the limit of the process's file size, with the signal
// that would end the process ignored so the write itself fails.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        ::getrlimit(RLIMIT_FSIZE, &previous_);
        previous_handler_ = ::signal(SIGXFSZ, SIG_IGN);
        rlimit limited = previous_;
        limited.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &limited);
    }
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &previous_);
        ::signal(SIGXFSZ, previous_handler_);
    }

private:
    rlimit previous_{};
    sighandler_t previous_handler_ = SIG_DFL;
};

class OutputCollectionTest : public ::testing::Test {
protected:
    OutputCollectionTest() {
        config.runtime.runtime_root = (folder / "runtime").string();
        config.runtime.data_root = (folder / "data").string();
        fs::create_directories(comfy_output() / "run");
        fs::create_directories(folder / "shop");
        catalog.put_product({"image.main_set", "pkg@1", std::nullopt});
    }

    fs::path comfy_output() const { return folder / "runtime" / "comfyui" / "output"; }

    // A ComfyUI output file of one colour under output/run.
    HistoryOutputImage produced(const std::string& name, std::vector<double> colour, std::uint64_t index = 0) {
        write_png(comfy_output() / "run" / name, 16, 16, colour);
        return output(name, "run", "9", index);
    }

    Task task(infra::json::JsonValue input) const {
        Task made;
        made.id = "task-1";
        made.product_type = "image.main_set";
        made.input = std::move(input);
        return made;
    }

    Result<std::vector<fs::path>> copy(const Task& task, const std::vector<HistoryOutputImage>& images) {
        PublishedOutputs published(task.input, [this](const JsonValue& record) {
            published_record = record;
            return ok();
        });
        return copy_outputs(config, catalog, task, images, published);
    }

    // What the copies recorded, as the task's input would hold it.
    JsonValue published_record = JsonValue::object();

    vantro::testing::TempFolder folder;
    infra::config::AppConfig config = infra::config::AppConfig::defaults();
    vantro::testing::LocalCatalogDouble catalog;
};

TEST_F(OutputCollectionTest, FindOutputFileTriesFoldersThenCandidatesAndStaysInside) {
    const fs::path first = folder / "first";
    const fs::path second = folder / "second";
    fs::create_directories(first / "sub");
    fs::create_directories(second / "sub");
    std::ofstream(second / "sub" / "a.png") << "x";
    std::ofstream(first / "a.png") << "x";
    std::ofstream(first / "b.png") << "x";
    std::ofstream(folder / "secret.png") << "x";
    fs::create_symlink(folder / "secret.png", first / "link.png");
    const std::vector<fs::path> folders{first, second};

    EXPECT_EQ(find_output_file(folders, "sub", "a.png"), first / "a.png");
    EXPECT_EQ(find_output_file(std::vector<fs::path>{second}, "sub", "a.png"), second / "sub" / "a.png");
    EXPECT_EQ(find_output_file(folders, "", "deep/er/b.png"), first / "b.png");
    EXPECT_EQ(find_output_file(folders, "sub", "missing.png"), std::nullopt);
    EXPECT_EQ(find_output_file(folders, "..", "secret.png"), std::nullopt);
    EXPECT_EQ(find_output_file(folders, "", "../secret.png"), std::nullopt);
    EXPECT_EQ(find_output_file(folders, "", "link.png"), std::nullopt);
}

TEST_F(OutputCollectionTest, StorageFoldersFollowTheType) {
    const std::vector<fs::path> expected{folder / "data" / "temp", folder / "runtime" / "comfyui" / "temp",
                                         folder / "runtime" / "temp"};
    EXPECT_EQ(storage_folders(config, "temp"), expected);
    EXPECT_TRUE(storage_folders(config, "../../etc").empty());
    EXPECT_TRUE(storage_folders(config, "/etc").empty());
}

TEST(NumberedOutputName, TheNameThenNumberedStems) {
    struct Case {
        std::string name;
        std::uint64_t attempt;
        std::string expected;
    };
    const std::vector<Case> cases{
        {"shoe.jpg", 0, "shoe.jpg"},       {"shoe.jpg", 1, "shoe_1.jpg"},
        {"shoe.jpg", 12, "shoe_12.jpg"},   {"shoe", 2, "shoe_2"},
        {"shoe.", 1, "shoe_1"},            {" .png", 1, "output_1.png"},
        {"box.tar.gz", 1, "box.tar_1.gz"},
    };
    for (const auto& c : cases) EXPECT_EQ(numbered_output_name(c.name, c.attempt), c.expected) << c.name;
}

TEST_F(OutputCollectionTest, NothingIsCopiedWithoutAnOutputFolder) {
    const auto image = produced("a_00001_.png", {1, 2, 3});
    for (const infra::json::JsonValue& input :
         {infra::json::JsonValue::object(), infra::json::JsonValue{{"output_dir", "  "}},
          infra::json::JsonValue{{"output_dir", 3}}}) {
        auto saved = copy(task(input), {image});
        ASSERT_TRUE(saved) << saved.message();
        EXPECT_TRUE(saved->empty());
    }
    auto none = copy(task({{"output_dir", (folder / "out").string()}}), {});
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->empty());
    EXPECT_FALSE(fs::exists(folder / "out"));
}

TEST_F(OutputCollectionTest, PngOutputsAreCopiedByteForByteIntoANewFolder) {
    const auto first = produced("a_00001_.png", {10, 20, 30});
    const auto second = produced("a_00002_.png", {40, 50, 60}, 1);
    const fs::path out = folder / "out" / "deep";
    Task work = task({{"output_dir", " " + out.string() + " "}, {"image", (folder / "shop" / "shoe.png").string()}});
    auto saved = copy(work, {first, second});
    ASSERT_TRUE(saved) << saved.message();
    EXPECT_EQ(*saved, (std::vector<fs::path>{out / "shoe.png", out / "shoe_1.png"}));
    EXPECT_EQ(file_contents(out / "shoe.png"), file_contents(comfy_output() / "run" / "a_00001_.png"));
    EXPECT_EQ(file_contents(out / "shoe_1.png"), file_contents(comfy_output() / "run" / "a_00002_.png"));
    EXPECT_EQ(entry_names(out), (std::vector<std::string>{"shoe.png", "shoe_1.png"}));
}

// A run killed while a file is staged leaves it beside its target; the next
// run of the task removes only what lies beside names the task recorded, so
// each name is recorded before anything is staged beside it, the input image
// that a result replaces included.
TEST_F(OutputCollectionTest, EachTargetIsRecordedBeforeAnythingIsStagedBesideIt) {
    const fs::path input = folder / "shop" / "shoe.jpg";
    ASSERT_TRUE(image::save_image(vantro::testing::solid_image(8, 8, {1, 1, 1}), input, image::JpegAlpha::FlattenOntoWhite));
    const Task work = task({{"output_dir", "1"}, {"image", input.string()}});
    std::vector<std::string> recorded;
    std::vector<std::string> staged_when_recorded;
    PublishedOutputs published(work.input, [&](const JsonValue& record) {
        for (const auto& entry : record.items()) {
            if (std::ranges::find(recorded, entry.key()) != recorded.end()) continue;
            recorded.push_back(entry.key());
            const fs::path target(entry.key());
            for (const auto& name : entry_names(target.parent_path()))
                if (platform::is_staged_name_for(name, target.filename().string())) staged_when_recorded.push_back(name);
        }
        return ok();
    });
    const std::vector<HistoryOutputImage> images{produced("a_00001_.png", {200, 100, 50}),
                                                 produced("a_00002_.png", {20, 30, 40}, 1)};
    auto saved = copy_outputs(config, catalog, work, images, published);
    ASSERT_TRUE(saved) << saved.message();
    EXPECT_EQ(recorded, (std::vector<std::string>{input.string(), (folder / "shop" / "shoe_1.jpg").string()}));
    EXPECT_EQ(staged_when_recorded, std::vector<std::string>{});
}

// A recorded name is the task's own file only while the file under it is the
// one it published: a file system may hand a deleted file's inode number to
// the next file made there, so a newcomer can carry the recorded number.
TEST_F(OutputCollectionTest, AnEarlierFileIsOursOnlyWhileItIsTheFileThatWasPublished) {
    const fs::path desired = folder / "shop" / "shoe.png";
    fs::create_directories(desired.parent_path());
    std::ofstream(desired) << "published bytes";
    struct stat status {};
    ASSERT_EQ(::lstat(desired.c_str(), &status), 0);
    const auto device = static_cast<std::uint64_t>(status.st_dev);
    const auto inode = static_cast<std::uint64_t>(status.st_ino);
    const auto size = static_cast<std::uint64_t>(status.st_size);
    const auto modified = static_cast<std::uint64_t>(status.st_mtim.tv_sec) * 1'000'000'000u +
                          static_cast<std::uint64_t>(status.st_mtim.tv_nsec);
    struct Case {
        std::string name;
        JsonValue entry;
        bool ours;
    };
    const std::vector<Case> cases{
        {"the very file", {{"device", device}, {"inode", inode}, {"size", size}, {"modifiedNs", modified}}, true},
        {"a record kept before sizes were", {{"device", device}, {"inode", inode}}, true},
        {"the number of another size",
         {{"device", device}, {"inode", inode}, {"size", size + 1}, {"modifiedNs", modified}},
         false},
        {"the number written at another time",
         {{"device", device}, {"inode", inode}, {"size", size}, {"modifiedNs", modified + 1}},
         false},
        {"another inode", {{"device", device}, {"inode", inode + 1}, {"size", size}, {"modifiedNs", modified}}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        JsonValue entry = c.entry;
        entry["path"] = desired.string();
        const JsonValue input{{std::string(kPublishedOutputsKey), {{desired.string(), entry}}}};
        const PublishedOutputs published(input, nullptr);
        EXPECT_EQ(published.earlier(desired).has_value(), c.ours);
    }
}

TEST_F(OutputCollectionTest, SameFolderModeSavesBesideTheInputInItsFormat) {
    const fs::path input = folder / "shop" / "shoe.jpg";
    ASSERT_TRUE(image::save_image(vantro::testing::solid_image(8, 8, {1, 1, 1}), input, image::JpegAlpha::FlattenOntoWhite));
    const std::string original = file_contents(input);
    const auto image = produced("a_00001_.png", {200, 100, 50});
    auto saved = copy(task({{"output_dir", "0"}, {"image", input.string()}}), {image});
    ASSERT_TRUE(saved) << saved.message();
    // shoe.jpg is the input itself, so the name goes on to shoe_1.jpg.
    EXPECT_EQ(*saved, std::vector<fs::path>{folder / "shop" / "shoe_1.jpg"});
    EXPECT_EQ(file_contents(input), original);
    const auto facts = read_image(folder / "shop" / "shoe_1.jpg");
    EXPECT_EQ(facts.loader, "jpegload");
    EXPECT_NEAR(facts.pixel[0], 200, 4);
}

TEST_F(OutputCollectionTest, OverwriteModeReplacesTheInputWithTheFirstImage) {
    const fs::path input = folder / "shop" / "shoe.jpg";
    ASSERT_TRUE(image::save_image(vantro::testing::solid_image(8, 8, {1, 1, 1}), input, image::JpegAlpha::FlattenOntoWhite));
    const auto first = produced("a_00001_.png", {200, 100, 50});
    const auto second = produced("a_00002_.png", {20, 30, 40}, 1);
    auto saved = copy(task({{"output_dir", "1"}, {"image", input.string()}}), {first, second});
    ASSERT_TRUE(saved) << saved.message();
    EXPECT_EQ(*saved, (std::vector<fs::path>{input, folder / "shop" / "shoe_1.jpg"}));
    const auto replaced = read_image(input);
    EXPECT_EQ(replaced.loader, "jpegload");
    EXPECT_EQ(replaced.width, 16);
    EXPECT_NEAR(replaced.pixel[0], 200, 4);
    EXPECT_NEAR(read_image(folder / "shop" / "shoe_1.jpg").pixel[0], 20, 4);
    EXPECT_EQ(entry_names(folder / "shop"), (std::vector<std::string>{"shoe.jpg", "shoe_1.jpg"}));
}

TEST_F(OutputCollectionTest, TheTargetFormatAndTheExtensionChoice) {
    struct Case {
        infra::json::JsonValue input;
        std::string file;
        std::string loader;
    };
    const fs::path out = folder / "out";
    const std::vector<Case> cases{
        {{{"target_format", " WEBP "}, {"image", "/shop/shoe.jpg"}}, "shoe.webp", "webpload"},
        {{{"target_format", "gif"}, {"image", "/shop/boot.JPG"}}, "boot.jpg", "jpegload"},
        {{{"target_format", "jpeg"}}, "output.jpeg", "jpegload"},
        {{{"custom_base_name", "named"}}, "named.png", "pngload"},
    };
    for (const auto& c : cases) {
        infra::json::JsonValue input = c.input;
        input["output_dir"] = out.string();
        auto saved = copy(task(input), {produced("a_00001_.png", {5, 6, 7})});
        ASSERT_TRUE(saved) << saved.message();
        ASSERT_EQ(*saved, std::vector<fs::path>{out / c.file}) << c.input.dump();
        EXPECT_EQ(read_image(out / c.file).loader, c.loader);
    }
}

TEST_F(OutputCollectionTest, AMissingFileIsPassedOverAndStillCountsItsPosition) {
    const auto present = produced("a_00002_.png", {1, 2, 3}, 1);
    auto saved = copy(task({{"output_dir", (folder / "out").string()}, {"custom_base_name", "shoe"}}),
                      {output("gone.png"), present});
    ASSERT_TRUE(saved) << saved.message();
    EXPECT_EQ(*saved, std::vector<fs::path>{folder / "out" / "shoe_1.png"});
}

TEST_F(OutputCollectionTest, NamesThatLeaveComfyUisFoldersFailTheCopy) {
    write_png(folder / "runtime" / "comfyui" / "x.png", 4, 4, {1, 2, 3});
    const fs::path out = folder / "out";
    struct Case {
        HistoryOutputImage image;
        std::string reported;
    };
    const std::vector<Case> cases{
        {output("../x.png", ""), "../x.png"},
        {output("x.png", "../.."), "../../x.png"},
        {output("x.png", "/etc"), "/etc/x.png"},
        {output("x.png", "", "9", 0, "../comfyui"), "x.png"},
    };
    for (const auto& c : cases) {
        auto saved = copy(task({{"output_dir", out.string()}}), {c.image});
        ASSERT_FALSE(saved) << c.reported;
        EXPECT_THAT(saved.message(), StartsWith("failed to copy output " + c.reported + " to " + out.string() + ": "));
        EXPECT_TRUE(entry_names(out).empty());
    }
}

// A name longer than any path the system takes (PATH_MAX), let alone a file
// name (NAME_MAX): every look-up of it fails with ENAMETOOLONG.
TEST_F(OutputCollectionTest, ANameNoFileCanHaveIsNotFound) {
    const std::string huge(16 * PATH_MAX, 'n');
    EXPECT_EQ(find_output_file(storage_folders(config, "output"), "run", huge + ".png"), std::nullopt);
    auto saved = copy(task({{"output_dir", (folder / "out").string()}}), {output(huge + ".png"), output("x.png", huge)});
    ASSERT_TRUE(saved) << saved.message().substr(0, 200);
    EXPECT_TRUE(saved->empty());
}

TEST_F(OutputCollectionTest, AnOutputThatIsNoImageFailsAndLeavesNothing) {
    std::ofstream(comfy_output() / "run" / "fake.png") << "plain text, not a PNG";
    const fs::path out = folder / "out";
    for (const std::string format : {"png", "jpg"}) {
        auto saved = copy(task({{"output_dir", out.string()}, {"target_format", format}}), {output("fake.png")});
        ASSERT_FALSE(saved) << format;
        EXPECT_THAT(saved.message(),
                    StartsWith("failed to decode ComfyUI output " + (comfy_output() / "run" / "fake.png").string()));
        EXPECT_TRUE(entry_names(out).empty()) << format;
    }
}

TEST_F(OutputCollectionTest, FolderFailures) {
    std::ofstream(folder / "blocker") << "a file where a folder should be";
    auto blocked = copy(task({{"output_dir", (folder / "blocker" / "out").string()}}), {produced("a.png", {1, 2, 3})});
    ASSERT_FALSE(blocked);
    EXPECT_THAT(blocked.message(), StartsWith("failed to create output directory " + (folder / "blocker" / "out").string()));

    for (const infra::json::JsonValue& input : {infra::json::JsonValue{{"output_dir", "0"}},
                                                infra::json::JsonValue{{"output_dir", "1"}, {"image", 4}},
                                                infra::json::JsonValue{{"output_dir", "0"}, {"image", "shoe.jpg"}}}) {
        auto saved = copy(task(input), {produced("a.png", {1, 2, 3})});
        ASSERT_FALSE(saved) << input.dump();
        EXPECT_EQ(saved.message(), "output_dir mode requires input.image parent directory");
    }
}

TEST_F(OutputCollectionTest, AWriteThatFailsMidwayLeavesNoFileAndTheInputWhole) {
    // Noise does not compress, so the output is far larger than the limit.
    vantro::testing::require_vips();
    const auto noise = vips::VImage::gaussnoise(256, 256).cast(VIPS_FORMAT_UCHAR);
    noise.bandjoin({noise, noise}).pngsave((comfy_output() / "run" / "noise.png").c_str());
    const fs::path input = folder / "shop" / "shoe.png";
    write_png(input, 8, 8, {9, 9, 9});
    const std::string original = file_contents(input);
    const fs::path out = folder / "out";
    fs::create_directories(out);

    Result<std::vector<fs::path>> to_folder = std::vector<fs::path>{};
    Result<std::vector<fs::path>> over_input = std::vector<fs::path>{};
    Result<std::vector<fs::path>> encoded = std::vector<fs::path>{};
    {
        FileSizeLimit limit(20000);
        to_folder = copy(task({{"output_dir", out.string()}}), {output("noise.png")});
        over_input = copy(task({{"output_dir", "1"}, {"image", input.string()}}), {output("noise.png")});
        encoded = copy(task({{"output_dir", out.string()}, {"target_format", "webp"}}), {output("noise.png")});
    }
    ASSERT_FALSE(to_folder);
    EXPECT_THAT(to_folder.message(), StartsWith("failed to copy output "));
    EXPECT_THAT(to_folder.message(), ::testing::EndsWith("File too large (os error 27)"));
    ASSERT_FALSE(over_input);
    ASSERT_FALSE(encoded);
    EXPECT_THAT(encoded.message(), StartsWith("failed to save output to " + (out / "output.webp").string() + ": "));
    EXPECT_TRUE(entry_names(out).empty());
    EXPECT_EQ(file_contents(input), original);
    EXPECT_EQ(entry_names(folder / "shop"), std::vector<std::string>{"shoe.png"});
}

TEST_F(OutputCollectionTest, WorkersWritingTheSameNameAtOnceKeepEveryFile) {
    constexpr int kWorkers = 8;
    std::vector<HistoryOutputImage> images;
    for (int worker = 0; worker < kWorkers; ++worker)
        images.push_back(produced(fmt::format("w{}.png", worker), {static_cast<double>(worker * 20), 1, 2}));
    const fs::path out = folder / "out";
    std::vector<Result<std::vector<fs::path>>> results(kWorkers, std::vector<fs::path>{});
    std::vector<std::thread> threads;
    for (int worker = 0; worker < kWorkers; ++worker) {
        threads.emplace_back([&, worker] {
            results[worker] = copy(task({{"output_dir", out.string()}, {"custom_base_name", "same"}}),
                                   std::vector<HistoryOutputImage>{images[worker]});
        });
    }
    for (auto& thread : threads) thread.join();

    std::set<fs::path> paths;
    for (int worker = 0; worker < kWorkers; ++worker) {
        ASSERT_TRUE(results[worker]) << results[worker].message();
        ASSERT_EQ(results[worker]->size(), 1u);
        const fs::path saved = results[worker]->front();
        paths.insert(saved);
        // Each worker's file holds that worker's image.
        EXPECT_EQ(read_image(saved).pixel[0], worker * 20);
    }
    EXPECT_EQ(paths.size(), static_cast<std::size_t>(kWorkers));
    EXPECT_EQ(entry_names(out).size(), static_cast<std::size_t>(kWorkers));
    EXPECT_TRUE(fs::exists(out / "same.png"));
    EXPECT_TRUE(fs::exists(out / fmt::format("same_{}.png", kWorkers - 1)));
}

TEST_F(OutputCollectionTest, CleanupRemovesComfyUisCopiesOnly) {
    const fs::path runtime_input = folder / "runtime" / "comfyui" / "input";
    const fs::path data_input = folder / "data" / "comfyui" / "input";
    for (const fs::path& base : {runtime_input, data_input}) {
        fs::create_directories(base / "a" / "b");
        std::ofstream(base / "a" / "b" / "in.png") << "x";
    }
    std::ofstream(folder / "keep.png") << "not ComfyUI's";
    std::ofstream(folder / "linked.png") << "not ComfyUI's either";
    fs::create_symlink(folder / "linked.png", comfy_output() / "run" / "link.png");
    const auto produced_image = produced("a_00001_.png", {1, 2, 3});

    cleanup_comfyui_artifacts(config, {"in.png", " /a/b/ ", "input"},
                              std::vector<HistoryOutputImage>{produced_image, output("link.png"), output("../../../../keep.png"),
                                                              output("never-there.png")});
    EXPECT_FALSE(fs::exists(runtime_input / "a" / "b" / "in.png"));
    EXPECT_FALSE(fs::exists(data_input / "a" / "b" / "in.png"));
    EXPECT_FALSE(fs::exists(comfy_output() / "run" / "a_00001_.png"));
    EXPECT_TRUE(fs::exists(folder / "keep.png"));
    EXPECT_TRUE(fs::exists(folder / "linked.png"));
    EXPECT_TRUE(fs::is_directory(runtime_input / "a" / "b"));

    cleanup_comfyui_artifacts(config, {"../../../../keep.png", "", "input"}, {});
    EXPECT_TRUE(fs::exists(folder / "keep.png"));
}

TEST(SelectOutputs, TheMappingChoosesAndRoles) {
    const std::vector<HistoryOutputImage> images{
        output("a.png", "", "10", 0), output("b.png", "", "9", 0), output("c.png", "", "9", 1), output("d.png", "", "9", 2)};
    using Expected = std::vector<std::pair<std::string, std::string>>;  // filename, role
    struct Case {
        std::string name;
        OutputMapping mapping;
        Expected expected;
    };
    const std::vector<Case> cases{
        {"no mapping: all, first primary", {}, {{"a.png", "primary"}, {"b.png", "additional"}, {"c.png", "additional"}, {"d.png", "additional"}}},
        {"primary and additional of one node, none twice",
         {OutputSelector{"9", 0, std::nullopt}, {OutputSelector{"9", std::nullopt, std::nullopt}}},
         {{"b.png", "primary"}, {"c.png", "additional"}, {"d.png", "additional"}}},
        {"roles of their own; the first becomes primary when none is",
         {OutputSelector{"9", 2, "hero"}, {OutputSelector{"10", std::nullopt, "detail"}}},
         {{"d.png", "primary"}, {"a.png", "detail"}}},
        {"an additional asset keeps its role beside a primary",
         {OutputSelector{"9", 1, "primary"}, {OutputSelector{"10", std::nullopt, "detail"}}},
         {{"c.png", "primary"}, {"a.png", "detail"}}},
        {"selectors that match nothing",
         {OutputSelector{"7", std::nullopt, std::nullopt}, {OutputSelector{"9", 5, std::nullopt}}},
         {{"a.png", "primary"}, {"b.png", "additional"}, {"c.png", "additional"}, {"d.png", "additional"}}},
        {"the only asset is additional: it becomes primary",
         {std::nullopt, {OutputSelector{"9", 1, "detail"}}},
         {{"c.png", "primary"}}},
    };
    for (const auto& c : cases) {
        const auto assets = select_outputs("http://h", images, c.mapping);
        Expected got;
        for (const auto& asset : assets) got.emplace_back(asset["filename"], asset["role"]);
        EXPECT_EQ(got, c.expected) << c.name;
    }
    EXPECT_TRUE(select_outputs("http://h", {}, {}).empty());
}

TEST(OutputAsset, WrittenWithSortedKeysAndTheViewAddress) {
    const auto asset = output_asset("http://127.0.0.1:18188//", output("x_00001_.png", "quorvel/a", "9", 2), "primary");
    EXPECT_EQ(infra::json::write_value(asset),
              R"({"filename":"x_00001_.png","imageIndex":2,"nodeId":"9","role":"primary","storageType":"output",)"
              R"("subfolder":"quorvel/a","type":"image",)"
              R"("url":"http://127.0.0.1:18188/view?filename=x_00001_.png&subfolder=quorvel/a&type=output"})");

    const std::vector<JsonValue> assets{JsonValue{{"role", "primary"}}};
    EXPECT_EQ(infra::json::write_value(local_task_output(std::vector<fs::path>{"/o/a.png", "/o/b.png"}, assets, 3)),
              R"({"assetCount":3,"assets":[{"role":"primary"}],"primaryAsset":{"role":"primary"},)"
              R"("primaryPath":"/o/a.png","savedPaths":["/o/a.png","/o/b.png"]})");
    EXPECT_EQ(infra::json::write_value(local_task_output({}, assets, 1)),
              R"({"assetCount":1,"assets":[{"role":"primary"}],"primaryAsset":{"role":"primary"},)"
              R"("primaryPath":null,"savedPaths":[]})");
}

}  // namespace
}  // namespace vantro::core::executor
