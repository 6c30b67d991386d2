/*
 * Checks a text from the page and then hands it to the desktop. Each command trims, refuses a
 * blank text, checks what the text names and only then opens it, so a bad argument gets a message
 * of its own and a desktop failure is reported with its cause.
 */
#include "api/shell_commands.h"

#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "platform/desktop.h"
#include "platform/path_from_text.h"
#include "platform/utf8.h"

namespace vantro::api::shell_commands {
namespace {

namespace fs = std::filesystem;

// Follows links, so a link to a folder counts as one. A path that cannot be examined counts as no
// folder.
bool is_folder(const fs::path& path) {
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

bool is_web_address(std::string_view text) { return text.starts_with("http://") || text.starts_with("https://"); }

}  // namespace

Status open_directory(std::string_view directory_path) {
    constexpr std::string_view kNoFolder = "目录不存在或尚不可用。";
    const std::string text = platform::trimmed(directory_path);
    if (text.empty()) return Error{std::string(kNoFolder)};
    const fs::path path = TRY(platform::path_from_text(text, kNoFolder));
    if (!is_folder(path)) return Error{std::string(kNoFolder)};
    if (auto opened = platform::open_folder(path); !opened) return fail("打开目录失败: {}", opened.message());
    return ok();
}

Status reveal_path_in_file_manager(std::string_view file_path) {
    constexpr std::string_view kNothingThere = "文件不存在或尚不可用。";
    const std::string text = platform::trimmed(file_path);
    if (text.empty()) return Error{std::string(kNothingThere)};
    const fs::path path = TRY(platform::path_from_text(text, kNothingThere));
    // Anything that exists will do, a folder as well as a file, since it is shown and not opened.
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) return Error{std::string(kNothingThere)};
    if (auto shown = platform::reveal_in_file_manager(path); !shown)
        return fail("在资源管理器中定位文件失败: {}", shown.message());
    return ok();
}

Status open_external_url(std::string_view url) {
    const std::string address = platform::trimmed(url);
    if (address.empty()) return Error{"链接不能为空。"};
    // Tested on the trimmed address, so leading blanks do not spoil the match. Other schemes, such
    // as "file:", do not reach the desktop.
    if (!is_web_address(address)) return Error{"仅支持 http 或 https 链接。"};
    if (auto opened = platform::open_uri(address); !opened) return fail("打开浏览器失败: {}", opened.message());
    return ok();
}

}  // namespace vantro::api::shell_commands
