/*
 * Checks that asset library rows survive the trip through the repository, and that reading and
 * writing differ in strictness: stored words are read leniently, while writes use fixed lower-case
 * words. A test calls open() before assets(), and uses RawDb on the same file to plant or inspect
 * rows without the repository in between. The last test puts an older table layout in the file
 * before it calls open().
 */
#include "infra/db/asset_library_repository.h"

#include <gtest/gtest.h>

#include "db_test_support.h"

namespace vantro::infra::db {
namespace {

using testing::error_text;
using testing::RawDb;
using testing::TempDir;

// Fixture with one database file for each test. The file is opened by an explicit call and not in
// SetUp, which lets a test create a table in it beforehand.
class AssetLibraryRepositoryTest : public ::testing::Test {
protected:
    void open() {
        auto opened = Database::open(path_);
        ASSERT_TRUE(opened) << opened.message();
        database_ = std::move(*opened);
    }
    // Makes a new repository on each call. open() must have succeeded first, because the optional
    // is dereferenced here without a check.
    AssetLibraryRepository assets() { return AssetLibraryRepository(*database_); }

    // A row as another program may have written it.
    void store_raw(const std::string& id, const std::string& media_type, const std::string& prompt_status,
                   std::int64_t created_at, const std::string& reuse_prompt = "''") {
        // The values follow the table's column order, with prompt_error fixed to NULL and
        // updated_at to 1. The texts go into the SQL unescaped, so they must not hold a single
        // quote. reuse_prompt is taken as an SQL expression: a caller passes NULL, or a text with
        // its quotes included.
        RawDb(path_).exec("INSERT INTO asset_library VALUES ('" + id + "', 'n', '" + media_type + "', '/f', '" +
                          prompt_status + "', " + reuse_prompt + ", NULL, " + std::to_string(created_at) + ", 1)");
    }

    // The prompt fields keep their defaults; such a row is later seen stored as pending with a
    // null error.
    static AssetLibraryItem item(std::string id, std::int64_t created_at) {
        AssetLibraryItem made;
        made.id = std::move(id);
        made.name = "素材 one";
        made.media_type = LibraryMediaType::Video;
        made.file_path = "/ws/素材库/20240101/clip.MOV";
        made.created_at = created_at;
        made.updated_at = created_at;
        return made;
    }

    TempDir root_;
    // Has to stay below root_: members are initialised in the order of their declaration, and this
    // one is computed from root_.
    std::filesystem::path path_ = database_path(root_.path());
    std::optional<Database> database_;
};

TEST_F(AssetLibraryRepositoryTest, StoredWordsAreReadLeniently) {
    open();
    struct Case {
        std::string media_type;
        std::string prompt_status;
        LibraryMediaType expected_media;
        PromptStatus expected_status;
    };
    // The bytes E3 80 80 are the ideographic space U+3000, which is trimmed like a blank. The
    // whole word has to match: 'videos' and 'succeeded' fall back to Image and Pending, just as
    // empty text does.
    const Case cases[] = {
        {" VIDEO ", "Success", LibraryMediaType::Video, PromptStatus::Success},
        {"video", "failed", LibraryMediaType::Video, PromptStatus::Failed},
        {"\xE3\x80\x80Video\t", " GENERATING\xE3\x80\x80", LibraryMediaType::Video, PromptStatus::Generating},
        {"image", "pending", LibraryMediaType::Image, PromptStatus::Pending},
        {"", "", LibraryMediaType::Image, PromptStatus::Pending},
        {"audio", "done", LibraryMediaType::Image, PromptStatus::Pending},
        {"videos", "succeeded", LibraryMediaType::Image, PromptStatus::Pending},
    };
    int index = 0;
    for (const auto& c : cases) {
        const std::string id = "asset-" + std::to_string(index++);
        // index was already raised by the line above, so asset-0 is stored with created_at 1.
        store_raw(id, c.media_type, c.prompt_status, index);
        auto read = assets().get(id);
        ASSERT_TRUE(read && *read) << error_text(read);
        EXPECT_EQ((*read)->media_type, c.expected_media) << "[" << c.media_type << "]";
        EXPECT_EQ((*read)->prompt_status, c.expected_status) << "[" << c.prompt_status << "]";
    }
    auto listed = assets().list();
    ASSERT_TRUE(listed) << listed.message();
    EXPECT_EQ(listed->size(), std::size(cases)) << "no lenient word fails the listing";
}

TEST_F(AssetLibraryRepositoryTest, WritesTheLowerCaseWordsAndListsNewestFirst) {
    open();
    EXPECT_TRUE(assets().list()->empty());
    ASSERT_TRUE(assets().insert(item("asset-old", 10)));
    ASSERT_TRUE(assets().insert(item("asset-new", 30)));
    auto image = item("asset-mid", 20);
    image.media_type = LibraryMediaType::Image;
    image.prompt_status = PromptStatus::Generating;
    image.prompt_error = "earlier";
    ASSERT_TRUE(assets().insert(image));

    // Read raw, so that the stored words are seen and not the repository's lenient reading of
    // them. By id the order is mid, new, old, which puts the image first.
    EXPECT_EQ(RawDb(path_).rows("SELECT media_type, prompt_status, prompt_error FROM asset_library ORDER BY id"),
              (RawDb::Rows{{"image", "generating", "earlier"}, {"video", "pending", "<null>"}, {"video", "pending", "<null>"}}));
    std::vector<std::string> ids;
    const auto listed = assets().list();
    ASSERT_TRUE(listed) << listed.message();
    for (const auto& row : *listed) ids.push_back(row.id);
    // The rows went in as old, new, mid with the times 10, 30 and 20, so this order can come
    // neither from insertion nor from the ids.
    EXPECT_EQ(ids, (std::vector<std::string>{"asset-new", "asset-mid", "asset-old"}));

    auto duplicate = item("asset-old", 99);
    duplicate.name = "other";
    EXPECT_EQ(error_text(assets().insert(duplicate)), "UNIQUE constraint failed: asset_library.id");
    // The refused insert carried the name 'other'; the first row must not have been overwritten by
    // it.
    EXPECT_EQ(assets().get("asset-old").value()->name, "素材 one");
    EXPECT_FALSE(assets().get("").value());
    EXPECT_FALSE(assets().get("x'); DROP TABLE asset_library;--").value());
}

TEST_F(AssetLibraryRepositoryTest, PromptMarksKeepThePromptAndTouchOnlyTheirRow) {
    open();
    ASSERT_TRUE(assets().insert(item("asset-a", 1)));
    ASSERT_TRUE(assets().insert(item("asset-b", 2)));
    // Reads the row again on each call, so the checks see what is stored and not a copy from
    // before the last mark.
    auto row = [&](const char* id) { return assets().get(id).value().value(); };

    ASSERT_TRUE(assets().mark_prompt_success("asset-a", "a woman in red", 5));
    EXPECT_EQ(row("asset-a").prompt_status, PromptStatus::Success);
    EXPECT_EQ(row("asset-a").reuse_prompt, "a woman in red");
    ASSERT_TRUE(assets().mark_prompt_failed("asset-a", "cloud down", 6));
    EXPECT_EQ(row("asset-a").prompt_status, PromptStatus::Failed);
    EXPECT_EQ(row("asset-a").reuse_prompt, "a woman in red") << "a failure keeps the earlier prompt";
    EXPECT_EQ(row("asset-a").prompt_error, "cloud down");
    ASSERT_TRUE(assets().mark_prompt_generating("asset-a", 7));
    EXPECT_EQ(row("asset-a").prompt_status, PromptStatus::Generating);
    // Starting again clears the error of the failed attempt but leaves the earlier prompt in
    // place.
    EXPECT_EQ(row("asset-a").prompt_error, std::nullopt);
    EXPECT_EQ(row("asset-a").reuse_prompt, "a woman in red");
    // The three marks came at 5, 6 and 7; the last one is kept here, and created_at does not move.
    EXPECT_EQ(row("asset-a").updated_at, 7);
    EXPECT_EQ(row("asset-a").created_at, 1);
    EXPECT_EQ(row("asset-b").prompt_status, PromptStatus::Pending);
    EXPECT_EQ(row("asset-b").updated_at, 2);

    EXPECT_TRUE(assets().mark_prompt_success("asset-gone", "p", 8)) << "a vanished row is no failure";
    ASSERT_TRUE(assets().remove("asset-a"));
    EXPECT_FALSE(assets().get("asset-a").value());
    EXPECT_TRUE(assets().get("asset-b").value());
}

// The column is declared NOT NULL now; a file from a layout that did not say
// so can still hold NULL, and such a row fails rather than reading as empty.
TEST_F(AssetLibraryRepositoryTest, NullReusePromptFailsTheRowAndTheListing) {
    std::filesystem::create_directories(path_.parent_path());
    // reuse_prompt lacks NOT NULL here. The table must exist before open(), which would otherwise
    // create it with the stricter column and make the NULL row below impossible to store.
    RawDb(path_).exec(
        "CREATE TABLE asset_library (id TEXT PRIMARY KEY, name TEXT NOT NULL, media_type TEXT NOT NULL, "
        "file_path TEXT NOT NULL, prompt_status TEXT NOT NULL, reuse_prompt TEXT, prompt_error TEXT, "
        "created_at INTEGER NOT NULL, updated_at INTEGER NOT NULL)");
    open();
    store_raw("asset-null", "image", "pending", 2, "NULL");
    store_raw("asset-fine", "image", "pending", 1);
    // One bad row fails the whole listing, while asset-fine can still be read by its id. Index 5
    // is the sixth column, counted from 0.
    EXPECT_EQ(error_text(assets().list()), "Invalid column type Null at index: 5, name: reuse_prompt");
    EXPECT_EQ(error_text(assets().get("asset-null")), "Invalid column type Null at index: 5, name: reuse_prompt");
    EXPECT_TRUE(assets().get("asset-fine").value());
}

}  // namespace
}  // namespace vantro::infra::db
