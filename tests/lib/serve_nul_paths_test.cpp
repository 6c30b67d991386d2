// Every command that takes a path or a folder, through the running
// application, with a NUL inside the text, at its end and after a real
// file's name: the system calls would act on the text before the NUL, so each
// command must refuse it with its own text, touch no file and make no folder.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <tuple>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "support/desktop_standin.h"
#include "support/file_contents.h"
#include "support/image_fixtures.h"
#include "support/serve_process.h"
#include "support/temp_folder.h"

namespace vantro::lib {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::DesktopStandIn;
using testing::ServeProcess;
using testing::TempFolder;

// Several rows expect this same text. A string_view doesn't convert to std::string by itself, so
// the rows wrap it in std::string(...).
constexpr std::string_view kInvalidCharacters = "路径包含无效字符。";

// Where the NUL goes in a real path's text: the part before it always names
// something that exists or could be made.
enum class NulPlace { Inside, AtTheEnd, AfterTheName };

// Builds the path text a command receives. For a path ending in "keep.png", Inside gives "keep.p",
// NUL, "ng"; AtTheEnd gives "keep.png", NUL; AfterTheName gives "keep.png", NUL, ".bak". Inside
// needs at least two characters, because on a shorter text the subtraction wraps round and substr
// throws.
std::string with_nul(const fs::path& real, NulPlace place) {
    const std::string text = real.string();
    // Built from a count and a character: the literal "\0" would be read as a C string and yield
    // an empty one, leaving the path unchanged.
    const std::string nul(1, '\0');
    switch (place) {
        case NulPlace::Inside: return text.substr(0, text.size() - 2) + nul + text.substr(text.size() - 2);
        case NulPlace::AtTheEnd: return text + nul;
        case NulPlace::AfterTheName: return text + nul + ".bak";
    }
    return text;
}

std::string place_name(NulPlace place) {
    switch (place) {
        case NulPlace::Inside: return "inside";
        case NulPlace::AtTheEnd: return "at the end";
        case NulPlace::AfterTheName: return "after the name";
    }
    return "";
}

// Every entry below a folder with its kind, size, content digest and
// modification time: what a command must leave as it was.
using TreeState = std::map<std::string, std::tuple<int, std::uintmax_t, std::string, std::int64_t>>;

// Takes a snapshot to compare with ==. The map sorts by path, so the order in which the iterator
// visits entries doesn't matter. The root itself isn't recorded, only what lies below it.
TreeState state_of(const fs::path& root) {
    TreeState tree;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        // lstat describes a symbolic link itself and not its target, so replacing a file by a link
        // to an equal one still shows as a difference.
        struct stat status {};
        ::lstat(entry.path().c_str(), &status);
        // Only regular files are read. Folders, links and other kinds get an empty content and are
        // told apart by their kind, size and time.
        const std::string content = S_ISREG(status.st_mode) ? testing::file_contents(entry.path()) : std::string();
        // The time is one count of nanoseconds: 2 seconds and 5 nanoseconds become 2000000005. The
        // seconds are widened to 64 bits before the multiplication. Because a folder's time moves
        // when an entry is added or removed, a file made and deleted again inside a recorded
        // folder can be noticed too.
        tree[entry.path().string()] = {static_cast<int>(status.st_mode & S_IFMT), static_cast<std::uintmax_t>(status.st_size),
                                       content,
                                       static_cast<std::int64_t>(status.st_mtim.tv_sec) * 1000000000 + status.st_mtim.tv_nsec};
    }
    return tree;
}

// One server process, with its home folder and workspace, serves all tests of the suite through
// the static pointers, while each test gets its own work folder with fresh images. Whatever a test
// stores in the workspace is therefore still there for the next one.
class ServeNulPaths : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        desktop_ = new DesktopStandIn();
        home_ = new TempFolder();
        serve_ = new ServeProcess(*home_, desktop_->environment());
        // The workspace is set through the command itself, and the path from the answer is kept,
        // so later comparisons use the server's own spelling of it.
        auto [status, stored] = serve_->call_json("set_workspace_directory", {{"path", (*home_ / "workspace").string()}});
        if (status != 200) throw std::runtime_error("workspace not set: " + stored.dump());
        workspace_ = new fs::path(stored.get<std::string>());
    }
    static void TearDownTestSuite() {
        delete serve_;
        delete desktop_;
        delete workspace_;
        delete home_;
    }
    void SetUp() override {
        // The folder must exist before the images are written into it. The mask has the same 4 by
        // 2 size as the picture.
        fs::create_directories(folder_);
        testing::write_png(file_, 4, 2, {10, 20, 30});
        testing::write_png(mask_, 4, 2, {255, 255, 255});
    }

    // Must stay declared before the three paths below: members are initialised in order of
    // declaration, and each path is built from the one before.
    TempFolder work_;
    const fs::path folder_ = work_ / "real folder";
    const fs::path file_ = folder_ / "keep.png";
    const fs::path mask_ = folder_ / "mask.png";

    static DesktopStandIn* desktop_;
    static TempFolder* home_;
    static ServeProcess* serve_;
    static fs::path* workspace_;
};

DesktopStandIn* ServeNulPaths::desktop_ = nullptr;
TempFolder* ServeNulPaths::home_ = nullptr;
ServeProcess* ServeNulPaths::serve_ = nullptr;
fs::path* ServeNulPaths::workspace_ = nullptr;

// One command with one bad path argument. A command taking several paths has a row for each, with
// the other paths good, so that the refusal can be put down to the bad one.
struct Row {
    std::string command;
    // Called once for each NUL place. The text travels as a std::string, whose length counts the
    // NUL, so nothing is cut off before it becomes JSON.
    std::function<json(const std::string& bad)> arguments;
    bool on_folder = false;  // the NUL goes into the real folder's path, else the real file's
    std::string text;
    bool exact = true;  // else `text` is the answer's beginning
};

// Wraps the fields as most commands expect them: {"filePath": p} becomes {"payload": {"filePath":
// p}}. The workspace command takes its path at the top level and does without this.
json payload(json fields) { return {{"payload", std::move(fields)}}; }

TEST_F(ServeNulPaths, EveryPathCommandRefusesANulWithItsOwnTextAndTouchesNothing) {
    // A product whose base image the last row points at.
    auto [created_status, product] = serve_->call_json(
        "create_product_with_base_image", payload({{"name", "杯子"}, {"sellingPoints", ""}, {"imagePath", file_.string()}}));
    // Stops the test here on failure, as the id and image path read next come from this answer.
    ASSERT_EQ(created_status, 200) << product;
    const std::string product_id = product["id"].get<std::string>();
    const fs::path base_image = product["baseImagePath"].get<std::string>();

    const std::string file = file_.string();
    const std::string mask = mask_.string();
    const std::string folder = folder_.string();
    // The "fresh" folder is never made by the test, so a command that prepares its output folder
    // before checking its source would show up in the snapshot.
    const std::string fresh = (work_ / "fresh/out.png").string();
    // The lambdas capture the locals above by reference, so those must outlive the loop. In the
    // video rows with a bad output folder the source is keep.png, a picture; the expected text is
    // about the output path, so that refusal has to come before any complaint about the source's
    // content.
    const std::vector<Row> rows{
        {"open_directory", [&](auto bad) { return payload({{"directoryPath", bad}}); }, true, "目录不存在或尚不可用。"},
        {"reveal_path_in_file_manager", [&](auto bad) { return payload({{"filePath", bad}}); }, false,
         "文件不存在或尚不可用。"},
        {"save_binary_file", [&](auto bad) { return payload({{"filePath", bad}, {"bytes", {1, 2}}}); }, false,
         std::string(kInvalidCharacters)},
        {"remove_file_if_exists", [&](auto bad) { return payload({{"filePath", bad}}); }, false,
         std::string(kInvalidCharacters)},
        {"resolve_incremental_file_path", [&](auto bad) { return payload({{"desiredPath", bad}}); }, false,
         std::string(kInvalidCharacters)},
        {"crop_image_file",
         [&](auto bad) {
             return payload({{"sourcePath", bad}, {"outputPath", fresh}, {"x", 0}, {"y", 0}, {"width", 1}, {"height", 1}});
         },
         false, "源图片不存在或不可读取。"},
        {"crop_image_file",
         [&](auto bad) {
             return payload({{"sourcePath", file}, {"outputPath", bad}, {"x", 0}, {"y", 0}, {"width", 1}, {"height", 1}});
         },
         false, std::string(kInvalidCharacters)},
        {"merge_image_files_vertical",
         [&](auto bad) { return payload({{"sourcePaths", {file, bad}}, {"outputPath", fresh}, {"targetWidth", 2}}); }, false,
         std::string(kInvalidCharacters)},
        {"merge_image_files_vertical",
         [&](auto bad) { return payload({{"sourcePaths", {file}}, {"outputPath", bad}, {"targetWidth", 2}}); }, false,
         std::string(kInvalidCharacters)},
        {"prepare_brush_edit_square_assets",
         [&](auto bad) { return payload({{"sourceImagePath", bad}, {"maskPath", mask}, {"outputDir", folder}}); }, false,
         "源图片不存在或不可读取。"},
        {"prepare_brush_edit_square_assets",
         [&](auto bad) { return payload({{"sourceImagePath", file}, {"maskPath", bad}, {"outputDir", folder}}); }, false,
         "mask 图片不存在或不可读取。"},
        {"prepare_brush_edit_square_assets",
         [&](auto bad) { return payload({{"sourceImagePath", file}, {"maskPath", mask}, {"outputDir", bad}}); }, true,
         std::string(kInvalidCharacters)},
        {"extract_asset_library_video_poster", [&](auto bad) { return payload({{"videoPath", bad}}); }, false,
         "视频文件不存在。"},
        {"build_video_frame_strip_png",
         [&](auto bad) { return payload({{"sourceVideoPath", bad}, {"outputDirRaw", "0"}}); }, false,
         "源视频不存在或不可读取。"},
        {"build_video_frame_strip_png",
         [&](auto bad) { return payload({{"sourceVideoPath", file}, {"outputDirRaw", bad}}); }, true,
         std::string(kInvalidCharacters)},
        {"split_video_into_15s_segments",
         [&](auto bad) { return payload({{"sourcePath", bad}, {"outputDir", folder}}); }, false, "源视频不存在或不可读取。"},
        {"split_video_into_15s_segments",
         [&](auto bad) { return payload({{"sourcePath", file}, {"outputDir", bad}}); }, true, "商品目录不存在或不可写入。"},
        {"run_workspace_ppocr", [&](auto bad) { return payload({{"imagePath", bad}}); }, false, "源图片不存在或不可读取。"},
        {"run_workspace_ppocr_cloud", [&](auto bad) { return payload({{"accessToken", "token"}, {"imagePath", bad}}); },
         false, "源图片不存在或不可读取。"},
        {"scan_task_files_in_directory", [&](auto bad) { return payload({{"directoryPath", bad}}); }, true,
         "所选路径不是文件夹"},
        {"set_workspace_directory", [&](auto bad) { return json{{"path", bad}}; }, true,
         "app_state_cannot_create_workspace:path contains a NUL character"},
        {"create_asset_library_item",
         [&](auto bad) {
             return payload({{"accessToken", ""}, {"name", ""}, {"sourcePath", bad}, {"dateFolder", "20240101"}});
         },
         false, "源文件不存在或不可读。"},
        {"import_scene_library_item", [&](auto bad) { return payload({{"sceneName", "街景"}, {"sourceImagePath", bad}}); },
         false, "app_state_scene_image_invalid"},
        {"create_product_with_base_image",
         [&](auto bad) { return payload({{"name", "杯子"}, {"sellingPoints", ""}, {"imagePath", bad}}); }, false,
         "复制基准图失败: path contains a NUL character"},
        {"analyze_product_image", [&](auto bad) { return payload({{"accessToken", "token"}, {"imagePath", bad}}); }, false,
         "", false},
    };

    // Taken after the product was created, so that its files belong to the expected state. The
    // baseline is not renewed between calls: once something changes, the later calls fail as well,
    // and the first failure names the command responsible.
    const TreeState work_before = state_of(work_.path());
    const TreeState workspace_before = state_of(*workspace_);
    for (const Row& row : rows) {
        // 25 rows at three places make 75 calls.
        for (NulPlace place : {NulPlace::Inside, NulPlace::AtTheEnd, NulPlace::AfterTheName}) {
            const std::string bad = with_nul(row.on_folder ? folder_ : file_, place);
            const std::string where = row.command + ", NUL " + place_name(place);
            auto [status, answer] = serve_->call_json(row.command, row.arguments(bad));
            EXPECT_EQ(status, 400) << where << ": " << answer;
            // An assertion, not an expectation, because get<std::string>() throws when the answer
            // is not a string.
            ASSERT_TRUE(answer.is_string()) << where << ": " << answer;
            const std::string text = answer.get<std::string>();
            if (row.exact) EXPECT_EQ(text, row.text) << where;
            else EXPECT_NE(text.find("path contains a NUL character"), std::string::npos) << where << ": " << text;
            EXPECT_EQ(state_of(work_.path()), work_before) << where << ": a file or folder changed";
            EXPECT_EQ(state_of(*workspace_), workspace_before) << where << ": the workspace changed";
        }
    }

    // The base image of a product, chosen with a NUL after its name.
    auto [status, answer] = serve_->call_json(
        "set_library_product_base_image",
        payload({{"id", product_id}, {"selectedImagePath", with_nul(base_image, NulPlace::AfterTheName)}}));
    // The text before the NUL is the product's real stored image, so a lookup that stopped at the
    // NUL would find a file.
    EXPECT_EQ(status, 400);
    EXPECT_EQ(answer, "选中的图片文件不存在。");
    EXPECT_EQ(state_of(*workspace_), workspace_before);

    // The file list only leaves such a path out.
    std::tie(status, answer) = serve_->call_json(
        "validate_task_files", payload({{"paths", {with_nul(file_, NulPlace::AtTheEnd), with_nul(file_, NulPlace::AfterTheName)}}}));
    // Here the call succeeds with an empty array. Both paths name the existing keep.png up to
    // their NUL, so an entry in the answer would mean the rest of the text was ignored.
    EXPECT_EQ(status, 200);
    EXPECT_EQ(answer, json::array());

    std::tie(status, answer) = serve_->call_json("get_workspace_directory", json::object());
    // The workspace row sent the name of a real folder before the NUL; this shows that the setting
    // was not replaced by it.
    EXPECT_EQ(answer, workspace_->string()) << "the stored workspace stays";
    EXPECT_FALSE(fs::exists(desktop_->log())) << "nothing was opened";
}

// A page asset whose path holds a NUL is refused before the file is opened.
TEST_F(ServeNulPaths, TheAssetProtocolRefusesAPathHoldingANul) {
    // The path as one component of the address: every byte but letters,
    // digits and "-_." as %XX, the NUL too.
    std::string encoded = "/asset/";
    // Walks the string by its length, so the NUL and the ".bak" after it are included. The byte is
    // unsigned because isalnum is undefined for negative values, which non-ASCII bytes could
    // otherwise have.
    for (unsigned char byte : with_nul(file_, NulPlace::AfterTheName)) {
        if (std::isalnum(byte) || byte == '-' || byte == '_' || byte == '.') {
            encoded += static_cast<char>(byte);
            continue;
        }
        // Always two digits: the NUL becomes %00, a slash %2F and a space %20, so the name ends as
        // "keep.png%00.bak". The finished address holds no raw NUL, which makes c_str() below pass
        // all of it.
        encoded += fmt::format("%{:02X}", byte);
    }
    auto client = serve_->client();
    // The request carries the server's token, so that the refusal concerns the path and not a
    // missing login.
    auto response = client.Get(encoded.c_str(), {{"Cookie", "vantro_token=" + serve_->token()}});
    ASSERT_TRUE(response);
    EXPECT_EQ(response->status, 403);
    // The status alone could stand for some other refusal; the text ties it to the NUL.
    EXPECT_NE(response->body.find("path contains a NUL character"), std::string::npos) << response->body;
}

}  // namespace
}  // namespace vantro::lib
