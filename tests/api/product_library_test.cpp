// The product library commands through the running application: real
// folders in a workspace, pictures made with libvips, and the database file
// looked at (and prepared) with a connection of its own.
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <regex>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "infra/db/db_test_support.h"
#include "support/file_contents.h"
#include "support/image_fixtures.h"
#include "support/serve_process.h"
#include "support/temp_folder.h"

namespace vantro::api::product_library {
namespace {

namespace fs = std::filesystem;
using infra::db::testing::RawDb;
using nlohmann::json;
using ::testing::ElementsAre;
using ::testing::MatchesRegex;
using ::testing::StartsWith;
using vantro::testing::file_contents;
using vantro::testing::names_in;
using vantro::testing::ServeProcess;
using vantro::testing::TempFolder;

// The temporary stream is closed at the end of the statement, so the bytes are in the file when
// the function returns.
void write_text(const fs::path& path, std::string_view text) {
    std::ofstream(path, std::ios::binary) << text;
}

// SQL text literal.
std::string sql_text(std::string_view text) {
    std::string literal = "'";
    // A quote inside the text is doubled, as SQL wants it: it's becomes 'it''s'.
    for (char c : text) literal += c == '\'' ? std::string("''") : std::string(1, c);
    return literal + "'";
}

// One application for the suite, its workspace set through its own command,
// in zh-CN.
class ProductLibrary : public ::testing::Test {
protected:
    // Starts one process for all tests of the suite, so the tests share one database and one
    // library folder and have to compare with what was there before. A refused command throws,
    // because no test could run without the workspace.
    static void SetUpTestSuite() {
        home_ = new TempFolder();
        serve_ = new ServeProcess(*home_);
        // The space and the non-ASCII characters in the folder name accompany every path that the
        // tests use.
        auto [status, stored] = serve_->call_json("set_workspace_directory", {{"path", (*home_ / "工作 目录").string()}});
        if (status != 200) throw std::runtime_error("workspace not set: " + stored.dump());
        // Takes the path as the command answered it, not as it was sent, since the product paths
        // are compared with it as text.
        workspace_ = new fs::path(stored.get<std::string>());
        if (serve_->call_json("set_app_locale", {{"locale", "zh-CN"}}).first != 200)
            throw std::runtime_error("locale not set");
    }
    static void TearDownTestSuite() {
        // The process goes before the home folder it was started on.
        delete serve_;
        delete workspace_;
        delete home_;
    }

    static const fs::path& workspace() { return *workspace_; }
    static fs::path library() { return *workspace_ / "商品库"; }
    static fs::path database() { return *home_ / "appdata" / "com.quorvel.ai" / ".local" / "app.db"; }
    // Opens a new connection for each use, so nothing stays open between a test's statements and
    // the application's own.
    static RawDb raw() { return RawDb(database()); }

    // Sends a command that is expected to succeed. The check does not stop the test, and the
    // answer is returned either way. The payload is cut to 300 characters in the message, because
    // some snapshots are many megabytes long.
    static json ok(const std::string& command, const json& payload) {
        auto [status, answer] = serve_->call_json(command, {{"payload", payload}});
        EXPECT_EQ(status, 200) << command << " " << payload.dump().substr(0, 300) << ": " << answer;
        return answer;
    }
    // The counterpart for commands that must answer 400. It returns the error text, or the JSON as
    // text when the answer is not a string, so that a comparison fails readably instead of
    // throwing.
    static std::string refused(const std::string& command, const json& payload) {
        auto [status, answer] = serve_->call_json(command, {{"payload", payload}});
        EXPECT_EQ(status, 400) << command << " " << payload.dump().substr(0, 300) << ": " << answer;
        return answer.is_string() ? answer.get<std::string>() : answer.dump();
    }

    // A picture (PNG bytes under the given file name) in a folder of its own.
    fs::path picture(const std::string& file_name) {
        // A numbered folder for each picture lets one test use the same file name several times.
        const fs::path folder = pictures_ / std::to_string(++picture_count_);
        fs::create_directories(folder);
        testing::write_png(folder / file_name, 4, 3, {200, 10, 10});
        return folder / file_name;
    }

    json create(const std::string& name, const fs::path& source, const std::string& selling_points = "") {
        return ok("create_product_with_base_image",
                  {{"name", name}, {"sellingPoints", selling_points}, {"imagePath", source.string()}});
    }

    // Counts rows in the database itself and not through the commands under test.
    static std::size_t product_rows(const std::string& id) {
        return raw().column("SELECT id FROM product_library WHERE id = " + sql_text(id)).size();
    }

    static ServeProcess* serve_;
    static TempFolder* home_;
    static fs::path* workspace_;
    // Unlike the static members, this one is new for each test, so source pictures do not pile up
    // over the suite.
    TempFolder pictures_;
    int picture_count_ = 0;
};

ServeProcess* ProductLibrary::serve_ = nullptr;
TempFolder* ProductLibrary::home_ = nullptr;
fs::path* ProductLibrary::workspace_ = nullptr;

TEST_F(ProductLibrary, CreatesAFolderWithTheBaseImageCopiedByteForByte) {
    const fs::path source = picture("photo.JPG");
    const json product = create("", source, "  轻便  ");
    const std::string folder = product["productDirPath"];
    // The folder name is the default product name, an underscore and a UUID of version 4: the
    // third group starts with 4 and the fourth with 8, 9, a or b.
    EXPECT_THAT(folder, MatchesRegex(library().string() + "/未命名商品_[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}"));
    EXPECT_EQ(product["name"], "未命名商品");
    // The copy gets a fixed stem but keeps the extension exactly as it was, capitals included.
    EXPECT_EQ(product["baseImagePath"], folder + "/基准图.JPG");
    // Creation stores the selling points with their outer spaces. The update command, tested
    // further down, trims them.
    EXPECT_EQ(product["sellingPoints"], "  轻便  ");
    EXPECT_THAT(product["id"].get<std::string>(), MatchesRegex("prod-[1-9][0-9]*"));
    EXPECT_EQ(product["createdAt"], product["updatedAt"]);
    EXPECT_EQ(file_contents(folder + "/基准图.JPG"), file_contents(source));
    EXPECT_THAT(names_in(folder), ElementsAre("基准图.JPG"));

    EXPECT_EQ(ok("get_library_product", {{"id", product["id"]}}), product);
    const json listed = serve_->call_json("list_library_products", json::object()).second;
    ASSERT_TRUE(listed.is_array());
    EXPECT_EQ(listed.front(), product);  // the newest first
}

TEST_F(ProductLibrary, FolderStemsAreCleanedAndCutWhileTheNameIsKept) {
    const std::string hundred = [] {
        std::string text;
        for (int index = 0; index < 100; ++index) text += "商";
        return text;
    }();
    // 80 characters, unless their bytes and the UUID would pass the 255
    // bytes a file name may hold here: then as many as fit.
    const std::string seventy_two = hundred.substr(0, 72 * 3);
    struct Case {
        std::string name;
        std::string stored_name;
        std::string stem;
    };
    // The stem is followed by 37 more bytes. Each 商 takes 3, so 72 of them give 216 + 37 = 253,
    // and one more would give 256, past the limit. Thirty letters and 50 of them are 80 characters
    // but only 180 bytes, so there the character limit decides. A stem left empty after cleaning,
    // as with "..", becomes the default name, while the stored name is only trimmed.
    const Case cases[] = {
        {"  杯子  ", "杯子", "杯子"},
        {"\xE3\x80\x80\xC2\xA0", "未命名商品", "未命名商品"},
        {"?*", "?*", "__"},
        {"a/b\\c:d\"e<f>g|h\x01i", "a/b\\c:d\"e<f>g|h\x01i", "a_b_c_d_e_f_g_h_i"},
        {"..", "..", "未命名商品"},
        {"x. . ", "x. .", "x"},
        {hundred, hundred, seventy_two},
        {std::string(30, 'a') + hundred, std::string(30, 'a') + hundred, std::string(30, 'a') + hundred.substr(0, 50 * 3)},
        {std::string(10000, 'n'), std::string(10000, 'n'), std::string(80, 'n')},
    };
    for (const auto& c : cases) {
        const json product = create(c.name, picture("p.png"));
        EXPECT_EQ(product["name"], c.stored_name);
        const fs::path folder = product["productDirPath"].get<std::string>();
        EXPECT_EQ(folder.parent_path(), library()) << c.name;
        const std::string folder_name = folder.filename().string();
        // Keeps the unsigned subtraction below from wrapping. 37 is the underscore plus the 36
        // characters of the UUID.
        ASSERT_GT(folder_name.size(), 37u);
        EXPECT_EQ(folder_name.substr(0, folder_name.size() - 37), c.stem) << c.name.substr(0, 40);
        EXPECT_TRUE(fs::is_regular_file(folder / "基准图.png"));
    }
}

TEST_F(ProductLibrary, AFailedCreationLeavesNoFolderAndNoRow) {
    TempFolder sources;
    // A directory with a picture's name: the extension alone must not be enough.
    fs::create_directories(sources / "folder.png");
    // Opening a pipe for reading blocks until someone writes to it, so a creation that simply
    // opened its source would hang here instead of answering.
    ASSERT_EQ(::mkfifo((sources / "pipe.png").c_str(), 0600), 0);
    // The suite shares one library, so the test compares with counts taken beforehand rather than
    // with zero.
    const auto products_before = raw().scalar("SELECT COUNT(*) FROM product_library");
    const auto folders_before = names_in(library());
    for (const fs::path& source : {sources / "missing.png", sources / "folder.png", sources / "pipe.png"}) {
        EXPECT_THAT(refused("create_product_with_base_image",
                            {{"name", "坏"}, {"sellingPoints", ""}, {"imagePath", source.string()}}),
                    StartsWith("复制基准图失败: "))
            << source;
    }
    EXPECT_EQ(names_in(library()), folders_before);
    EXPECT_EQ(raw().scalar("SELECT COUNT(*) FROM product_library"), products_before);
}

// Uses a process and a home of its own, since the suite's application already has a workspace.
TEST(ProductLibraryWithoutWorkspace, CreationAndFolderRemovalAskForTheWorkspaceFirst) {
    TempFolder home;
    ServeProcess serve(home);
    auto [status, answer] = serve.call_json(
        "create_product_with_base_image", {{"payload", {{"name", "a"}, {"sellingPoints", ""}, {"imagePath", "/x.png"}}}});
    EXPECT_EQ(status, 400);
    EXPECT_EQ(answer, "请先在系统设置中配置工作目录。");

    // A product stored while a workspace was set: its folder is not removed
    // without one, and the product stays.
    fs::create_directories(home / "商品库" / "p");
    // The application was started above and has created its tables, so the row can be put straight
    // into its database.
    RawDb raw(home / "appdata" / "com.quorvel.ai" / ".local" / "app.db");
    raw.exec("INSERT INTO product_library (id, name, product_dir_path, created_at, updated_at) VALUES ('prod-1', 'p', " +
             sql_text((home / "商品库" / "p").string()) + ", 1, 1)");
    // Assigns to the two names bound earlier instead of declaring new ones.
    std::tie(status, answer) = serve.call_json("delete_library_product", {{"payload", {{"id", "prod-1"}, {"removeProductDir", true}}}});
    EXPECT_EQ(status, 400);
    EXPECT_EQ(answer, "app_state_workspace_not_configured");
    EXPECT_EQ(raw.scalar("SELECT COUNT(*) FROM product_library"), "1");
    EXPECT_TRUE(fs::is_directory(home / "商品库" / "p"));
}

TEST_F(ProductLibrary, RenameAndSellingPointsChangeOnlyTheRow) {
    const json product = create("旧名", picture("p.png"), " 原样 ");
    const std::string id = product["id"];
    // Setting the stamp to 1 makes any new one larger, so the check below does not depend on how
    // much time passes between two commands.
    raw().exec("UPDATE product_library SET updated_at = 1 WHERE id = " + sql_text(id));

    // Blank includes the ideographic space U+3000, not only ASCII spaces.
    EXPECT_EQ(refused("rename_library_product", {{"id", id}, {"name", " \xE3\x80\x80 "}}), "商品名称不能为空。");
    // The id does not exist, yet the answer is about the name: the name is checked before the
    // product is looked up.
    EXPECT_EQ(refused("rename_library_product", {{"id", "prod-none"}, {"name", ""}}), "商品名称不能为空。");
    const json renamed = ok("rename_library_product", {{"id", id}, {"name", "  新名 "}});
    EXPECT_EQ(renamed["name"], "新名");
    EXPECT_GT(renamed["updatedAt"].get<std::int64_t>(), 1);
    // The folder keeps the stem of the old name. Renaming must not touch it, because the stored
    // paths point into it.
    for (const char* key : {"id", "baseImagePath", "productDirPath", "createdAt", "sellingPoints"})
        EXPECT_EQ(renamed[key], product[key]) << key;
    EXPECT_EQ(ok("get_library_product", {{"id", id}}), renamed);
    EXPECT_TRUE(fs::is_directory(product["productDirPath"].get<std::string>()));

    // Outer white space goes, including the line break and the ideographic space, while the space
    // inside the text stays.
    const json pointed = ok("update_library_product_selling_points", {{"id", id}, {"sellingPoints", "\xE3\x80\x80 轻 便\n"}});
    EXPECT_EQ(pointed["sellingPoints"], "轻 便");
    EXPECT_EQ(pointed["name"], "新名");
    // Blank selling points are allowed and stored as empty text, whereas a blank name is refused.
    EXPECT_EQ(ok("update_library_product_selling_points", {{"id", id}, {"sellingPoints", "   "}})["sellingPoints"], "");
}

TEST_F(ProductLibrary, IdsAreUsedExactlyAsSent) {
    const json product = create("有", picture("p.png"));
    const std::string id = product["id"];
    ok("save_product_workspace_snapshot", {{"productId", id}, {"snapshotJson", "{}"}});
    // One id holds a quote and an SQL statement, one is 1 MiB long, others differ from the real id
    // only by white space at an end, and the last is empty. None may match the product.
    const std::string ids[] = {"x'); DROP TABLE product_library;--", std::string(1 << 20, 'p'), " " + id, id + " ",
                               "\t" + id, ""};
    for (const auto& other : ids) {
        const std::string shown = other.substr(0, 40);
        // The reading commands answer null for an id they do not know; the changing commands below
        // refuse with an error.
        EXPECT_TRUE(ok("get_library_product", {{"id", other}}).is_null()) << shown;
        EXPECT_TRUE(ok("get_product_workspace_snapshot", {{"productId", other}}).is_null()) << shown;
        EXPECT_EQ(refused("rename_library_product", {{"id", other}, {"name", "n"}}), "未找到该商品。") << shown;
        EXPECT_EQ(refused("update_library_product_selling_points", {{"id", other}, {"sellingPoints", "s"}}),
                  "未找到该商品。")
            << shown;
        // The picture does not exist either, so the answer shows that the product is looked up
        // before the file.
        EXPECT_EQ(refused("set_library_product_base_image", {{"id", other}, {"selectedImagePath", "/x.png"}}),
                  "未找到该商品。")
            << shown;
        EXPECT_EQ(refused("delete_library_product", {{"id", other}, {"removeProductDir", true}}),
                  "app_state_product_not_found")
            << shown;
    }
    // After all those refusals the table is still there, and the real product and its snapshot are
    // unchanged.
    EXPECT_EQ(product_rows(id), 1u);
    EXPECT_EQ(ok("get_library_product", {{"id", id}})["name"], "有");
    EXPECT_EQ(ok("get_product_workspace_snapshot", {{"productId", id}}), "{}");
}

TEST_F(ProductLibrary, SnapshotsAreStoredAndReturnedByteForByte) {
    // Each round adds 8 bytes, two characters of three bytes and one of two, until the text passes
    // 20 MiB.
    const std::string big = [] {
        std::string text = "{\"items\":[\"";
        while (text.size() < (20u << 20)) text += "画布ÿ";
        return text + "\"]}";
    }();
    // The command must not parse or reformat what it stores: among the texts are an empty one, one
    // that is not JSON, one with uneven spacing and key order, and one whose escape must not turn
    // into the letter.
    const std::string texts[] = {"", "not json {", "{\"items\":[1,\"a\",null,[]], \"z\":1,  \"a\":2}", big,
                                 "{\"items\":[{\"assetPath\":\"\\u00e9\"}]}\n"};
    for (const auto& text : texts) {
        ok("save_product_workspace_snapshot", {{"productId", "prod-snapshot"}, {"snapshotJson", text}});
        const json stored = ok("get_product_workspace_snapshot", {{"productId", "prod-snapshot"}});
        ASSERT_TRUE(stored.is_string());
        // Compares inside EXPECT_TRUE so that a mismatch does not print 20 MiB of text.
        EXPECT_TRUE(stored.get<std::string>() == text) << text.substr(0, 60);
    }
    // The five saves used one product id, so each replaced the one before. No product with that id
    // was ever created, so a snapshot does not need one.
    EXPECT_EQ(raw().scalar("SELECT COUNT(*) FROM product_workspace_snapshots WHERE product_id = 'prod-snapshot'"), "1");
    EXPECT_TRUE(ok("get_product_workspace_snapshot", {{"productId", "prod-never-saved"}}).is_null());
    // The snapshot has to be sent as a string that holds JSON. An object in its place already
    // fails when the payload is decoded.
    EXPECT_THAT(refused("save_product_workspace_snapshot", {{"productId", "p"}, {"snapshotJson", {{"items", json::array()}}}}),
                StartsWith("invalid args `payload` for command `save_product_workspace_snapshot`"));
}

// A save that names the text it was built on writes only while that text is
// still the stored one; no snapshot counts as "".
TEST_F(ProductLibrary, ASaveWithAnExpectedTextWritesOnlyOverThatText) {
    const std::string product = "prod-expected";
    auto stored = [&] { return ok("get_product_workspace_snapshot", {{"productId", product}}); };
    // Returns status and answer unjudged, because the test needs both accepted and refused saves.
    auto save = [&](const std::string& text, const std::string& expected) {
        return serve_->call_json("save_product_workspace_snapshot",
                                 {{"payload", {{"productId", product}, {"snapshotJson", text}, {"expectedSnapshotJson", expected}}}});
    };
    auto changed = [](const std::pair<int, json>& answer) {
        return answer.first == 400 && answer.second == "app_state_workspace_snapshot_changed";
    };

    EXPECT_TRUE(changed(save(R"({"items":[1]})", R"({"items":[]})"))) << "no row is not that text";
    EXPECT_TRUE(stored().is_null()) << "a refused save creates no row";
    EXPECT_EQ(save(R"({"items":[1]})", "").first, 200) << "no row counts as the empty text";
    EXPECT_EQ(stored(), R"({"items":[1]})");

    // Another writer saved in between: the stale save changes nothing.
    ok("save_product_workspace_snapshot", {{"productId", product}, {"snapshotJson", R"({"items":[1,2]})"}});
    EXPECT_TRUE(changed(save(R"({"items":[1,3]})", R"({"items":[1]})")));
    // The two texts mean the same JSON and differ by one space, which is enough to refuse the
    // save.
    EXPECT_TRUE(changed(save(R"({"items":[1,3]})", R"({"items": [1,2]})"))) << "compared as text, byte for byte";
    EXPECT_EQ(stored(), R"({"items":[1,2]})");
    const std::string stamp = raw().scalar("SELECT updated_at FROM product_workspace_snapshots WHERE product_id = 'prod-expected'");

    EXPECT_EQ(save(R"({"items":[1,2,3]})", R"({"items":[1,2]})").first, 200);
    EXPECT_EQ(stored(), R"({"items":[1,2,3]})");
    // Not strictly greater, because both saves may fall into the same tick of the clock.
    EXPECT_GE(std::stoll(raw().scalar("SELECT updated_at FROM product_workspace_snapshots WHERE product_id = 'prod-expected'")),
              std::stoll(stamp));

    // A stored empty text and no row read alike.
    ok("save_product_workspace_snapshot", {{"productId", product}, {"snapshotJson", ""}});
    EXPECT_EQ(save("{}", "").first, 200);
    EXPECT_EQ(stored(), "{}");
    EXPECT_EQ(raw().scalar("SELECT COUNT(*) FROM product_workspace_snapshots WHERE product_id = 'prod-expected'"), "1");
}

// ---- The base image

struct BaseImageCase {
    std::string label;
    std::string created_from;                    // the picture's file name at creation
    // A plain name is written as a PNG. The prefix "link:" makes a link to a picture outside the
    // folder, and "dir:" makes a directory with that name.
    std::vector<std::string> extra_files;        // put into the product folder
    std::optional<std::string> snapshot;         // "{dir}" stands for the product folder
    std::string selected;                        // "{dir}" as above
    // Compared as the beginning of the answer, since some texts go on with the system's own
    // message.
    std::string error;                           // empty: success
    std::vector<std::string> files_after;        // the folder's names afterwards
    std::string base_after;                      // the base image's name afterwards
    std::optional<std::string> snapshot_after;   // parsed and compared; absent: byte for byte as stored
};

std::string with_folder(std::string text, const std::string& folder) {
    // Replaces until no placeholder is left, so the folder must not contain the placeholder
    // itself. The text goes into JSON unescaped, which holds as long as the path has no quotes or
    // backslashes.
    for (std::size_t at; (at = text.find("{dir}")) != std::string::npos;) text.replace(at, 5, folder);
    return text;
}

TEST_F(ProductLibrary, BaseImageChanges) {
    TempFolder elsewhere;
    testing::write_png(elsewhere / "outside.png", 2, 2, {1, 2, 3});
    // Item 1 shows the base image and item 2 the photo, written with a backslash and outer spaces.
    // Item 3 shows a file that does not move, and the last entries are not items with a path at
    // all. Only the first two may be rewritten.
    const std::string items_with_old_base =
        R"({"view":{"zoom":2},"items":[)"
        R"({"id":1,"assetPath":"{dir}/基准图.png","assetName":"基准图.png","cropDataUrl":"data:a","coverDataUrl":"data:b","x":5},)"
        R"({"id":2,"assetPath":" {dir}\\photo.webp ","cropDataUrl":"data:c"},)"
        R"({"id":3,"assetPath":"{dir}/基准图1.png","assetName":"基准图1.png","cropDataUrl":"kept"},)"
        R"("not an item",7,{"assetPath":12}]})";
    // In the first case number 1 is taken, so the old base becomes 基准图2.png and the photo
    // 基准图.webp; the items for both get new paths and names and lose their cached crop and cover
    // data. In the second case the old .jpg and the stray .png both get number 1, because their
    // extensions differ. The expected names stand in byte order, in which "." comes before "1".
    const BaseImageCase cases[] = {
        {"a photo replaces the base image, which takes the lowest free number",
         "p.png", {"基准图1.png", "photo.webp"}, items_with_old_base, "{dir}/photo.webp", "",
         {"基准图.webp", "基准图1.png", "基准图2.png"}, "基准图.webp",
         R"({"view":{"zoom":2},"items":[)"
         R"({"id":1,"assetPath":"{dir}/基准图2.png","assetName":"基准图2.png","x":5},)"
         R"({"id":2,"assetPath":"{dir}/基准图.webp","assetName":"基准图.webp"},)"
         R"({"id":3,"assetPath":"{dir}/基准图1.png","assetName":"基准图1.png","cropDataUrl":"kept"},)"
         R"("not an item",7,{"assetPath":12}]})"},
        {"a stray file bearing the new name is moved aside too",
         "p.jpg", {"基准图.png", "a.png"}, std::nullopt, "{dir}/a.png", "",
         {"基准图.png", "基准图1.jpg", "基准图1.png"}, "基准图.png", std::nullopt},
        {"the current base image itself, through a \".\" component",
         "p.png", {}, R"({ "items": [ {"assetPath": "{dir}/基准图.png"} ] })", "{dir}/./基准图.png", "",
         {"基准图.png"}, "基准图.png", std::nullopt},
        {"a retired base image changes nothing",
         "p.png", {"基准图1.png"}, R"({"items":[]})", "{dir}/基准图1.png", "", {"基准图.png", "基准图1.png"},
         "基准图.png", std::nullopt},
        {"a snapshot that shows no moved file is kept as stored",
         "p.png", {"b.gif"}, R"({ "z": 1, "items": [ {"assetPath": "{dir}/other.png"} ] })", "{dir}/b.gif", "",
         {"基准图.gif", "基准图1.png"}, "基准图.gif", std::nullopt},
        {"a text that is not JSON is kept as stored", "p.png", {"b.bmp"}, "not json", "{dir}/b.bmp", "",
         {"基准图.bmp", "基准图1.png"}, "基准图.bmp", std::nullopt},
        {"a picture in a subfolder", "p.png", {"sub/c.png"}, std::nullopt, "{dir}/sub/c.png",
         "仅支持将当前商品目录内的图片设置为基准图。", {"sub", "基准图.png"}, "基准图.png", std::nullopt},
        {"a picture reached through ..", "p.png", {"sub/c.png"}, std::nullopt, "{dir}/sub/../sub/c.png",
         "仅支持将当前商品目录内的图片设置为基准图。", {"sub", "基准图.png"}, "基准图.png", std::nullopt},
        {"a link that leads out of the folder", "p.png", {"link:out.png"}, std::nullopt, "{dir}/out.png",
         "仅支持将当前商品目录内的图片设置为基准图。", {"out.png", "基准图.png"}, "基准图.png", std::nullopt},
        {"a text file", "p.png", {"notes.txt"}, std::nullopt, "{dir}/notes.txt", "仅支持将图片设为基准图。",
         {"notes.txt", "基准图.png"}, "基准图.png", std::nullopt},
        {"a file that is not there", "p.png", {}, std::nullopt, "{dir}/gone.png", "选中的图片文件不存在。",
         {"基准图.png"}, "基准图.png", std::nullopt},
        {"a blank choice", "p.png", {}, std::nullopt, " \xE3\x80\x80", "请选择要设为基准图的图片。", {"基准图.png"},
         "基准图.png", std::nullopt},
        {"a failure after the old base image was retired moves it back", "p.png", {"dir:d.png"}, items_with_old_base,
         "{dir}/d.png", "重命名新基准图失败: ", {"d.png", "基准图.png"}, "基准图.png", std::nullopt},
    };
    // Every case gets a new product and folder, so the renames of one cannot change the free
    // numbers of the next.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const json product = create("底图", picture(c.created_from));
        const std::string id = product["id"];
        const std::string folder = product["productDirPath"];
        for (const auto& extra : c.extra_files) {
            if (extra.starts_with("link:")) {
                fs::create_symlink(elsewhere / "outside.png", folder + "/" + extra.substr(5));
            } else if (extra.starts_with("dir:")) {
                fs::create_directories(folder + "/" + extra.substr(4));
            } else {
                // A name such as sub/c.png needs its folder first; for a plain name this is the
                // product folder, which already exists.
                fs::create_directories(fs::path(folder + "/" + extra).parent_path());
                // The colour follows from the length of the name, which makes pictures with names
                // of different lengths differ. The text file gets picture bytes as well, so its
                // refusal rests on the name and not on the content.
                testing::write_png(folder + "/" + extra, 3, 3, {9, 9, static_cast<double>(extra.size())});
            }
        }
        std::optional<std::string> stored_snapshot;
        if (c.snapshot) {
            stored_snapshot = with_folder(*c.snapshot, folder);
            ok("save_product_workspace_snapshot", {{"productId", id}, {"snapshotJson", *stored_snapshot}});
        }
        const std::string selected = with_folder(c.selected, folder);
        // Read before the command, which may rename the file away from this path.
        const std::string selected_bytes = file_contents(selected);

        // Calls the process directly because the expected status depends on the case.
        auto [status, answer] =
            serve_->call_json("set_library_product_base_image", {{"payload", {{"id", id}, {"selectedImagePath", selected}}}});
        if (!c.error.empty()) {
            EXPECT_EQ(status, 400);
            EXPECT_THAT(answer.get<std::string>(), StartsWith(c.error));
        } else {
            ASSERT_EQ(status, 200) << answer;
            EXPECT_EQ(answer["product"]["baseImagePath"], folder + "/" + c.base_after);
            if (c.snapshot_after) {
                ASSERT_TRUE(answer["snapshotJson"].is_string());
                // A rewritten snapshot may come back with other spacing or key order, so both
                // sides are parsed. The branch below covers snapshots that nothing had to change,
                // and those must be the same text.
                EXPECT_EQ(json::parse(answer["snapshotJson"].get<std::string>()),
                          json::parse(with_folder(*c.snapshot_after, folder)));
            } else if (stored_snapshot) {
                EXPECT_TRUE(answer["snapshotJson"] == *stored_snapshot) << answer["snapshotJson"];
            } else {
                EXPECT_TRUE(answer["snapshotJson"].is_null());
            }
            // What the command answered is also what it stored, including null when there never
            // was a snapshot.
            EXPECT_EQ(ok("get_product_workspace_snapshot", {{"productId", id}}), answer["snapshotJson"]);
            // The chosen file now bears the base image name, unchanged.
            if (folder + "/" + c.base_after != product["baseImagePath"].get<std::string>()) {
                // Reached only when the base image has another path than before. When the path is
                // the same, as after choosing a retired picture, the chosen bytes need not be
                // those of the base image.
                EXPECT_EQ(file_contents(folder + "/" + c.base_after), selected_bytes);
            }
        }
        // Checked after success and refusal alike. In the last case this shows that the old base
        // image was moved back to its name.
        EXPECT_EQ(names_in(folder), c.files_after);
        EXPECT_EQ(ok("get_library_product", {{"id", id}})["baseImagePath"], folder + "/" + c.base_after);
        if (!c.error.empty() && stored_snapshot) {
            // A refused change leaves the snapshot text as it was, even when files had already
            // been moved and were put back.
            EXPECT_TRUE(ok("get_product_workspace_snapshot", {{"productId", id}}) == *stored_snapshot);
        }
    }
}

// A base image path stored with "\" (as on the other platform) still names
// the current base image when it is chosen with "/".
TEST_F(ProductLibrary, ChoosingTheCurrentBaseImageStoredWithBackslashesChangesNothing) {
    const json product = create("反斜杠", picture("p.png"));
    const std::string id = product["id"];
    const std::string folder = product["productDirPath"];
    // One backslash in the stored text. On Linux it is an ordinary character, so this path names
    // no existing file as it stands.
    const std::string stored = folder + "\\基准图.png";
    raw().exec("UPDATE product_library SET base_image_path = " + sql_text(stored) + " WHERE id = " + sql_text(id));
    // The unusual spacing would not survive being parsed and written again, so the comparison
    // below also shows that the snapshot was not rewritten.
    const std::string snapshot = R"({ "items": [ {"assetPath": ")" + folder + R"(/基准图.png"} ] })";
    ok("save_product_workspace_snapshot", {{"productId", id}, {"snapshotJson", snapshot}});
    const json answer = ok("set_library_product_base_image", {{"id", id}, {"selectedImagePath", folder + "/基准图.png"}});
    // The stored path is returned as it is and not converted to forward slashes.
    EXPECT_EQ(answer["product"]["baseImagePath"], stored);
    EXPECT_EQ(answer["snapshotJson"], snapshot);
    EXPECT_THAT(names_in(folder), ElementsAre("基准图.png"));
}

TEST_F(ProductLibrary, BaseImageNeedsTheProductFolder) {
    const json product = create("无目录", picture("p.png"));
    const std::string folder = product["productDirPath"];
    // The chosen picture is gone along with the folder, but the answer is about the folder, which
    // is checked first.
    fs::remove_all(folder);
    EXPECT_EQ(refused("set_library_product_base_image", {{"id", product["id"]}, {"selectedImagePath", folder + "/a.png"}}),
              "商品目录无效，无法设置基准图。");
}

// ---- Deleting

TEST_F(ProductLibrary, DeleteRemovesTheRowsAndTheFolderOnlyWhenAsked) {
    for (bool remove_folder : {false, true}) {
        const json product = create("删", picture("p.png"));
        // A second product with a tag of its own shows that the delete is limited to one id.
        const json other = create("留", picture("p.png"));
        const std::string id = product["id"];
        const std::string folder = product["productDirPath"];
        ok("save_product_workspace_snapshot", {{"productId", id}, {"snapshotJson", "{}"}});
        // The tag rows are written directly into the table, one for each product, because only
        // their removal matters here.
        raw().exec("INSERT INTO product_tag_assignments (product_id, tag_id, created_at) VALUES (" + sql_text(id) +
                   ", 't', 1), (" + sql_text(other["id"].get<std::string>()) + ", 't', 1)");
        // In the first round the flag is left out altogether, so this also covers its default,
        // which keeps the folder.
        json payload = {{"id", id}};
        if (remove_folder) payload["removeProductDir"] = true;
        EXPECT_TRUE(ok("delete_library_product", payload).is_null());
        EXPECT_EQ(product_rows(id), 0u);
        EXPECT_EQ(raw().scalar("SELECT COUNT(*) FROM product_workspace_snapshots WHERE product_id = " + sql_text(id)), "0");
        EXPECT_EQ(raw().scalar("SELECT COUNT(*) FROM product_tag_assignments WHERE product_id = " + sql_text(id)), "0");
        EXPECT_EQ(raw().scalar("SELECT COUNT(*) FROM product_tag_assignments WHERE product_id = " + sql_text(other["id"].get<std::string>())),
                  "1");
        EXPECT_EQ(fs::exists(folder), !remove_folder);
        EXPECT_TRUE(fs::exists(other["productDirPath"].get<std::string>()));
        // With the row gone, a repeated delete is refused and does not pass as done.
        EXPECT_EQ(refused("delete_library_product", payload), "app_state_product_not_found");
    }
}

TEST_F(ProductLibrary, DeleteFollowsNoLinkInsideTheFolder) {
    TempFolder home;
    write_text(home / "diary.txt", "mine");
    const json product = create("链", picture("p.png"));
    const std::string folder = product["productDirPath"];
    // One link to a directory and one to a file: a recursive removal that followed either would
    // reach the text outside.
    fs::create_directory_symlink(home.path(), folder + "/home");
    fs::create_symlink(home / "diary.txt", folder + "/diary.txt");
    ok("delete_library_product", {{"id", product["id"]}, {"removeProductDir", true}});
    // symlink_status looks at the entry itself, so a dangling link left under this name would
    // count as still there.
    EXPECT_FALSE(fs::exists(fs::symlink_status(folder)));
    EXPECT_EQ(file_contents(home / "diary.txt"), "mine");
}

// Stored folders that the guard must refuse: the rows and every file stay.
TEST_F(ProductLibrary, DeleteRefusesStoredFoldersOutsideTheLibraryBeforeDeletingAnything) {
    TempFolder home;
    write_text(home / "diary.txt", "mine");
    // A neighbouring folder in the same workspace: being inside the workspace is not enough, the
    // folder has to be inside the product library.
    fs::create_directories(workspace() / "模特库" / "m");
    write_text(workspace() / "模特库" / "m" / "model.png", "m");
    // The link below needs the library folder to exist, which this test cannot take from an
    // earlier one.
    fs::create_directories(library());
    fs::create_directory_symlink(home.path(), library() / "家");
    struct Case {
        std::string label;
        // A function, because the first case builds its path from the product's folder, which
        // exists only once the loop has created the product.
        std::function<std::string(const std::string& folder)> stored;
        std::string error;
    };
    // Two answers are told apart. Paths that come down to the library itself, by "..", "." or a
    // slash, get the first; that holds even when the part before ".." does not exist. Paths that
    // end elsewhere, through a link or through "..", get the second, although some of them begin
    // with the library's path.
    const Case cases[] = {
        {"the product folder and ..", [](const std::string& folder) { return folder + "/.."; },
         "app_state_cannot_delete_product_library_root"},
        {"a folder that is gone and ..", [](const std::string&) { return (library() / "gone" / "..").string(); },
         "app_state_cannot_delete_product_library_root"},
        {"the library with a slash", [](const std::string&) { return library().string() + "/"; },
         "app_state_cannot_delete_product_library_root"},
        {"the library and .", [](const std::string&) { return library().string() + "/."; },
         "app_state_cannot_delete_product_library_root"},
        {"the library itself", [](const std::string&) { return library().string(); },
         "app_state_cannot_delete_product_library_root"},
        {"a link in the library to a home folder", [](const std::string&) { return (library() / "家").string(); },
         "app_state_product_dir_outside_library"},
        {"that link with a slash", [](const std::string&) { return (library() / "家").string() + "/"; },
         "app_state_product_dir_outside_library"},
        {"that link with a slash and a dot", [](const std::string&) { return (library() / "家").string() + "/./"; },
         "app_state_product_dir_outside_library"},
        {"a folder reached through that link", [](const std::string&) { return (library() / "家" / ".").string(); },
         "app_state_product_dir_outside_library"},
        {"out through ..", [](const std::string&) { return (library() / ".." / "模特库" / "m").string(); },
         "app_state_product_dir_outside_library"},
        {"another library", [](const std::string&) { return (workspace() / "模特库" / "m").string(); },
         "app_state_product_dir_outside_library"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const json product = create("守", picture("p.png"));
        const std::string id = product["id"];
        const std::string folder = product["productDirPath"];
        ok("save_product_workspace_snapshot", {{"productId", id}, {"snapshotJson", "{}"}});
        raw().exec("INSERT INTO product_tag_assignments (product_id, tag_id, created_at) VALUES (" + sql_text(id) +
                   ", 't', 1)");
        // Only the stored path changes. The product's real folder stays where it was, so the
        // checks can still look for its picture.
        raw().exec("UPDATE product_library SET product_dir_path = " + sql_text(c.stored(folder)) + " WHERE id = " + sql_text(id));
        // Listed after the product was created, so that its folder is part of the expected names.
        const auto library_before = names_in(library());

        EXPECT_EQ(refused("delete_library_product", {{"id", id}, {"removeProductDir", true}}), c.error);
        // The refusal has to come before the first change: the product, its snapshot and its tag
        // row are all still there.
        EXPECT_EQ(product_rows(id), 1u);
        EXPECT_EQ(raw().scalar("SELECT COUNT(*) FROM product_workspace_snapshots WHERE product_id = " + sql_text(id)), "1");
        EXPECT_EQ(raw().scalar("SELECT COUNT(*) FROM product_tag_assignments WHERE product_id = " + sql_text(id)), "1");
        EXPECT_EQ(names_in(library()), library_before);
        EXPECT_TRUE(fs::is_regular_file(folder + "/基准图.png"));
        EXPECT_EQ(file_contents(home / "diary.txt"), "mine");
        EXPECT_EQ(file_contents(workspace() / "模特库" / "m" / "model.png"), "m");

        // Without asking for the folder the product goes, and the files stay.
        EXPECT_TRUE(ok("delete_library_product", {{"id", id}}).is_null());
        EXPECT_EQ(product_rows(id), 0u);
        EXPECT_TRUE(fs::is_regular_file(folder + "/基准图.png"));
    }
    // The library is shared with the other tests, so the link is taken out again. fs::remove
    // deletes the link and not the folder it leads to.
    fs::remove(library() / "家");
}

// Removal was asked for, but a folder that no longer exists is no reason to refuse; otherwise a
// product whose folder was deleted by hand could not be removed this way.
TEST_F(ProductLibrary, DeleteOfAFolderThatIsGoneRemovesOnlyTheRows) {
    const json product = create("空", picture("p.png"));
    fs::remove_all(product["productDirPath"].get<std::string>());
    EXPECT_TRUE(ok("delete_library_product", {{"id", product["id"]}, {"removeProductDir", true}}).is_null());
    EXPECT_EQ(product_rows(product["id"]), 0u);
}

}  // namespace
}  // namespace vantro::api::product_library
