/*
 * Turns texts from the page into file names and paths, and creates, writes or opens what they
 * name. Paths are cut and joined as plain text, names are cleaned by sanitize_file_name, and a
 * taken name gets a number from first_free_path. Looking for a free name reserves nothing, so the
 * functions that must own a name follow the search with a step that fails if someone else was
 * faster, and then search again. Product folders and the inspiration cache both start from the
 * configured workspace folder. A download is written to a temporary sibling and gets its final
 * name only after the file has been closed without error.
 */
#include "api/paths.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>

#include "app_state/app_state.h"
#include "infra/media/http_transfer.h"
#include "platform/clock.h"
#include "platform/desktop.h"
#include "platform/files.h"
#include "platform/os_error.h"
#include "platform/unique_fd.h"
#include "platform/utf8.h"
#include "products/workspace_library.h"

namespace vantro::api::paths {
namespace {

namespace fs = std::filesystem;
using platform::trim_white_space;

// The highest number tried, itself included; numbering starts at 2.
constexpr int kMaxFreeNameNumber = 100000;
constexpr int kMaxProductFolderNumber = 10000;
// Bounds how often a name may be lost to another writer before the call gives up.
constexpr int kPublishAttempts = 1000;
constexpr std::string_view kProductDefaultName = "未命名产品";
constexpr std::string_view kInspirationDefaultName = "inspiration";
constexpr std::string_view kInspirationCacheFolder = ".cache/inspirations";
constexpr std::string_view kWorkspaceNotConfigured = "请先在系统设置中配置工作目录。";
constexpr std::string_view kWorkspaceInvalid = "工作目录无效或不存在，请在系统设置中重新选择。";
constexpr auto kInspirationTimeout = std::chrono::seconds(180);

std::string strip(std::string_view text) { return std::string(trim_white_space(text)); }

// lstat does not follow links, so a symbolic link whose target is gone still counts as taken.
bool is_taken(const fs::path& path) {
    struct stat status {};
    return ::lstat(path.c_str(), &status) == 0;
}

// stat follows links, so a link to a folder passes as a folder.
bool is_folder(const fs::path& path) {
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

bool is_web_address(std::string_view text) { return text.starts_with("http://") || text.starts_with("https://"); }

// Removes the trailing slashes and "." components that do not change which
// entry a path names.
std::string_view without_trailing_noise(std::string_view path) {
    // Each pass can expose more to remove: "a/b/./" becomes "a/b/.", then "a/b/", and the next
    // pass leaves "a/b". A pass that changes nothing ends the loop.
    while (true) {
        const std::size_t before = path.size();
        while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
        // Only the dot is dropped. The slash is left for the next pass, which keeps it when it is
        // the whole path, so "/." ends as "/" and not as an empty text.
        if (path.size() >= 2 && path.ends_with("/.")) path.remove_suffix(1);
        if (path.size() == before) return path;
    }
}

// One UTF-8 sequence starting at `index`: its code point and length. The
// text is valid UTF-8 (made so by the caller).
std::pair<char32_t, std::size_t> decode_at(std::string_view text, std::size_t index) {
    const auto lead = static_cast<unsigned char>(text[index]);
    if (lead < 0x80) return {lead, 1};
    // The lead byte alone tells the length. For the bytes C3 A9 it is 2: the lead keeps 0x03, and
    // shifting in 0x29 gives 0xE9.
    const std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
    char32_t value = lead & (length == 2 ? 0x1F : length == 3 ? 0x0F : 0x07);
    for (std::size_t offset = 1; offset < length && index + offset < text.size(); ++offset)
        value = (value << 6) | (static_cast<unsigned char>(text[index + offset]) & 0x3F);
    return {value, length};
}

bool is_replaced_in_file_names(char32_t code_point) {
    switch (code_point) {
        case U'/': case U'\\': case U':': case U'*': case U'?': case U'<': case U'>': case U'|': case U'"':
            return true;
        default:
            // Control characters: everything up to 0x1F, which includes NUL, and 0x7F to 0x9F.
            return code_point <= 0x1F || (code_point >= 0x7F && code_point <= 0x9F);
    }
}

// Joins as text because the path operator "/" would drop the folder when the name is absolute. An
// empty folder leaves the name relative, which matches the empty parent that parent_of gives for a
// bare name.
std::string join_text(std::string_view folder, std::string_view name) {
    if (folder.empty()) return std::string(name);
    if (folder.back() == '/') return std::string(folder) + std::string(name);
    return std::string(folder) + "/" + std::string(name);
}

// The stripped workspace folder, which must exist.
Result<std::string> workspace_root(const infra::db::SettingsRepository& settings) {
    auto root = settings.get_workspace_root();
    if (!root) return std::move(root).error();
    // A workspace that was never set and one that is set but not usable get different texts. A
    // setting of only white space falls under the second, since stat fails on an empty path.
    if (!root->has_value()) return Error{std::string(kWorkspaceNotConfigured)};
    std::string stripped = strip(**root);
    if (!is_folder(stripped)) return Error{std::string(kWorkspaceInvalid)};
    return stripped;
}

}  // namespace

// ---- Shared naming rules ------------------------------------------------------

std::string sanitize_file_name(std::string_view text) {
    // decode_at relies on valid UTF-8, so the conversion has to come before the loop. As an
    // example, " a/b?. " is trimmed to "a/b?.", becomes "a_b_." in the loop and ends as "a_b_".
    // The result can be empty, as for "...", and callers then put in their own default.
    const std::string valid = platform::to_utf8_lossy(trim_white_space(text));
    std::string cleaned;
    cleaned.reserve(valid.size());
    for (std::size_t index = 0; index < valid.size();) {
        const auto [code_point, length] = decode_at(valid, index);
        if (is_replaced_in_file_names(code_point)) cleaned += '_';
        else cleaned.append(valid, index, length);
        // Steps over whole sequences, so a multi-byte character is either kept complete or
        // replaced by a single underscore.
        index += length;
    }
    while (!cleaned.empty() && (cleaned.back() == '.' || cleaned.back() == ' ')) cleaned.pop_back();
    return strip(cleaned);
}

// The last component, or none when the path ends in no real name: empty, "/", "." or "..". Both
// "a/b/" and "a/b/." give "b".
std::optional<std::string> file_name_of(std::string_view path) {
    path = without_trailing_noise(path);
    if (path.empty() || path == "/" || path == ".") return std::nullopt;
    const std::size_t slash = path.rfind('/');
    std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    if (name.empty() || name == "..") return std::nullopt;
    return std::string(name);
}

// Has three kinds of answer: none for an empty path or the root, an empty text for a bare name
// such as "clip.mp4", and otherwise the folder. Callers must tell none and empty apart.
std::optional<std::string> parent_of(std::string_view path) {
    path = without_trailing_noise(path);
    if (path.empty() || path == "/") return std::nullopt;
    const std::size_t slash = path.rfind('/');
    if (slash == std::string_view::npos) return std::string();
    std::string_view parent = path.substr(0, slash);
    while (!parent.empty() && parent.back() == '/') parent.remove_suffix(1);
    // Only slashes stood before the name, as in "/a", so the parent is the root.
    if (parent.empty()) return std::string("/");
    return std::string(parent);
}

NameParts split_file_name(std::string_view file_name) {
    const std::size_t dot = file_name.rfind('.');
    // A dot in first place belongs to the stem, so ".cache" has no extension. Otherwise the last
    // dot decides: "a.tar.gz" splits into "a.tar" and "gz", and "a." has an extension that is
    // present but empty.
    if (dot == std::string_view::npos || dot == 0) return {std::string(file_name), std::nullopt};
    return {std::string(file_name.substr(0, dot)), std::string(file_name.substr(dot + 1))};
}

namespace {

// The first free name of the numbering rule; none when every numbered name is taken.
std::optional<fs::path> first_free_path(const fs::path& desired, std::string_view default_stem) {
    if (!is_taken(desired)) return desired;
    const std::string text = desired.string();
    // The "." applies only when there is no parent at all; a bare name yields an empty folder and
    // stays relative.
    const std::string folder = parent_of(text).value_or(".");
    std::string stem(default_stem);
    std::optional<std::string> extension;
    if (auto name = file_name_of(text)) {
        auto parts = split_file_name(*name);
        // The default stem stays in use when the path has no file name or its stem is not valid
        // UTF-8. The extension is taken over either way.
        if (platform::is_valid_utf8(parts.stem)) stem = std::move(parts.stem);
        extension = std::move(parts.extension);
    }
    // With "clip.mp4" taken, the candidates are "clip2.mp4", "clip3.mp4" and so on.
    for (int number = 2; number <= kMaxFreeNameNumber; ++number) {
        std::string name = stem + std::to_string(number);
        // An empty extension adds no dot, so a taken "a." is followed by "a2".
        if (extension && !extension->empty()) name += "." + *extension;
        fs::path candidate = join_text(folder, name);
        if (!is_taken(candidate)) return candidate;
    }
    return std::nullopt;
}

}  // namespace

// Only looks and creates nothing, so two callers can receive the same path. When every number is
// used up it returns the desired path although that is taken.
fs::path next_free_path(const fs::path& desired, std::string_view default_stem) {
    return first_free_path(desired, default_stem).value_or(desired);
}

// A name found free can be taken by another writer before ours lands; then
// the search starts again. Only when every numbered name is taken is the
// desired file written over.
Result<fs::path> publish_under_free_name(const fs::path& temp, const fs::path& desired, std::string_view default_stem) {
    for (int attempt = 0; attempt < kPublishAttempts; ++attempt) {
        // Searched afresh in each round, because the name that was free in the last round is now
        // in use.
        const auto candidate = first_free_path(desired, default_stem);
        if (!candidate) {
            TRY(platform::replace_file(temp, desired));
            return desired;
        }
        // A false answer means the name was lost and leads to another round, while a real error
        // returns at once. Removing the temporary file after an error is left to the caller.
        if (TRY(platform::publish_new_file(temp, *candidate))) return *candidate;
    }
    return Error{"no free name for " + desired.string()};
}

Result<fs::path> claim_free_name(const fs::path& desired, std::string_view default_stem) {
    for (int attempt = 0; attempt < kPublishAttempts; ++attempt) {
        const auto candidate = first_free_path(desired, default_stem);
        // With every number taken, the desired path is returned without a claim, so the caller
        // then works on a file that already exists.
        if (!candidate) return desired;
        if (TRY(platform::claim_new_file(*candidate))) return *candidate;
    }
    return Error{"no free name for " + desired.string()};
}

// Accepts exactly one path component. A slash or ".." could lead out of the base folder, and a NUL
// would cut the name short in system calls.
std::optional<fs::path> contained_child(const fs::path& base, std::string_view child) {
    if (child.empty() || child == "." || child == "..") return std::nullopt;
    if (child.find('/') != std::string_view::npos || child.find('\0') != std::string_view::npos) return std::nullopt;
    return base / std::string(child);
}

std::string path_text(const fs::path& path) { return platform::to_utf8_lossy(path.native()); }

// ---- Shell commands ------------------------------------------------------------

Status open_directory(std::string_view directory_path) {
    const std::string path = strip(directory_path);
    if (path.empty() || !is_folder(path)) return Error{"目录不存在或尚不可用。"};
    if (auto opened = platform::open_folder(path); !opened) return fail("打开目录失败: {}", opened.message());
    return ok();
}

Status reveal_path_in_file_manager(std::string_view file_path) {
    const std::string path = strip(file_path);
    struct stat status {};
    // Files and folders are both accepted here. Because stat follows links, a link without a
    // target is reported as missing.
    if (path.empty() || ::stat(path.c_str(), &status) != 0) return Error{"文件不存在或尚不可用。"};
    if (auto shown = platform::reveal_in_file_manager(path); !shown)
        return fail("在资源管理器中定位文件失败: {}", shown.message());
    return ok();
}

Status open_external_url(std::string_view url) {
    const std::string address = strip(url);
    if (address.empty()) return Error{"链接不能为空。"};
    // Checked before the desktop sees the address, because it would pick a handler for other
    // schemes too.
    if (!is_web_address(address)) return Error{"仅支持 http 或 https 链接。"};
    if (auto opened = platform::open_uri(address); !opened) return fail("打开浏览器失败: {}", opened.message());
    return ok();
}

// ---- File commands ---------------------------------------------------------------

Status save_binary_file(std::string_view file_path, std::span<const std::uint8_t> bytes) {
    const std::string path = strip(file_path);
    if (path.empty()) return Error{"文件路径不能为空。"};
    const auto parent = parent_of(path);
    // The path is not empty here, so this is reached only when it names the root.
    if (!parent) return Error{"文件路径无效，缺少父目录。"};
    // A bare file name has no folder to create and is written relative to the working directory.
    if (!parent->empty()) {
        std::error_code error;
        fs::create_directories(*parent, error);
        // The error code is tested and not the return value, since create_directories also returns
        // false when the folder already exists.
        if (error) return fail("创建目录失败: {}", platform::os_error_text(error));
    }
    // A view of the caller's bytes, without a copy. The explicit length keeps zero bytes in the
    // content.
    const std::string_view content(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    if (auto written = platform::write_file_replacing(path, content); !written)
        return fail("保存文件失败: {}", written.message());
    return ok();
}

Status remove_file_if_exists(std::string_view file_path) {
    const std::string path = strip(file_path);
    // The outcome of the removal is dropped, so this command answers ok whatever happened.
    if (!path.empty()) platform::remove_regular_file(path);
    return ok();
}

Result<std::string> resolve_incremental_file_path(std::string_view desired_path) {
    const std::string path = strip(desired_path);
    if (path.empty()) return Error{"文件路径不能为空。"};
    // The answer is a suggestion: nothing is created, and the name can be taken before the page
    // uses it.
    return path_text(next_free_path(path, kMergeDefaultStem));
}

Result<std::string> allocate_product_library_directory(const infra::db::SettingsRepository& settings,
                                                       std::string_view product_title) {
    // Called only for its errors, so that an unset or missing workspace is answered with its own
    // text before the library folders are set up.
    TRY(workspace_root(settings));
    const fs::path library = TRY(products::ensure_workspace_library_dirs(settings, products::LibraryKind::products));
    std::string base = sanitize_file_name(product_title);
    if (base.empty()) base = kProductDefaultName;
    for (int number = 1; number <= kMaxProductFolderNumber; ++number) {
        // The first try is the plain name, then the number is appended directly: "Lamp", "Lamp2",
        // "Lamp3".
        const std::string name = number == 1 ? base : base + std::to_string(number);
        const auto candidate = contained_child(library, name);
        if (!candidate) return Error{"无法分配唯一保存目录，请更换商品名称后重试。"};
        if (is_taken(*candidate)) continue;
        // mkdir is the claim: a folder another call made meanwhile is not shared.
        if (::mkdir(candidate->c_str(), 0777) == 0) return path_text(*candidate);
        // Another call created the folder between the check and mkdir, so the next number is
        // tried. Any other error ends the search.
        if (errno == EEXIST) continue;
        return fail("创建保存目录失败: {}", platform::os_error_text(errno));
    }
    return Error{"无法分配唯一保存目录，请更换商品名称后重试。"};
}

Result<std::string> allocate_product_library_directory(const app_state::AppState& state,
                                                       std::string_view product_title) {
    return allocate_product_library_directory(state.settings(), product_title);
}

// ---- Inspiration media cache --------------------------------------------------

Result<fs::path> inspiration_cache_path(const infra::db::SettingsRepository& settings,
                                        std::string_view suggested_name) {
    const std::string root = TRY(workspace_root(settings));
    const fs::path folder = join_text(root, kInspirationCacheFolder);
    std::error_code error;
    fs::create_directories(folder, error);
    if (error) return fail("创建灵感缓存目录失败: {}", platform::os_error_text(error));

    std::string cleaned = sanitize_file_name(suggested_name);
    if (cleaned.empty()) cleaned = kInspirationDefaultName;
    auto parts = split_file_name(cleaned);
    if (parts.stem.empty()) parts.stem = kInspirationDefaultName;
    // The time in milliseconds keeps repeated names apart: "cat.jpg" at 1700000000000 becomes
    // "cat_1700000000000.jpg".
    std::string name = parts.stem + "_" + std::to_string(platform::unix_millis());
    if (parts.extension) name += "." + *parts.extension;
    auto path = contained_child(folder, name);
    if (!path) return fail("创建灵感缓存目录失败: invalid file name {}", name);
    return *path;
}

Result<std::string> allocate_inspiration_cache_file(const infra::db::SettingsRepository& settings,
                                                    std::string_view suggested_name) {
    // The time stamp alone does not separate two files of the same name made in one millisecond,
    // so a taken path is numbered as well.
    return path_text(next_free_path(TRY(inspiration_cache_path(settings, suggested_name)), kInspirationDefaultName));
}

Result<std::string> allocate_inspiration_cache_file(const app_state::AppState& state, std::string_view suggested_name) {
    return allocate_inspiration_cache_file(state.settings(), suggested_name);
}

Result<std::string> download_inspiration_media(const infra::db::SettingsRepository& settings, std::string_view url,
                                               std::string_view suggested_name) {
    const std::string address = strip(url);
    if (!is_web_address(address)) return Error{"灵感媒体地址须为 http 或 https URL。"};
    const fs::path target = TRY(inspiration_cache_path(settings, suggested_name));

    std::error_code folder_error;
    fs::create_directories(target.parent_path(), folder_error);
    if (folder_error) return fail("创建缓存目录失败: {}", platform::os_error_text(folder_error));
    // A sibling lies in the same folder as the target, so giving it the final name needs no copy
    // across file systems.
    auto part_path = platform::temp_sibling(target);
    if (!part_path) return fail("保存灵感媒体失败: {}", part_path.message());
    // O_EXCL and O_NOFOLLOW make the open fail if anything, even a link, already has this name.
    // O_CLOEXEC keeps the descriptor out of programs started meanwhile.
    platform::UniqueFd part(::open(part_path->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (!part) return fail("保存灵感媒体失败: {}", platform::os_error_text(errno));

    // The sink can only answer true or false, so it leaves the reason here for the Kind::Sink case
    // below.
    std::string write_error;
    auto sink = [&](std::string_view piece) {
        // write may take fewer bytes than offered, so the rest is offered again until the piece is
        // used up.
        while (!piece.empty()) {
            const ssize_t written = ::write(part.get(), piece.data(), piece.size());
            if (written < 0) {
                // A signal interrupted the call before anything was written, so the same bytes are
                // tried again.
                if (errno == EINTR) continue;
                write_error = platform::os_error_text(errno);
                return false;
            }
            piece.remove_prefix(static_cast<std::size_t>(written));
        }
        return true;
    };
    infra::media::RequestOptions options;
    options.user_agent = kInspirationUserAgent;
    options.timeout = kInspirationTimeout;
    const auto outcome = infra::media::http_get_streamed(address, options, sink);

    // Every failure after the temporary file is opened must go through here, or that file stays in
    // the cache folder. It hands the error back so that it can stand in a return statement, and it
    // also works after the descriptor has been released, when reset has nothing to close.
    auto discard = [&](Error error) {
        part.reset();
        ::unlink(part_path->c_str());
        return error;
    };
    if (outcome.failure) {
        using Kind = infra::media::HttpFailure::Kind;
        switch (outcome.failure->kind) {
            case Kind::Client: return discard(fail("构建下载客户端失败: {}", outcome.failure->message));
            case Kind::Status: return discard(fail("下载灵感媒体失败（HTTP {}）", outcome.status));
            case Kind::Body: return discard(fail("读取灵感媒体内容失败: {}", outcome.failure->message));
            case Kind::Sink: return discard(fail("保存灵感媒体失败: {}", write_error));
            case Kind::Mime:
            case Kind::BeforeResponse: return discard(fail("下载灵感媒体失败: {}", outcome.failure->message));
        }
    }
    // Some write errors show up only at close, so its result is checked before the file is
    // published. release gives up ownership first, which prevents a second close.
    if (::close(part.release()) != 0) return discard(fail("保存灵感媒体失败: {}", platform::os_error_text(errno)));
    auto published = publish_under_free_name(*part_path, target, kInspirationDefaultName);
    if (!published) return discard(fail("保存灵感媒体失败: {}", published.message()));
    // The name where the file really landed, which differs from the target if that was taken in
    // the meantime.
    return path_text(*published);
}

Result<std::string> download_inspiration_media(const app_state::AppState& state, std::string_view url,
                                               std::string_view suggested_name) {
    return download_inspiration_media(state.settings(), url, suggested_name);
}

}  // namespace vantro::api::paths
