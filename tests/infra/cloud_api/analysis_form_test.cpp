// The pieces analysis forms are made of, on real files: a folder of images,
// a FIFO, a missing name and a file nobody may read show which entries are
// taken, skipped or refused, and in which order the parts come.
#include "infra/cloud_api/analysis_form.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/staged_file.h"

#include "support/temp_folder.h"

namespace vantro::infra::cloud_api {
namespace {

using testing::TempFolder;
namespace fs = std::filesystem;

// What a part holds, in the terms a test compares.
struct Part {
    std::string name;
    // Stays empty for a text part. An engaged optional holding an empty name is not equal to it,
    // so a file part sent under no name cannot pass for a text.
    std::optional<std::string> file_name;
    std::string content_type;
    std::string content;  // a text's value, or the path-free bytes of a file part

    // Compares all four members, so one EXPECT_EQ on two vectors of parts checks names, types,
    // contents and order together.
    bool operator==(const Part&) const = default;
};

// GoogleTest finds this operator through the namespace of Part when a comparison fails. Content is
// cut after 40 bytes, which can split a UTF-8 character, but only in the printed text and not in
// the comparison.
std::ostream& operator<<(std::ostream& out, const Part& part) {
    return out << part.name << " [" << part.file_name.value_or("-") << "] " << part.content_type << " "
               << part.content.substr(0, 40);
}

// Reads with pread from offset 0, which leaves the descriptor's own position alone. The buffer
// starts at the recorded size and shrinks to what was really read: a size of 12 with 5 bytes read
// gives 5 bytes, and a failed read gives an empty string, so the comparison fails instead of
// passing on padding.
std::string file_bytes(const platform::OpenedFile& file) {
    std::string bytes(file.size, '\0');
    const ssize_t count = ::pread(file.fd.get(), bytes.data(), bytes.size(), 0);
    bytes.resize(count < 0 ? 0 : static_cast<std::size_t>(count));
    return bytes;
}

// Turns a form into values that can be compared, keeping the form's order. File parts are read
// through the descriptor they already hold and not by path, so the bytes are those of the file
// that was opened.
std::vector<Part> parts_of(const Form& form) {
    std::vector<Part> parts;
    for (const auto& part : form) {
        Part seen{part.name, part.file_name, part.content_type, {}};
        if (const auto* text = std::get_if<std::string>(&part.content)) {
            seen.content = *text;
        } else if (const auto* opened = std::get_if<std::shared_ptr<const platform::OpenedFile>>(&part.content)) {
            seen.content = file_bytes(**opened);
        } else {
            // Content that is neither a text nor an opened file becomes a marker that no test
            // expects, so a part of that kind fails the comparison.
            seen.content = "<path part>";
        }
        parts.push_back(std::move(seen));
    }
    return parts;
}

// An expected text part: no file name and an empty content type, the same shape parts_of gives a
// text.
Part text(std::string name, std::string value) { return {std::move(name), std::nullopt, "", std::move(value)}; }
Part file(std::string name, std::string file_name, std::string content_type, std::string bytes) {
    return {std::move(name), std::move(file_name), std::move(content_type), std::move(bytes)};
}

// A folder holding every kind of entry a list can name.
class FormFolder : public ::testing::Test {
protected:
    // Sets up the entries that are not plain readable files. Two of them have image names, so a
    // check that looked at the extension alone would take them.
    FormFolder() {
        fs::create_directory(folder_ / "a folder.png");
        ::mkfifo(path("pipe.png").c_str(), 0600);
        // The content must be written before the permissions go. The file then exists and has
        // bytes, but opening it fails for anyone except root.
        write("locked.png", "locked");
        fs::permissions(folder_ / "locked.png", fs::perms::none);
    }

    // Creates or replaces a file in the folder and returns its full path, ready to be put in a
    // list. A failed write throws, so a test cannot go on with a file that is not there.
    std::string write(const std::string& name, const std::string& bytes) const {
        if (!platform::write_file_replacing(folder_ / name, bytes)) throw std::runtime_error("cannot write " + name);
        return path(name);
    }
    // Only builds the name and creates nothing, which is how the tests get a path such as
    // missing.png that does not exist.
    std::string path(const std::string& name) const { return (folder_ / name).string(); }
    // Root passes the permission bits, so locked.png opens for it. Tests that expect "Permission
    // denied" ask this first and skip or drop that case.
    static bool root() { return ::geteuid() == 0; }

    TempFolder folder_;
};

TEST_F(FormFolder, AFilePartIsNamedAndTypedByItsFileName) {
    struct Case {
        std::string name;
        MediaKind kind;
        std::string file_name;
        std::string content_type;
    };
    // The type depends on the extension, whatever its letter case, and on the kind asked for:
    // clip.MOV is video/quicktime as a video but image/png as an image. An extension the kind does
    // not know gives image/png even for a video, as clip.webm shows.
    const Case cases[] = {
        {"photo.JPG", MediaKind::Image, "photo.JPG", "image/jpeg"},
        {"商品 图.jpeg", MediaKind::Image, "商品 图.jpeg", "image/jpeg"},
        {"scan.bmp", MediaKind::Image, "scan.bmp", "image/png"},
        {"noextension", MediaKind::Image, "noextension", "image/png"},
        {"clip.MOV", MediaKind::Video, "clip.MOV", "video/quicktime"},
        {"clip.MOV", MediaKind::Image, "clip.MOV", "image/png"},
        {"clip.webm", MediaKind::Video, "clip.webm", "image/png"},
        {"clip.mp4", MediaKind::Video, "clip.mp4", "video/mp4"},
        // Not valid UTF-8: the fallback names the part, and its type follows the fallback.
        {"\xff\xfe.jpg", MediaKind::Image, "base.png", "image/png"},
        {"\xff\xfe.jpg", MediaKind::Video, "reference.mp4", "video/mp4"},
    };
    for (const auto& c : cases) {
        // The bytes carry the case's name, so a part read from another case's file would not
        // match. Names that appear twice simply overwrite their file with the same bytes.
        const std::string bytes = "bytes of " + c.name;
        const std::string at = write(c.name, bytes);
        // The fallback has an extension of its own kind, because the part's type is taken from the
        // fallback whenever that name is used.
        const std::string fallback = c.kind == MediaKind::Video ? "reference.mp4" : "base.png";
        auto part = file_part("media", at, fallback, c.kind, "failed to read base image file: {}");
        // Must be an ASSERT: the next line dereferences the part, which exists only on success.
        ASSERT_TRUE(part) << c.name << ": " << part.message();
        EXPECT_EQ(parts_of({*part}), std::vector{file("media", c.file_name, c.content_type, bytes)}) << c.name;
    }
}

TEST_F(FormFolder, AFileThatIsNoReadableRegularFileGetsTheReadText) {
    struct Case {
        std::string path;
        std::string text;
    };
    // The {} in the caller's text is replaced by the reason, either the system's error or "not a
    // regular file". The FIFO and /dev/zero have to be refused by their type, since reading them
    // could block or go on without end. The padded path starts with a blank, so it is a relative
    // path and misses the file just written.
    std::vector<Case> cases{
        {path("missing.png"), "failed to read base image file: No such file or directory (os error 2)"},
        {path("a folder.png"), "failed to read base image file: Is a directory (os error 21)"},
        {path("pipe.png"), "failed to read base image file: not a regular file"},
        {"/dev/zero", "failed to read base image file: not a regular file"},
        // Read as given: blanks around a path are part of the name.
        {" " + write("padded.png", "x") + " ", "failed to read base image file: No such file or directory (os error 2)"},
    };
    // Added only when the process is not root, which would open the file and get a part instead of
    // this error.
    if (!root()) cases.push_back({path("locked.png"), "failed to read base image file: Permission denied (os error 13)"});
    for (const auto& c : cases) {
        auto part = file_part("baseImage", c.path, "base.png", MediaKind::Image, "failed to read base image file: {}");
        ASSERT_FALSE(part) << c.path;
        EXPECT_EQ(part.message(), c.text) << c.path;
    }
}

// A trailing slash is ignored, so "/a/b/photo.png/" still names photo.png, while "..", "/" and an
// empty path name no file. In the last case the byte C3 opens a two-byte UTF-8 character and "("
// cannot finish it, so the whole name gives way to the fallback.
TEST(AnalysisForm, PartFileNameFallsBackWhereThePathNamesNoFile) {
    for (const auto& [path, expected] : {std::pair{"/a/b/photo.png", "photo.png"}, std::pair{"photo.png", "photo.png"},
                                         std::pair{"/a/b/photo.png/", "photo.png"}, std::pair{"/a/..", "fallback.png"},
                                         std::pair{"/", "fallback.png"}, std::pair{"", "fallback.png"},
                                         std::pair{"/a/\xc3(.png", "fallback.png"}})
        EXPECT_EQ(part_file_name(path, "fallback.png"), expected) << path;
}

// The two helpers differ on purpose in these expectations: append_trimmed_text adds no part for an
// absent or blank value, while append_text adds its value unchanged, even when empty. Trimming
// covers the full-width space U+3000 as well as ASCII blanks, and leaves blanks between words
// alone.
TEST(AnalysisForm, TextsAreTrimmedAndLeftOutWhenBlank) {
    Form form;
    append_trimmed_text(form, "absent", std::nullopt);
    append_trimmed_text(form, "blank", " \t\r\n\u3000");
    append_trimmed_text(form, "padded", "\u3000 保温杯, two words \n");
    append_text(form, "kept", "");
    append_text(form, "untrimmed", " as is ");
    EXPECT_EQ(parts_of(form), (std::vector{text("padded", "保温杯, two words"), text("kept", ""),
                                           text("untrimmed", " as is ")}));
}

TEST(AnalysisForm, ListsGoAsCompactJson) {
    Form form;
    append_json_list(form, "candidatesJson", {"中文卖点", "say \"hi\"", "two\nlines\r\n", "back\\slash", "\t\x01"});
    // An empty list still adds a part holding "[]". A caller that wants no part for an empty list
    // has to leave out the call.
    append_json_list(form, "empty", {});
    EXPECT_EQ(parts_of(form),
              (std::vector{text("candidatesJson", R"(["中文卖点","say \"hi\"","two\nlines\r\n","back\\slash","\t\u0001"])"),
                           text("empty", "[]")}));
}

// Each entry is trimmed first and then dropped if nothing is left, so six entries come down to
// three and keep their order.
TEST(AnalysisForm, CleanedListTrimsAndDropsBlankEntries) {
    EXPECT_EQ(cleaned_list({"  a ", "", " \t", "\u3000b\u3000", "c", "\n"}), (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_TRUE(cleaned_list({}).empty());
}

// Only the first 3 extra and 4 reference entries are looked at, whatever
// they hold: a blank entry, a folder or a missing file uses up its place.
TEST_F(FormFolder, TheReferenceBuilderLooksAtTheFirstEntriesOnly) {
    const std::string extra = write("extra.webp", "extra bytes");
    const std::string reference = write("reference.JPG", "reference bytes");
    const std::string never = write("never.png", "never read");
    Form form;
    append_text(form, "first", "before the lists");
    // Of the extra entries the blank, the folder and extra.webp fill the 3 places. Of the
    // references the missing file, the address, the FIFO and reference.JPG fill the 4. The
    // unreadable locked.png stands past both limits, so for a user other than root the call would
    // fail if the builder opened it.
    auto built = append_reference_image_parts(
        form, {"   ", path("a folder.png"), " " + extra + " ", never, path("locked.png")},
        {path("missing.png"), "  https://cdn.test/r1.png  ", path("pipe.png"), reference, never, path("locked.png")});
    ASSERT_TRUE(built) << built.message();
    EXPECT_EQ(parts_of(form), (std::vector{text("first", "before the lists"),
                                           file("extraProductImage", "extra.webp", "image/webp", "extra bytes"),
                                           file("referenceImage", "reference.JPG", "image/jpeg", "reference bytes"),
                                           text("referenceImageUrls", R"(["https://cdn.test/r1.png"])")}));
}

TEST_F(FormFolder, TheReferenceBuilderPutsAddressListsAfterTheFiles) {
    const std::string extra = write("extra.png", "extra bytes");
    // The name is not valid UTF-8, so the part goes out as reference.png and its type becomes
    // image/png, although the path ends in .gif.
    const std::string reference = write("\xff.gif", "reference bytes");
    Form form;
    // Addresses and files are mixed in both lists to show the sorting: all files first, extra
    // before reference, then one JSON list of addresses for each group in the same order.
    auto built = append_reference_image_parts(form, {"https://cdn.test/e1.png", extra, "http://cdn.test/e2.png"},
                                              {"HTTP://cdn.test/capital.png", reference, "https://cdn.test/r1.png"});
    ASSERT_TRUE(built) << built.message();
    EXPECT_EQ(parts_of(form),
              (std::vector{file("extraProductImage", "extra.png", "image/png", "extra bytes"),
                           file("referenceImage", "reference.png", "image/png", "reference bytes"),
                           text("extraProductImageUrls", R"(["https://cdn.test/e1.png","http://cdn.test/e2.png"])"),
                           text("referenceImageUrls", R"(["https://cdn.test/r1.png"])")}))
        << "a capital HTTP:// is a local path, and no such file exists";

    // When nothing is taken, the builder adds no part at all, not even an empty "[]" list, and the
    // form keeps what it had.
    Form untouched;
    append_text(untouched, "only", "this");
    ASSERT_TRUE(append_reference_image_parts(untouched, {}, {"", path("missing.png")}));
    EXPECT_EQ(parts_of(untouched), std::vector{text("only", "this")});
}

// A missing file or a folder is skipped, but a file that exists and cannot be opened ends the call
// with an error. The text says which of the two lists it came from.
TEST_F(FormFolder, TheReferenceBuilderStopsAtAFileItCannotRead) {
    if (root()) GTEST_SKIP() << "root reads every file";
    Form form;
    auto extra = append_reference_image_parts(form, {"", path("locked.png")}, {});
    ASSERT_FALSE(extra);
    EXPECT_EQ(extra.message(), "failed to read extra product image file: Permission denied (os error 13)");
    auto reference = append_reference_image_parts(form, {}, {path("locked.png")});
    ASSERT_FALSE(reference);
    EXPECT_EQ(reference.message(), "failed to read reference image file: Permission denied (os error 13)");
}

// The video commands' walk counts only what it takes: skipped entries cost
// no place, and the cap ends the walk once it is reached.
TEST_F(FormFolder, TheExtraImageWalkCountsOnlyTakenImages) {
    const std::string first = write("first.jpeg", "first bytes");
    const std::string second = write("\xfe.png", "second bytes");
    const std::string beyond = write("beyond.png", "beyond the cap");
    // Five entries can be taken: three files and two addresses. The folder, the missing file, the
    // FIFO and the capital HTTP: entry, which counts as a missing local path, stand between them.
    const std::vector<std::string> cleaned{path("a folder.png"), path("missing.png"), first, "https://cdn.test/1.png",
                                           path("pipe.png"), "HTTP://cdn.test/capital.png", second,
                                           "https://cdn.test/2.png", beyond};
    struct Case {
        std::size_t cap;
        std::vector<Part> expected;
    };
    // Addresses count towards the cap like files. With 3, the walk takes first.jpeg, the first
    // address and the second file, then stops before the second address. With 8 the list runs out
    // after five. With 0 there are no parts and no address list.
    const Case cases[] = {
        {0, {}},
        {1, {file("extraProductImage", "first.jpeg", "image/jpeg", "first bytes")}},
        {3,
         {file("extraProductImage", "first.jpeg", "image/jpeg", "first bytes"),
          file("extraProductImage", "extra.png", "image/png", "second bytes"),
          text("extraProductImageUrls", R"(["https://cdn.test/1.png"])")}},
        {8,
         {file("extraProductImage", "first.jpeg", "image/jpeg", "first bytes"),
          file("extraProductImage", "extra.png", "image/png", "second bytes"),
          file("extraProductImage", "beyond.png", "image/png", "beyond the cap"),
          text("extraProductImageUrls", R"(["https://cdn.test/1.png","https://cdn.test/2.png"])")}},
    };
    for (const auto& c : cases) {
        Form form;
        auto walked = append_extra_images(form, cleaned, c.cap);
        ASSERT_TRUE(walked) << c.cap << ": " << walked.message();
        EXPECT_EQ(parts_of(form), c.expected) << "cap " << c.cap;
    }
}

TEST_F(FormFolder, TheExtraImageWalkNamesThePositionOfAFileItCannotRead) {
    if (root()) GTEST_SKIP() << "root reads every file";
    const std::string first = write("first.png", "first bytes");
    Form form;
    // The number counts taken images and not list positions: missing.png is skipped without a
    // number, first.png is image 1, and locked.png is therefore image 2 although it is third in
    // the list.
    auto walked = append_extra_images(form, {path("missing.png"), first, path("locked.png")}, 3);
    ASSERT_FALSE(walked);
    EXPECT_EQ(walked.message(), "failed to read extra image 2: Permission denied (os error 13)");

    // The same unreadable file does no harm once the cap of 1 has been filled by first.png,
    // because the walk ends before opening it.
    Form capped;
    EXPECT_TRUE(append_extra_images(capped, {first, path("locked.png")}, 1)) << "past the cap nothing is read";
}

}  // namespace
}  // namespace vantro::infra::cloud_api
