// The product and asset tag commands through the running application, both
// sides from one table of their differences. Products and assets are stored
// straight into the application's database file, as their own commands would.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "infra/db/database.h"
#include "support/serve_process.h"
#include "support/temp_folder.h"
#include "infra/db/db_test_support.h"

namespace vantro::api {
namespace {

using nlohmann::json;
using ::testing::ElementsAre;
using ::testing::UnorderedElementsAre;
using testing::ServeProcess;
using testing::TempFolder;

// One row describes one side's commands, keys and texts. The test bodies are shared, so a
// difference between products and assets belongs here and not in a test.
struct Side {
    std::string label;
    std::string list_tags;
    std::string create_tag;
    std::string delete_tag;
    std::string list_links;
    std::string set_tags;
    std::string owner_key;       // in the set payload and in a listed link
    std::string owner_sql;       // stores an owner with the id ?
    std::string blank_owner;     // the text for a blank owner id
    std::string unknown_owner;   // the text for an id that names no owner
    std::string unknown_tag;     // the text for a tag id that names no tag
};

// The rows are filled by position, so a new field in Side needs a value at the same place in both.
// The {} in the insert statement is the spot where store_owner puts the id.
const Side kSides[] = {
    {"products", "list_product_tags", "create_product_tag", "delete_product_tag", "list_product_tag_assignments",
     "set_product_tags", "productId",
     "INSERT INTO product_library (id, name, created_at, updated_at) VALUES ('{}', 'p', 1, 1)", "商品 ID 无效。",
     "未找到该商品。", "包含无效的商品标签。"},
    {"assets", "list_asset_library_tags", "create_asset_library_tag", "delete_asset_library_tag",
     "list_asset_library_tag_assignments", "set_asset_library_tags", "assetId",
     "INSERT INTO asset_library (id, name, media_type, file_path, prompt_status, created_at, updated_at) "
     "VALUES ('{}', 'a', 'image', '/x.png', 'pending', 1, 1)",
     "素材 ID 无效。", "未找到该素材。", "包含无效的素材标签。"},
};

// One application for the suite, its workspace set first.
class LibraryTagCommands : public ::testing::Test {
protected:
    // The folder comes first because the process is started on it. If the workspace is refused,
    // the exception carries the application's answer, which would otherwise be lost behind later
    // failures.
    static void SetUpTestSuite() {
        home_ = new TempFolder();
        serve_ = new ServeProcess(*home_);
        auto [status, stored] = serve_->call_json("set_workspace_directory", {{"path", (*home_ / "ws").string()}});
        if (status != 200) throw std::runtime_error("workspace not set: " + stored.dump());
    }
    // The process goes before the folder that holds its database and workspace.
    static void TearDownTestSuite() {
        delete serve_;
        delete home_;
    }

    // Every test starts from empty tag tables on both sides.
    void SetUp() override {
        // Owners are cleared along with tags and links, so tests can reuse ids such as owner-1
        // without meeting a row from an earlier test.
        raw().exec("DELETE FROM product_tags; DELETE FROM product_tag_assignments; DELETE FROM asset_library_tags;"
                   "DELETE FROM asset_library_tag_assignments; DELETE FROM product_library; DELETE FROM asset_library;");
    }

    // Builds a new handle for each call, on the database file that the running application uses
    // under its data folder.
    static infra::db::testing::RawDb raw() {
        return infra::db::testing::RawDb(infra::db::database_path(*home_ / "appdata/com.quorvel.ai"));
    }

    // Replaces the first {} with the id as it stands, without quoting, so the id must be plain
    // text with no apostrophe. An insert statement without {} would make replace throw.
    static void store_owner(const Side& side, const std::string& id) {
        std::string sql = side.owner_sql;
        sql.replace(sql.find("{}"), 2, id);
        raw().exec(sql);
    }

    // Wraps the payload the way the tag commands expect it and returns the status next to the
    // answer, so a test can look at refusals as well as successes.
    static std::pair<int, json> run(const std::string& command, const json& payload) {
        return serve_->call_json(command, {{"payload", payload}});
    }
    // Uses EXPECT because ASSERT cannot be used in a function that returns a value. After a
    // failure the caller carries on with whatever the answer was.
    static json list(const std::string& command) {
        auto [status, answer] = serve_->call_json(command, json::object());
        EXPECT_EQ(status, 200) << command << ": " << answer;
        return answer;
    }
    // For tests that need a tag to exist: a refusal counts as a failure here. The returned object
    // carries the id, name and sortOrder that the tests read.
    static json create(const Side& side, const std::string& name) {
        auto [status, answer] = run(side.create_tag, {{"name", name}});
        EXPECT_EQ(status, 200) << name << ": " << answer;
        return answer;
    }
    // Filters the full list of links by owner and keeps the order of the listing. Tests that
    // expect several tags compare without regard to order.
    static std::vector<std::string> links_of(const Side& side, const std::string& owner) {
        std::vector<std::string> tags;
        for (const auto& link : list(side.list_links))
            if (link.at(side.owner_key) == owner) tags.push_back(link.at("tagId"));
        return tags;
    }

    static TempFolder* home_;
    static ServeProcess* serve_;
};

TempFolder* LibraryTagCommands::home_ = nullptr;
ServeProcess* LibraryTagCommands::serve_ = nullptr;

TEST_F(LibraryTagCommands, NamesAreTrimmedAndThenComparedExactly) {
    // Both characters take more than one byte in UTF-8, so trimming that knows just the ASCII
    // blanks would leave them in the name.
    const std::string ideographic = "\u3000";
    const std::string no_break = "\u00a0";
    struct Case {
        std::string name;
        std::string outcome;  // the stored name, or the refusal
    };
    // The rows run in order against the same tables, and the two refusals for a taken name depend
    // on the first row having stored it. Red, red and RED are three different names, while a blank
    // inside a name is kept. The last row must be stored as text and not run as SQL.
    const Case cases[] = {
        {"  红色  ", "红色"},
        {ideographic + "蓝" + no_break, "蓝"},
        {"", "标签名称不能为空。"},
        {"   ", "标签名称不能为空。"},
        {ideographic + ideographic, "标签名称不能为空。"},
        {no_break, "标签名称不能为空。"},
        {"\t\r\n", "标签名称不能为空。"},
        {"红色", "标签名称已存在。"},
        {no_break + "红色" + ideographic, "标签名称已存在。"},
        {"Red", "Red"},
        {"red", "red"},
        {"RED ", "RED"},
        {"红 色", "红 色"},
        {"x'); DROP TABLE product_tags;--", "x'); DROP TABLE product_tags;--"},
    };
    for (const auto& side : kSides) {
        for (const auto& c : cases) {
            auto [status, answer] = run(side.create_tag, {{"name", c.name}});
            // A created tag comes back as an object, a refusal as a bare JSON string, so the
            // outcome is compared with a different part of the answer in each case.
            if (status == 200) EXPECT_EQ(answer.at("name"), c.outcome) << side.label << " '" << c.name << "'";
            else EXPECT_EQ(answer, c.outcome) << side.label << " '" << c.name << "'";
        }
        std::vector<std::string> names;
        for (const auto& tag : list(side.list_tags)) names.push_back(tag.at("name"));
        // Seven of the fourteen rows are stored, listed in the order of their creation.
        EXPECT_THAT(names, ElementsAre("红色", "蓝", "Red", "red", "RED", "红 色", "x'); DROP TABLE product_tags;--"))
            << side.label;
    }
}

TEST_F(LibraryTagCommands, NewTagsGoToTheEndAndDeletedSortOrdersStayGaps) {
    for (const auto& side : kSides) {
        json first = create(side, "A");
        EXPECT_EQ(first.at("sortOrder"), 0) << side.label;
        // The pattern is a version 4 UUID in lower case: a 4 opens the third group and one of 8,
        // 9, a or b opens the fourth.
        EXPECT_THAT(first.at("id").get<std::string>(), ::testing::MatchesRegex(
                                                           "[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}"));
        create(side, "B");
        json third = create(side, "C");
        ASSERT_EQ(third.at("sortOrder"), 2) << side.label;

        // A new tag gets the greatest sort order plus one. With C gone the greatest is 1, so D
        // gets 2 again. Once A is deleted as well, B and D remain with 1 and 2, and E gets 3;
        // counting the rows would give 2 and clash with D.
        ASSERT_EQ(run(side.delete_tag, {{"id", third.at("id")}}).first, 200);
        EXPECT_EQ(create(side, "D").at("sortOrder"), 2) << side.label << ": the greatest was deleted";
        ASSERT_EQ(run(side.delete_tag, {{"id", first.at("id")}}).first, 200);
        EXPECT_EQ(create(side, "E").at("sortOrder"), 3) << side.label << ": a gap at the front stays";

        std::vector<std::pair<std::string, int>> listed;
        for (const auto& tag : list(side.list_tags)) listed.emplace_back(tag.at("name"), tag.at("sortOrder"));
        EXPECT_THAT(listed, ElementsAre(std::pair<std::string, int>{"B", 1}, std::pair<std::string, int>{"D", 2},
                                        std::pair<std::string, int>{"E", 3}))
            << side.label;
    }
}

TEST_F(LibraryTagCommands, SettingTagsMergesDuplicatesAndBlanksAndReplacesTheWholeSet) {
    for (const auto& side : kSides) {
        store_owner(side, "owner-1");
        store_owner(side, "owner-2");
        const std::string red = create(side, "红").at("id");
        const std::string blue = create(side, "蓝").at("id");
        const std::string green = create(side, "绿").at("id");

        // Five entries come down to two tags: the padded copy of red is the same tag once trimmed,
        // and the two blank entries are dropped. The owner id is trimmed too, including its
        // ideographic space.
        auto [status, answer] =
            run(side.set_tags, {{side.owner_key, " owner-1\u3000"}, {"tagIds", {red, "  " + red + " ", "", "  ", blue}}});
        ASSERT_EQ(status, 200) << side.label << ": " << answer;
        EXPECT_EQ(answer, nullptr);
        EXPECT_THAT(links_of(side, "owner-1"), UnorderedElementsAre(red, blue)) << side.label;

        // owner-2 gets its tag before owner-1 is changed, so the last check can show that
        // replacing and clearing touch one owner alone.
        ASSERT_EQ(run(side.set_tags, {{side.owner_key, "owner-2"}, {"tagIds", {green}}}).first, 200);
        ASSERT_EQ(run(side.set_tags, {{side.owner_key, "owner-1"}, {"tagIds", {green}}}).first, 200);
        EXPECT_THAT(links_of(side, "owner-1"), ElementsAre(green)) << side.label << ": the old set is replaced";

        ASSERT_EQ(run(side.set_tags, {{side.owner_key, "owner-1"}, {"tagIds", {"", " "}}}).first, 200);
        EXPECT_THAT(links_of(side, "owner-1"), ElementsAre()) << side.label << ": only blanks clear the set";
        EXPECT_THAT(links_of(side, "owner-2"), ElementsAre(green)) << side.label << ": other owners keep theirs";
    }
}

TEST_F(LibraryTagCommands, RefusedSetsChangeNoLink) {
    const std::string sql_text = "x'); DROP TABLE product_library;--";
    // An id of 1 MiB has to be answered with the ordinary refusal.
    const std::string long_id(1 << 20, 'q');
    for (const auto& side : kSides) {
        store_owner(side, "owner");
        // The link is stored before the refused calls, so its survival can be checked at the end.
        const std::string tag = create(side, "T").at("id");
        ASSERT_EQ(run(side.set_tags, {{side.owner_key, "owner"}, {"tagIds", {tag}}}).first, 200);

        struct Case {
            std::string owner;
            std::vector<std::string> tag_ids;
            std::string text;
        };
        // A blank owner and an unknown owner are refused even with an empty tag list. In the rows
        // for a known owner, one unknown tag is enough to refuse the whole set, whatever valid tag
        // stands beside it.
        const std::vector<Case> cases = {
            {"", {tag}, side.blank_owner},
            {" \u3000\u00a0", {}, side.blank_owner},
            {"nobody", {tag}, side.unknown_owner},
            {sql_text, {tag}, side.unknown_owner},
            {long_id, {}, side.unknown_owner},
            {"owner", {tag, "no such tag"}, side.unknown_tag},
            {"owner", {sql_text}, side.unknown_tag},
            {"owner", {tag, long_id}, side.unknown_tag},
        };
        for (const auto& c : cases) {
            auto [status, answer] = run(side.set_tags, {{side.owner_key, c.owner}, {"tagIds", c.tag_ids}});
            EXPECT_EQ(status, 400) << side.label;
            // Cuts the id to 40 characters, or a failure would print the full 1 MiB.
            EXPECT_EQ(answer, c.text) << side.label << " " << c.owner.substr(0, 40);
        }
        // Had a refused set removed the old links before finding the unknown tag, this link would
        // be missing.
        EXPECT_THAT(links_of(side, "owner"), ElementsAre(tag)) << side.label;
    }
}

TEST_F(LibraryTagCommands, DeletingATagTakesItsLinksFromEveryOwner) {
    for (const auto& side : kSides) {
        store_owner(side, "o1");
        store_owner(side, "o2");
        const std::string gone = create(side, "gone").at("id");
        const std::string kept = create(side, "kept").at("id");
        // The doomed tag hangs on both owners, and the other tag shows that o1 loses just one of
        // its two links.
        ASSERT_EQ(run(side.set_tags, {{side.owner_key, "o1"}, {"tagIds", {gone, kept}}}).first, 200);
        ASSERT_EQ(run(side.set_tags, {{side.owner_key, "o2"}, {"tagIds", {gone}}}).first, 200);

        auto [status, answer] = run(side.delete_tag, {{"id", gone}});
        ASSERT_EQ(status, 200) << side.label << ": " << answer;
        EXPECT_EQ(answer, nullptr);
        json links = list(side.list_links);
        ASSERT_EQ(links.size(), 1u) << side.label << ": " << links;
        // The comparison covers the whole object, so a listed link has these two keys and no
        // others.
        EXPECT_EQ(links.at(0), (json{{side.owner_key, "o1"}, {"tagId", kept}})) << side.label;

        // Deleting the same tag twice is refused the second time. The id of the kept tag with a
        // space in front is not found either: deletion does not trim its id, unlike setting tags.
        for (const std::string& id : {gone, " " + kept, std::string("x'); DROP TABLE tags;--"), std::string(1 << 20, 'q')})
            EXPECT_EQ(run(side.delete_tag, {{"id", id}}).second, "未找到该标签。") << side.label << " " << id.substr(0, 40);
        EXPECT_EQ(list(side.list_tags).size(), 1u) << side.label;
    }
}

TEST_F(LibraryTagCommands, EmptyLibrariesListNothing) {
    for (const auto& side : kSides) {
        // An empty table has to be listed as an empty array, not as null.
        EXPECT_EQ(list(side.list_tags), json::array()) << side.label;
        EXPECT_EQ(list(side.list_links), json::array()) << side.label;
    }
}

}  // namespace
}  // namespace vantro::api
