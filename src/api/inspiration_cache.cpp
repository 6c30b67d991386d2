#include "api/inspiration_cache.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <system_error>

#include "api/file_operations.h"
#include "app_state/app_state.h"
#include "core/media/file_naming.h"
#include "infra/media/http_transfer.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/os_error.h"
#include "platform/unique_fd.h"
#include "platform/utf8.h"

namespace vantro::api::inspiration_cache {
namespace {

namespace fs = std::filesystem;
using core::media::contained_child;
using core::media::next_free_path;
using core::media::path_text;
using core::media::publish_under_free_name;
using core::media::sanitize_file_name;
using core::media::split_file_name;
using file_operations::workspace_root;

constexpr std::string_view kInspirationDefaultName = "inspiration";
constexpr std::string_view kInspirationCacheFolder = ".cache/inspirations";
constexpr auto kInspirationTimeout = std::chrono::seconds(180);

std::string strip(std::string_view text) { return std::string(platform::trim_white_space(text)); }

bool is_web_address(std::string_view text) { return text.starts_with("http://") || text.starts_with("https://"); }

}  // namespace

Result<fs::path> inspiration_cache_path(const infra::db::SettingsRepository& settings,
                                        std::string_view suggested_name) {
    const std::string root = TRY(workspace_root(settings));
    const fs::path folder = fs::path(root) / kInspirationCacheFolder;
    std::error_code error;
    fs::create_directories(folder, error);
    if (error) return fail("创建灵感缓存目录失败: {}", platform::os_error_text(error));

    std::string cleaned = sanitize_file_name(suggested_name);
    if (cleaned.empty()) cleaned = kInspirationDefaultName;
    auto parts = split_file_name(cleaned);
    if (parts.stem.empty()) parts.stem = kInspirationDefaultName;
    std::string name = parts.stem + "_" + std::to_string(platform::unix_millis());
    if (parts.extension) name += "." + *parts.extension;
    auto path = contained_child(folder, name);
    if (!path) return fail("创建灵感缓存目录失败: invalid file name {}", name);
    return *path;
}

Result<std::string> allocate_inspiration_cache_file(const infra::db::SettingsRepository& settings,
                                                    std::string_view suggested_name) {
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
    auto part_path = platform::temp_sibling(target);
    if (!part_path) return fail("保存灵感媒体失败: {}", part_path.message());
    platform::UniqueFd part(::open(part_path->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (!part) return fail("保存灵感媒体失败: {}", platform::os_error_text(errno));

    std::string write_error;
    auto sink = [&](std::string_view piece) {
        while (!piece.empty()) {
            const ssize_t written = ::write(part.get(), piece.data(), piece.size());
            if (written < 0) {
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
    if (::close(part.release()) != 0) return discard(fail("保存灵感媒体失败: {}", platform::os_error_text(errno)));
    auto published = publish_under_free_name(*part_path, target, kInspirationDefaultName);
    if (!published) return discard(fail("保存灵感媒体失败: {}", published.message()));
    return path_text(*published);
}

Result<std::string> download_inspiration_media(const app_state::AppState& state, std::string_view url,
                                               std::string_view suggested_name) {
    return download_inspiration_media(state.settings(), url, suggested_name);
}

}  // namespace vantro::api::inspiration_cache
