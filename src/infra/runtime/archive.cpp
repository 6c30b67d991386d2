/*
 * Unpacks ZIP and 7z archives into a folder, with extract_archive choosing the route by file
 * extension. The ZIP route works entry by entry inside the process and hands failures back as
 * ZipFailure values, which extract_zip turns into text at the end. The 7z route is run_7zz, a
 * fixed sequence in which each step relies on the one before: signature, program, listing, listing
 * check, extraction into a sibling folder, link check, move. Archives held in memory are first
 * written to a temporary file and then take that same route. Both routes share the lexical test in
 * escapes, and the only state kept between calls is the located 7zz path, guarded by a mutex.
 */
#include "infra/runtime/archive.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <stdlib.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <mutex>
#include <optional>
#include <set>
#include <system_error>

#include "platform/child_process.h"
#include "platform/executable_path.h"
#include "platform/files.h"
#include "platform/os_error.h"
#include "platform/private_temp.h"
#include "platform/text.h"
#include "platform/unique_fd.h"
#include "platform/utf8.h"

namespace vantro::infra::runtime::archive {
namespace fs = std::filesystem;

namespace {

// Compared with the first bytes of the file by validate_7z_file; its length is also the smallest
// file size accepted there, so the read buffer must keep the same length.
constexpr std::array<unsigned char, 6> kSignature = {0x37, 0x7A, 0xBC, 0xAF, 0x27, 0x1C};

// A function-local static is built on first use, so a caller running during static initialisation
// still finds a constructed mutex.
std::mutex& locate_mutex() {
    static std::mutex mutex;
    return mutex;
}
// Read and written only while locate_mutex is held. Empty means that no search has succeeded yet.
std::optional<fs::path>& located_7zz() {
    static std::optional<fs::path> path;
    return path;
}

// Picks the most telling text a finished child left: trimmed standard error, else trimmed standard
// output, else the exit code, else the status wording for a child that did not exit normally.
// Output of nothing but blanks counts as empty, so a lone newline on standard error does not hide
// a message on standard output.
std::string detail_of(const platform::ChildRun& finished) {
    auto err = std::string(platform::trim_white_space(platform::to_utf8_lossy(finished.standard_error)));
    if (!err.empty()) return err;
    auto out = std::string(platform::trim_white_space(platform::to_utf8_lossy(finished.standard_output)));
    if (!out.empty()) return out;
    if (finished.status.kind == platform::ExitStatus::Kind::Exited) return fmt::format("exit code {}", finished.status.code);
    return finished.status.text();
}

std::string format_7z_failure(const fs::path& archive, const fs::path& destination, const platform::ChildRun& finished) {
    return fmt::format("7z 解压失败: {} -> {} ({})", archive.string(), destination.string(), detail_of(finished));
}

// Purely lexical: it counts how deep the path is after each part and never looks at the disk, so
// links have to be checked separately. "a/../b" runs 1, 0, 1 and stays inside; "a/../../b" runs 1,
// 0, -1 and escapes.
bool escapes(const fs::path& relative) {
    if (relative.is_absolute() || relative.has_root_name() || relative.has_root_directory()) return true;
    int depth = 0;
    for (const auto& part : relative) {
        if (part == "..") {
            // Tested at each step and not at the end, because a later name can bring the count
            // back: "../a" ends at 0 although it has already left the folder.
            if (--depth < 0) return true;
        } else if (part != "." && !part.empty()) {
            ++depth;
        }
    }
    return false;
}

// Moves the checked tree into the target, merging folders that exist there.
Status move_into(const fs::path& from, const fs::path& to) {
    // Also makes the target for the recursive calls. The move goes entry by entry, so a failure
    // part of the way leaves the entries moved so far in the target.
    std::error_code error;
    fs::create_directories(to, error);
    if (error) return fail("无法创建解压目录 {}: {}", to.string(), platform::os_error_text(error));
    for (const auto& entry : fs::directory_iterator(from, error)) {
        const fs::path target = to / entry.path().filename();
        // Both types are taken without following links. A link to a folder therefore counts as a
        // link: it is moved or replaced as such, and nothing is merged into the folder it points
        // to.
        auto source_type = entry.symlink_status().type();
        auto target_type = fs::symlink_status(target, error).type();
        // Looking up a target that does not exist can set the error although that is the ordinary
        // case; left set, it would skip the rename below and report a failure.
        error.clear();
        if (source_type == fs::file_type::directory && target_type == fs::file_type::directory) {
            TRY(move_into(entry.path(), target));
            continue;
        }
        // Whatever is in the way goes first, since a rename cannot put a file over a folder or a
        // folder over a file. Only a folder meeting a folder is merged, by the branch above.
        if (target_type != fs::file_type::not_found) fs::remove_all(target, error);
        // A rename cannot cross file systems, which is why FreshFolder creates its folder next to
        // the target and not in a general temporary folder.
        if (!error) fs::rename(entry.path(), target, error);
        if (error) return fail("无法移动解压文件 {} -> {}: {}", entry.path().string(), target.string(), platform::os_error_text(error));
    }
    // Inside the loop the error is either cleared or returned, so one still set here means that
    // the source folder could not be opened and the loop never ran.
    if (error) return fail("无法读取解压目录 {}: {}", from.string(), platform::os_error_text(error));
    return ok();
}

// Owns a newly made folder and deletes it with its contents on destruction, so each early return
// in run_7zz cleans up by itself. It can be moved but not copied, which leaves one owner per
// folder.
class FreshFolder {
public:
    static Result<FreshFolder> beside(const fs::path& target) {
        // Trailing slashes must go before the suffix is added: "/data/rt/" becomes
        // "/data/rt.extract-XXXXXX", a sibling, whereas "/data/rt/.extract-XXXXXX" would lie
        // inside the target.
        std::string pattern = target.lexically_normal().string();
        while (pattern.size() > 1 && pattern.ends_with('/')) pattern.pop_back();
        pattern += ".extract-XXXXXX";
        // mkdtemp writes the chosen name over the six X in the string itself, so pattern holds the
        // real path afterwards. The parent folder has to exist already.
        if (::mkdtemp(pattern.data()) == nullptr) return Error{platform::os_error_text(errno)};
        return FreshFolder(pattern);
    }
    // A moved-from path has no guaranteed value, so it is cleared by hand; otherwise the old
    // object's destructor could delete the folder its new owner still uses.
    FreshFolder(FreshFolder&& other) noexcept : path_(std::move(other.path_)) { other.path_.clear(); }
    FreshFolder(const FreshFolder&) = delete;
    ~FreshFolder() {
        if (path_.empty()) return;
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    const fs::path& path() const { return path_; }

private:
    explicit FreshFolder(fs::path path) : path_(std::move(path)) {}
    fs::path path_;
};

// Discarding closes the archive without writing anything back, which fits a handle opened
// read-only.
struct ZipCloser {
    void operator()(zip_t* handle) const { zip_discard(handle); }
};
struct ZipFileCloser {
    void operator()(zip_file_t* handle) const { zip_fclose(handle); }
};

// The entry's Unix mode, when a Unix system made the archive.
std::optional<mode_t> unix_mode(zip_t* zip, zip_uint64_t index) {
    zip_uint8_t system = 0;
    zip_uint32_t attributes = 0;
    // Without a mode the caller treats the entry as a plain, non-executable file, so an unreadable
    // attribute does not stop the extraction.
    if (zip_file_get_external_attributes(zip, index, 0, &system, &attributes) != 0) return std::nullopt;
    if (system != ZIP_OPSYS_UNIX) return std::nullopt;
    // The Unix mode sits in the upper 16 bits: 0xA1FF0000 shifted gives 0xA1FF, octal 0120777,
    // which S_ISLNK recognises as a link.
    return static_cast<mode_t>(attributes >> 16);
}

// The defaults serve failures that concern the archive as a whole, where the index stays 0 and
// means nothing. Entry indexes come from a loop starting at 0, so the cast never sees a negative
// number.
ZipFailure zip_failure(ZipStep step, std::string detail, fs::path path = {}, zip_int64_t index = 0) {
    return ZipFailure{step, std::move(detail), std::move(path), static_cast<std::uint64_t>(index)};
}

// An entry below a link would be written wherever the link points, so no
// entry is made through one, however its name reads.
bool passes_through_link(const fs::path& destination, const fs::path& relative) {
    fs::path walked = destination;
    // Only the parts above the last are walked: for "a/b/c.txt" these are "a" and "a/b". What
    // stands at the entry's own name is dealt with where it is created. A folder entry "a/" has
    // "a" as its parent path, so its own name is looked at too.
    for (const auto& part : relative.parent_path()) {
        walked /= part;
        std::error_code error;
        // A part that does not exist yet is reported as not found and so passes; it will be made
        // as a real folder.
        if (fs::symlink_status(walked, error).type() == fs::file_type::symlink) return true;
    }
    return false;
}

// A link entry holds its target as data. It is made only when the target
// stays inside the extraction folder.
std::optional<ZipFailure> extract_zip_link(zip_file_t* entry, zip_int64_t index, const fs::path& relative,
                                           const fs::path& target) {
    std::string link_text;
    std::array<char, 4096> buffer;
    while (true) {
        zip_int64_t read = zip_fread(entry, buffer.data(), buffer.size());
        if (read < 0) return zip_failure(ZipStep::ReadEntry, zip_file_strerror(entry), target, index);
        if (read == 0) break;
        link_text.append(buffer.data(), static_cast<std::size_t>(read));
    }
    fs::path link(link_text);
    // The target text is judged from the folder holding the link, as the system would resolve it.
    // For a link at "a/b/l", "../../x" runs 2, 1, 0, 1 and is accepted, while "../../../x" reaches
    // -1 and is refused.
    if (link_text.empty() || link.is_absolute() || escapes(relative.parent_path() / link))
        return zip_failure(ZipStep::Link,
                           fmt::format("refusing zip entry {}: its link target {} leaves the extraction folder",
                                       relative.string(), link_text),
                           target, index);
    std::error_code error;
    // Clears an older file or link of that name, because creating a link fails when the name is
    // taken. The result is not examined: if something remains, such as a folder with contents, the
    // next call fails and reports it.
    fs::remove(target, error);
    fs::create_symlink(link, target, error);
    if (error) return zip_failure(ZipStep::CreateFile, platform::os_error_text(error), target, index);
    return std::nullopt;
}

// Streams the data through a fixed buffer, so memory use does not grow with the entry's size. The
// entry stays owned by the caller.
std::optional<ZipFailure> copy_zip_entry(zip_file_t* entry, zip_int64_t index, std::optional<mode_t> mode,
                                         const fs::path& target) {
    // O_NOFOLLOW: a link planted at the target is not written through.
    platform::UniqueFd out(::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644));
    if (!out) return zip_failure(ZipStep::CreateFile, platform::os_error_text(errno), target, index);
    std::array<char, 64 * 1024> buffer;
    while (true) {
        zip_int64_t read = zip_fread(entry, buffer.data(), buffer.size());
        // A read failure in mid-copy is reported as WriteEntry, unlike an entry that cannot be
        // opened at all, so its message names the target path instead of the entry number.
        if (read < 0) return zip_failure(ZipStep::WriteEntry, zip_file_strerror(entry), target, index);
        if (read == 0) break;
        if (auto written = platform::write_all(out.get(), std::string_view(buffer.data(), static_cast<std::size_t>(read)));
            !written)
            return zip_failure(ZipStep::WriteEntry, written.message(), target, index);
    }
    // An interpreter or a tool must stay runnable; nothing beyond the
    // owner's and others' read and run bits is taken from the archive.
    if (mode && (*mode & 0111) != 0) ::fchmod(out.get(), 0755);
    // Closed by hand because a delayed write error may show up only here. Releasing the descriptor
    // first keeps the destructor from closing it a second time.
    if (::close(out.release()) != 0) return zip_failure(ZipStep::WriteEntry, platform::os_error_text(errno), target, index);
    return std::nullopt;
}

// Some Windows tools write `\` between the parts of an entry's name; read
// so, the name goes through the same checks as one written with `/`.
std::string zip_name_with_slashes(std::string_view entry_name) {
    std::string name(entry_name);
    std::replace(name.begin(), name.end(), '\\', '/');
    return name;
}

// No value means the entry is done or was skipped. The checks on name and links come before
// anything is created, so a refused entry leaves nothing of its own on disk.
std::optional<ZipFailure> extract_zip_entry(zip_t* zip, zip_int64_t index, const fs::path& destination) {
    const auto at = static_cast<zip_uint64_t>(index);
    // The guess flag lets libzip work out the encoding of names not marked as UTF-8. The returned
    // text belongs to the archive; the next lines work on a copy.
    const char* raw_name = zip_get_name(zip, at, ZIP_FL_ENC_GUESS);
    if (raw_name == nullptr) return zip_failure(ZipStep::ReadEntry, zip_strerror(zip), destination, index);
    const std::string name = zip_name_with_slashes(raw_name);
    auto relative = enclosed_name(name);
    // An unusable name is passed over without an error, and the extraction goes on with the next
    // entry.
    if (!relative) return std::nullopt;
    const fs::path target = destination / *relative;
    if (passes_through_link(destination, *relative))
        return zip_failure(ZipStep::Link, fmt::format("refusing zip entry {}: it lies below a link", relative->string()),
                           target, index);
    std::error_code error;
    // ZIP marks a folder by a trailing slash. The test uses the converted name, so a folder
    // written as "lib\" is recognised as well.
    if (std::string_view(name).ends_with('/')) {
        fs::create_directories(target, error);
        if (error) return zip_failure(ZipStep::CreateDir, platform::os_error_text(error), target, index);
        return std::nullopt;
    }
    // Opened before anything is made for it: an entry that cannot be read
    // (one that needs a password) leaves no empty file behind.
    std::unique_ptr<zip_file_t, ZipFileCloser> entry(zip_fopen_index(zip, at, 0));
    if (!entry) return zip_failure(ZipStep::ReadEntry, zip_strerror(zip), target, index);
    // Archives need not list a folder before the files in it, or list it at all, so missing
    // parents are made here.
    if (target.has_parent_path()) {
        fs::create_directories(target.parent_path(), error);
        if (error) return zip_failure(ZipStep::CreateParent, platform::os_error_text(error), target.parent_path(), index);
    }
    const auto mode = unix_mode(zip, at);
    if (mode && S_ISLNK(*mode)) return extract_zip_link(entry.get(), index, *relative, target);
    return copy_zip_entry(entry.get(), index, mode, target);
}

// ReadEntry gives the entry number instead of a path, and Link passes its detail through because
// that already is the full sentence. The return after the switch covers a value outside the
// enumerators.
std::string zip_failure_text(const ZipFailure& failure) {
    const std::string path = failure.path.string();
    switch (failure.step) {
    case ZipStep::Open: return fmt::format("failed to open zip {}: {}", path, failure.detail);
    case ZipStep::ReadArchive: return fmt::format("failed to read zip {}: {}", path, failure.detail);
    case ZipStep::CreateDestination: return fmt::format("failed to create extract dir {}: {}", path, failure.detail);
    case ZipStep::ReadEntry: return fmt::format("failed to read zip entry #{}: {}", failure.entry_index, failure.detail);
    case ZipStep::CreateDir: return fmt::format("failed to create dir {}: {}", path, failure.detail);
    case ZipStep::CreateParent: return fmt::format("failed to create parent dir {}: {}", path, failure.detail);
    case ZipStep::CreateFile: return fmt::format("failed to create file {}: {}", path, failure.detail);
    case ZipStep::WriteEntry: return fmt::format("failed to extract {}: {}", path, failure.detail);
    case ZipStep::Link: return failure.detail;
    }
    return failure.detail;
}

Status extract_zip(const fs::path& archive, const fs::path& destination) {
    if (auto failure = extract_zip_file(archive, destination)) return Error{zip_failure_text(*failure)};
    return ok();
}

// 7-Zip in the archive's folder, with both outputs captured for the failure text.
platform::ChildSpec seven_zip(const fs::path& program, std::vector<std::string> arguments, const fs::path& folder) {
    platform::ChildSpec spec = platform::capturing_output(program, std::move(arguments));
    spec.working_folder = folder;
    return spec;
}

}  // namespace

std::string archive_kind(std::string_view address_or_name) {
    // Without a "?" the search gives npos and substr keeps the whole text. For
    // "get/tool.7Z?name=a.zip" the query is cut, the extension is ".7Z", and the answer is "7z";
    // with the query left on, it would be "zip".
    auto query = address_or_name.find('?');
    fs::path path{std::string(address_or_name.substr(0, query))};
    std::string extension = path.filename().extension().string();
    if (!extension.empty()) extension.erase(0, 1);
    return platform::equals_ignore_ascii_case(extension, "7z") ? "7z" : "zip";
}

Status validate_7z_file(const fs::path& archive) {
    if (!platform::is_regular_file_at(archive)) return fail("7z 压缩包不存在: {}", archive.string());
    std::error_code error;
    auto size = fs::file_size(archive, error);
    if (error) return fail("无法读取压缩包 {}: {}", archive.string(), platform::os_error_text(error));
    // Checked apart from the signature so that a cut-off download gets its own message, with the
    // byte count in it.
    if (size < kSignature.size()) return fail("压缩包过小或下载不完整（{} 字节）: {}", size, archive.string());
    platform::UniqueFd fd(::open(archive.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) return fail("无法打开压缩包 {}: {}", archive.string(), platform::os_error_text(errno));
    std::array<unsigned char, 6> head{};
    std::size_t filled = 0;
    // A read may return fewer bytes than asked for, so the loop continues at the filled offset; an
    // interrupted read is simply repeated. End of file is still possible here if the file shrank
    // after its size was taken.
    while (filled < head.size()) {
        ssize_t count = ::read(fd.get(), head.data() + filled, head.size() - filled);
        if (count < 0 && errno == EINTR) continue;
        if (count < 0) return fail("无法读取压缩包 {}: {}", archive.string(), platform::os_error_text(errno));
        if (count == 0) return fail("无法读取压缩包 {}: {}", archive.string(), "failed to fill whole buffer");
        filled += static_cast<std::size_t>(count);
    }
    if (head != kSignature) return fail("文件不是有效的 7z 压缩包（可能下载到了错误页面）: {}", archive.string());
    return ok();
}

Result<fs::path> locate_7zz() {
    // Held during the whole search, so a second caller waits and then takes the remembered path. A
    // failed search stores nothing, and the next call looks again.
    std::lock_guard lock(locate_mutex());
    if (located_7zz()) return *located_7zz();
    std::vector<fs::path> candidates;
    if (auto executable = platform::executable_path()) {
        std::error_code error;
        // Resolving links finds the 7zz beside the real executable even when the application was
        // started through a link elsewhere. If that fails, the path is used as given.
        fs::path canonical = fs::canonical(*executable, error);
        if (error) canonical = *executable;
        if (canonical.has_parent_path()) candidates.push_back(canonical.parent_path() / "7zz");
    }
    candidates.emplace_back("/usr/bin/7zz");
    for (const auto& candidate : candidates) {
        if (platform::is_regular_file_at(candidate)) {
            located_7zz() = candidate;
            return candidate;
        }
    }
    return fail("未找到内置 {}。请运行 ./scripts/download-7z-binaries.sh 后重新打包应用。", "7zz");
}

std::vector<ListedEntry> parse_7z_listing(std::string_view listing) {
    std::vector<ListedEntry> entries;
    // Entries start after the line of dashes. The block before it describes the archive itself and
    // has its own "Path = " line, which must not be taken for an entry. Without that line the
    // result is empty.
    auto separator = listing.find("\n----------");
    if (separator == std::string_view::npos) return entries;
    // From here on start stands on the newline before the line to be read. The search begins at
    // separator + 1 because the match itself starts with a newline.
    std::size_t start = listing.find('\n', separator + 1);
    std::optional<ListedEntry> current;
    while (start != std::string_view::npos && start < listing.size()) {
        std::size_t end = listing.find('\n', start + 1);
        // With a newline at 0, "Path = a" at 1 to 8 and a newline at 9, this takes 9 - 0 - 1 = 8
        // characters from position 1.
        std::string_view line = listing.substr(start + 1, end == std::string_view::npos ? std::string_view::npos : end - start - 1);
        if (line.ends_with('\r')) line.remove_suffix(1);
        if (line.starts_with("Path = ")) {
            // A new path line is what ends the previous entry, so the last one has no successor to
            // store it and is added after the loop.
            if (current) entries.push_back(*current);
            current = ListedEntry{std::string(line.substr(7))};
        } else if (current && line.starts_with("Attributes = ")) {
            std::string_view attributes = line.substr(13);
            current->is_directory = attributes.starts_with('D');
            // Unix permissions may follow the first blank: "D_ drwxr-xr-x" yields "drwxr-xr-x", a
            // folder, and "A_ lrwxrwxrwx" yields a link. Without a blank only the leading D is
            // considered.
            auto blank = attributes.find(' ');
            if (blank != std::string_view::npos) {
                std::string_view mode = attributes.substr(blank + 1);
                current->is_link = mode.starts_with('l');
                current->is_directory = current->is_directory || mode.starts_with('d');
            }
        } else if (current && line.starts_with("Symbolic Link = ") && line.size() > 16) {
            current->is_link = true;
        }
        start = end;
    }
    if (current) entries.push_back(*current);
    return entries;
}

Status check_7z_entries(const fs::path& archive, const std::vector<ListedEntry>& entries) {
    // All links are gathered before any entry is judged, because an archive may list a link after
    // the entries below it. The paths are normalised so that "a/./b" and "a/b" compare equal.
    std::set<std::string> links;
    for (const auto& entry : entries) {
        if (entry.is_link) links.insert(fs::path(entry.path).lexically_normal().string());
    }
    for (const auto& entry : entries) {
        fs::path path(entry.path);
        if (escapes(path))
            return fail("refusing 7z archive {}: entry {} leaves the extraction folder", archive.string(), entry.path);
        // An entry below a link would be written wherever the link points.
        fs::path prefix;
        // Each leading folder is looked up in turn: with a link "lib", the entry "lib/x/y.txt" is
        // refused at its first prefix. The link's own entry passes, since only parents are walked.
        for (const auto& part : path.lexically_normal().parent_path()) {
            prefix /= part;
            if (links.contains(prefix.string()))
                return fail("refusing 7z archive {}: entry {} lies below the link {}", archive.string(), entry.path, prefix.string());
        }
    }
    return ok();
}

// Looks at what is really on disk after extraction, adding to the listing check, which knows that
// an entry is a link but not where it points. The iterator does not descend into linked folders by
// default, so the walk stays within root.
Status check_links_stay_inside(const fs::path& root) {
    std::error_code error;
    for (auto it = fs::recursive_directory_iterator(root, error); !error && it != fs::recursive_directory_iterator();
         it.increment(error)) {
        if (!it->is_symlink(error)) continue;
        fs::path link_text = fs::read_symlink(it->path(), error);
        if (error) break;
        fs::path relative_link = it->path().lexically_relative(root);
        // A link "a/l" with the text "../b" gives "a/../b", which stays inside; with "../../b" the
        // count falls below zero and the link is refused.
        fs::path inside = relative_link.parent_path() / link_text;
        if (link_text.is_absolute() || escapes(inside))
            return fail("refusing extracted link {} -> {}: its target leaves the extraction folder",
                        relative_link.string(), link_text.string());
    }
    // Collects failures to open the folder, to step through it or to read a link, so a walk that
    // broke off is not mistaken for a finished one.
    if (error) return fail("无法读取解压目录 {}: {}", root.string(), platform::os_error_text(error));
    return ok();
}

std::optional<fs::path> enclosed_name(std::string_view entry_name) {
    // System calls take C strings and would stop at a NUL, so the name opened would differ from
    // the name checked.
    if (entry_name.empty() || entry_name.find('\0') != std::string_view::npos) return std::nullopt;
    fs::path path{zip_name_with_slashes(entry_name)};
    // The raw path is tested first, then tidied: "a/../b" comes back as "b", and "a/.." shrinks to
    // "." and gives none, as it names the target folder itself.
    if (escapes(path)) return std::nullopt;
    fs::path normal = path.lexically_normal();
    if (normal.empty() || normal == "." || *normal.begin() == "..") return std::nullopt;
    return normal;
}

std::optional<ZipFailure> extract_zip_file(const fs::path& archive, const fs::path& destination) {
    int open_error = 0;
    std::unique_ptr<zip_t, ZipCloser> zip(zip_open(archive.c_str(), ZIP_RDONLY, &open_error));
    if (!zip) {
        // With no archive handle there is only a numeric code, so a temporary error object is
        // needed to get its text. The text is copied into a string before that object is released.
        zip_error_t error;
        zip_error_init_with_code(&error, open_error);
        std::string text = zip_error_strerror(&error);
        zip_error_fini(&error);
        // These three codes say that the file could not be opened or read; the other codes count
        // as a problem with the archive's contents and become ReadArchive.
        const bool unreadable = open_error == ZIP_ER_OPEN || open_error == ZIP_ER_NOENT || open_error == ZIP_ER_READ;
        return zip_failure(unreadable ? ZipStep::Open : ZipStep::ReadArchive, std::move(text), archive);
    }
    std::error_code error;
    // Made only once the archive has opened, so a file that is no ZIP leaves no new folder behind.
    fs::create_directories(destination, error);
    if (error) return zip_failure(ZipStep::CreateDestination, platform::os_error_text(error), destination);
    const zip_int64_t count = zip_get_num_entries(zip.get(), 0);
    // Entries extracted before a failure stay on disk; nothing here takes them back.
    for (zip_int64_t index = 0; index < count; ++index) {
        if (auto failure = extract_zip_entry(zip.get(), index, destination)) return failure;
    }
    return std::nullopt;
}

Status run_7zz(const fs::path& archive, const fs::path& destination) {
    TRY(validate_7z_file(archive));
    fs::path program = TRY(locate_7zz());
    // A bare file name is refused, because 7-Zip is started in the archive's folder and given only
    // the name.
    if (!archive.has_parent_path()) return fail("无法定位压缩包所在目录: {}", archive.string());
    if (!archive.has_filename()) return fail("无法识别压缩包文件名: {}", archive.string());
    const fs::path folder = archive.parent_path();
    const std::string name = archive.filename().string();
    std::error_code error;
    // Must come before FreshFolder::beside: creating the destination also creates its parent,
    // where the sibling folder goes.
    fs::create_directories(destination, error);
    if (error) return fail("无法创建解压目录 {}: {}", destination.string(), platform::os_error_text(error));

    auto listed = platform::run_child(seven_zip(program, {"l", "-slt", name}, folder));
    if (!listed) return fail("无法运行 {}: {}", program.string(), listed.message());
    if (!listed->status.success()) return Error{format_7z_failure(archive, destination, *listed)};
    // The last point at which a bad listing stops the work before 7-Zip has written any file.
    TRY(check_7z_entries(archive, parse_7z_listing(listed->standard_output)));

    // Lives until the function returns, so it is removed on each failure below and also after the
    // move, when merged folders may remain in it.
    auto fresh = FreshFolder::beside(destination);
    if (!fresh) return fail("无法创建解压目录 {}: {}", destination.string(), fresh.message());
    auto extracted =
        platform::run_child(seven_zip(program, {"x", name, "-o" + fresh->path().string(), "-y", "-bb1", "-bd"}, folder));
    if (!extracted) return fail("无法运行 {}: {}", program.string(), extracted.message());
    if (!extracted->status.success()) return Error{format_7z_failure(archive, destination, *extracted)};
    TRY(check_links_stay_inside(fresh->path()));
    // The first step that touches existing contents of the destination; until here it has at most
    // been created.
    return move_into(fresh->path(), destination);
}

// The name alone decides, and more strictly than in archive_kind: a missing or unknown extension
// is an error here, whereas archive_kind would answer "zip".
Status extract_archive(const fs::path& archive, const fs::path& destination) {
    std::string extension = archive.extension().string();
    if (!extension.empty()) extension.erase(0, 1);
    if (platform::equals_ignore_ascii_case(extension, "7z")) return run_7zz(archive, destination);
    if (!platform::equals_ignore_ascii_case(extension, "zip")) return fail("不支持的压缩格式: {}", archive.string());
    return extract_zip(archive, destination);
}

Status extract_7z_bytes(std::string_view bytes, const fs::path& destination, const fs::path& local_folder) {
    auto temp_root = platform::private_temp_folder(local_folder);
    if (!temp_root) return fail("failed to create temp dir: {}", temp_root.message());
    std::string pattern = (*temp_root / "quorvel-7z-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) return fail("failed to create temp dir: {}", platform::os_error_text(errno));
    const fs::path folder(pattern);
    // Wrapped in a lambda so that every return inside it still reaches the removal of the
    // temporary folder below.
    auto result = [&]() -> Status {
        const fs::path file = folder / "archive.7z";
        // O_EXCL insists on creating the file, and 0600 keeps it to the owner.
        platform::UniqueFd fd(::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
        if (!fd) return fail("failed to write temp 7z archive: {}", platform::os_error_text(errno));
        if (auto written = platform::write_all(fd.get(), bytes); !written)
            return fail("failed to write temp 7z archive: {}", written.message());
        // Closed before run_7zz opens the same file by name.
        fd.reset();
        return run_7zz(file, destination);
    }();
    std::error_code ignored;
    // A failed clean-up is ignored, so the caller gets the outcome of the extraction itself.
    fs::remove_all(folder, ignored);
    return result;
}

}  // namespace vantro::infra::runtime::archive
