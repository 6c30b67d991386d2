/*
 * Pins down how a locale and a library kind turn into folder and file names on disk, and how such
 * names are recognised again later. Locale text is first reduced to a supported code, and that
 * code picks the name used when a folder is created or a base image is named. The recognising side
 * takes no locale and has to accept the names of all languages, so a workspace stays readable
 * after a language change. The last tests cover pulling names and local paths out of loosely typed
 * JSON.
 */
#include "products/library_names.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <fstream>

#include "support/temp_folder.h"

namespace vantro::products {
namespace {

using vantro::testing::TempFolder;

// Trimming and case folding apply to codes such as " EN ", while the full Chinese name is what
// selects "zh-TW" here. Unknown text and a missing locale both end as "zh-CN", so callers get a
// usable code without an error path.
TEST(LibraryNames, NormalizeLocaleIsTheSharedRule) {
    EXPECT_EQ(normalize_locale(" EN "), "en");
    EXPECT_EQ(normalize_locale("Ja-jp"), "ja-JP");
    EXPECT_EQ(normalize_locale("zh-tw"), "zh-CN");
    EXPECT_EQ(normalize_locale("繁體中文"), "zh-TW");
    EXPECT_EQ(normalize_locale("Deutsch"), "zh-CN");
    EXPECT_EQ(normalize_locale(std::nullopt), "zh-CN");
}

TEST(LibraryNames, EnglishNamesForEveryLocaleButTheChineseOnes) {
    for (std::string_view locale : {"en", "es", "pt", "fr", "ja-JP"}) EXPECT_TRUE(uses_english_library_names(locale));
    for (std::string_view locale : {"zh-CN", "zh-TW"}) EXPECT_FALSE(uses_english_library_names(locale));
}

TEST(LibraryFolderName, NamesAndCreatesTheKindsFolderForTheLocale) {
    struct Case {
        LibraryKind kind;
        std::optional<std::string_view> locale;
        std::string_view name;
    };
    // Locales go in raw, so the table also covers normalising: " en " is trimmed and gives
    // "Products", while "Deutsch" falls back to "zh-CN" and gives "场景库".
    const Case cases[] = {
        {LibraryKind::models, "ja-JP", "Models"},     {LibraryKind::products, "zh-TW", "商品庫"},
        {LibraryKind::scenes, "Deutsch", "场景库"},   {LibraryKind::assets, std::nullopt, "素材库"},
        {LibraryKind::products, " en ", "Products"},  {LibraryKind::models, "zh-TW", "模特庫"},
        {LibraryKind::assets, "繁體中文", "素材庫"},  {LibraryKind::scenes, "fr", "Scenes"},
        {LibraryKind::products, "zh-CN", "商品库"},   {LibraryKind::assets, "pt", "Assets"},
        {LibraryKind::scenes, "zh-TW", "場景庫"},     {LibraryKind::models, "es", "Models"},
    };
    for (const auto& c : cases) {
        // A fresh folder per case keeps the directory check honest: a folder left by an earlier
        // case could otherwise satisfy it.
        TempFolder workspace;
        const auto root = workspace / "nested" / "ws";  // missing parents are created too
        auto folder = library_folder_name(root, c.kind, c.locale);
        // Stops before the dereferences below, which need a successful result.
        ASSERT_TRUE(folder) << folder.message();
        EXPECT_EQ(*folder, root / c.name);
        EXPECT_TRUE(std::filesystem::is_directory(*folder)) << *folder;
    }
}

TEST(LibraryFolderName, ExistingFolderIsFineAndCreationFailuresCarryTheSystemText) {
    TempFolder workspace;
    auto first = library_folder_name(workspace.path(), LibraryKind::products, "en");
    // Repeats the first call with the folder already on disk, which has to succeed and give the
    // same path.
    auto second = library_folder_name(workspace.path(), LibraryKind::products, "en");
    ASSERT_TRUE(first) << first.message();
    ASSERT_TRUE(second) << second.message();
    EXPECT_EQ(*first, *second);

    // The temporary stream closes at the end of this statement, so a regular file exists before
    // the next call. No "Models" folder can be created beneath a file, which forces the failure.
    std::ofstream(workspace / "file") << "in the way";
    auto blocked = library_folder_name(workspace / "file", LibraryKind::models, "en");
    ASSERT_FALSE(blocked);
    // Checks just the start of the error suffix, since the number and the wording differ between
    // platforms.
    EXPECT_NE(blocked.message().find("(os error "), std::string::npos) << blocked.message();
}

TEST(BaseImageFileName, TrimsTheExtensionAndDropsItsLeadingDots) {
    struct Case {
        std::optional<std::string_view> locale;
        std::string_view extension;
        std::string_view expected;
    };
    // Whitespace goes first, then leading dots, then one dot is put back: " ... " becomes "...",
    // then nothing, and the name ends as "基准图.". An empty extension therefore still leaves a final
    // dot. Letter case is kept, as "PNG" shows.
    const Case cases[] = {
        {"zh-CN", "jpg", "基准图.jpg"},
        {"zh-CN", "..png", "基准图.png"},
        {"zh-CN", "", "基准图."},
        {"zh-CN", " ... ", "基准图."},
        {"en", ".png", "BaseImage.png"},
        {"zh-TW", " webp\t", "基準圖.webp"},
        {std::nullopt, "png", "基准图.png"},
        {"ja-JP", "PNG", "BaseImage.PNG"},
    };
    for (const auto& c : cases) EXPECT_EQ(base_image_file_name(c.locale, c.extension), c.expected) << c.expected;
}

TEST(NumberedBaseImageFileName, PutsTheNumberBeforeTheTrimmedExtension) {
    struct Case {
        std::optional<std::string_view> locale;
        std::uint64_t number;
        std::optional<std::string_view> extension;
        std::string_view expected;
    };
    // A missing or blank extension adds no dot, unlike in base_image_file_name. Otherwise a dot is
    // always added after trimming: " .png " becomes ".png", and joining it to "BaseImage2" gives
    // two dots.
    const Case cases[] = {
        {"fr", 2, " .png ", "BaseImage2..png"},  // leading dots stay here
        {"zh-CN", 2, "jpg", "基准图2.jpg"},
        {"en", 3, std::nullopt, "BaseImage3"},
        {"en", 3, "  ", "BaseImage3"},
        {"zh-TW", 10, "webp", "基準圖10.webp"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(numbered_base_image_file_name(c.locale, c.number, c.extension), c.expected) << c.expected;
}

TEST(IsBaseImageName, MatchesTheNameAloneOrWithDigitsInAnyLanguage) {
    struct Case {
        std::string_view path;
        bool expected;
    };
    // The stem has to be one of the known names, optionally followed by ASCII digits up to its
    // end: "基準圖12.webp" has the stem "基準圖12" and matches, while "BaseImage2a" fails on the letter
    // after the digit. Matching is case-sensitive, and parent folders play no part.
    const Case cases[] = {
        {"C:/p/BaseImage.png", true},
        {"基準圖12.webp", true},
        {"基准图", true},
        {"/ws/商品库/p1/BaseImage3.tar.gz", false},  // stem "BaseImage3.tar"
        {"/ws/p/基准图7", true},
        {"/ws/p/BaseImage.png/", true},              // trailing slash: still the last component
        {"BaseImage_2.png", false},
        {"baseimage.png", false},
        {"BaseImage2a.png", false},
        {"MyBaseImage.png", false},
        {".BaseImage", false},                        // a leading dot opens no extension
        {"/ws/p/..", false},
        {"", false},
        {"BaseImage\xFF.png", false},                 // stem not UTF-8
        {"BaseImage\xD9\xA3.png", false},             // Arabic-Indic digit is not ASCII
    };
    // PrintToString quotes the path and escapes unprintable bytes, so the empty and non-UTF-8
    // cases stay readable in a failure message.
    for (const auto& c : cases)
        EXPECT_EQ(is_base_image_name(std::filesystem::path(std::string(c.path))), c.expected)
            << ::testing::PrintToString(c.path);
}

TEST(NormalizeFolderPath, UsesSlashesDropsTrailingOnesAndReplacesInvalidBytes) {
    struct Case {
        std::string_view path;
        std::string_view expected;
    };
    // The literals around the invalid byte are split because "b" is a hex digit and would
    // otherwise be read as part of the \xFF escape. The root path "/" is nothing but a trailing
    // slash, so it becomes empty.
    const Case cases[] = {
        {"D:\\ws\\Products\\", "D:/ws/Products"},
        {"/ws/商品库///", "/ws/商品库"},
        {"/ws/a\xFF" "b", "/ws/a\uFFFD" "b"},
        {"/", ""},
        {"relative/x", "relative/x"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(normalize_folder_path(std::filesystem::path(std::string(c.path))), c.expected)
            << ::testing::PrintToString(c.path);
}

TEST(IsInLibraryFolder, AcceptsTheFolderAndItsContentsUnderAnyLanguagesName) {
    struct Case {
        std::string_view root;
        LibraryKind kind;
        std::string_view path;
        bool expected;
    };
    // The match has to end at a path separator or at the end of the text: "Products2" begins with
    // "Products" but is a different folder. The workspace root itself does not count as inside.
    // Slash style and trailing slashes on either argument make no difference, but letter case
    // does.
    const Case cases[] = {
        {"D:/ws", LibraryKind::products, "D:\\ws\\Products\\p1", true},
        {"D:/ws", LibraryKind::products, "D:/ws/产品库/x/", true},
        {"D:/ws", LibraryKind::products, "D:/ws/商品库", true},
        {"D:/ws", LibraryKind::products, "D:/ws/商品庫/p2", true},
        {"D:/ws/", LibraryKind::products, "D:/ws/Products/p1", true},
        {"D:/ws", LibraryKind::products, "D:/ws/Products2/p1", false},
        {"D:/ws", LibraryKind::products, "D:/ws/products/p1", false},
        {"D:/ws", LibraryKind::products, "D:/ws", false},
        {"D:/ws", LibraryKind::products, "D:/other/Products/p1", false},
        {"D:/ws", LibraryKind::models, "D:/ws/产品库/x", false},  // only products knows that name
        {"D:/ws", LibraryKind::models, "D:/ws/模特庫/m1", true},
        {"/home/u/ws", LibraryKind::scenes, "/home/u/ws/场景库/a.png", true},
        {"/home/u/ws", LibraryKind::assets, "/home/u/ws/Assets", true},
        {"/home/u/ws", LibraryKind::assets, "/home/u/ws/素材库x", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(is_in_library_folder(std::string(c.root), c.kind, std::string(c.path)), c.expected)
            << c.root << " " << c.path;
    }
}

TEST(CollectCustomBaseNames, AddsTrimmedNonEmptyTexts) {
    // Entries that are not objects, lack the key or hold a non-string value are skipped without an
    // error, so one odd form input does not lose the others.
    const std::vector<nlohmann::json> form_inputs = {
        {{"custom_base_name", "  模特A  "}},
        {{"custom_base_name", "Scene 2"}},
        {{"custom_base_name", "   "}},
        {{"custom_base_name", ""}},
        {{"custom_base_name", 7}},
        {{"custom_base_name", nullptr}},
        {{"other", "x"}},
        nlohmann::json::array({"custom_base_name"}),
        "custom_base_name",
        nullptr,
        {{"custom_base_name", "Scene 2"}},
    };
    // Starts with an entry to show that collecting adds to the caller's set instead of replacing
    // it. The repeated "Scene 2" collapses because the target is a set.
    std::set<std::string> names{"existing"};
    collect_custom_base_names(form_inputs, names);
    EXPECT_EQ(names, (std::set<std::string>{"existing", "模特A", "Scene 2"}));
}

TEST(CollectUrls, KeepsLocalTextsInOrderAndDropsWebAddresses) {
    const std::vector<nlohmann::json> values = {
        {{"url", "C:/a.png"}},
        {{"url", "http://x/a.png"}},
        {{"url", ""}},
        {{"url", "https://x/b.png"}},
        {{"url", "HTTP://x/c.png"}},
        {{"url", 3}},
        {{"name", "no url"}},
        "C:/not-an-object.png",
        nlohmann::json::array({{{"url", "nested"}}}),
        {{"url", "/home/u/d.png"}, {"other", 1}},
    };
    const std::vector<nlohmann::json> expected = {"C:/a.png", "", "HTTP://x/c.png", "/home/u/d.png"};
    EXPECT_EQ(collect_urls(values), expected);
}

}  // namespace
}  // namespace vantro::products
