/*
 * Gives inspiration media a place in a cache folder inside the workspace, either by handing out a
 * free path or by downloading a web address into it. Both routes get a time-stamped name from
 * `inspiration_cache_path`, which also creates the folder. A download goes to a staged file first
 * and is published under a free name only after a success status. The overloads that take the
 * application state pass on its settings.
 */
#include "api/inspiration_cache.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <system_error>

#include "api/file_operations.h"
#include "app_state/app_state.h"
#include "core/media/file_naming.h"
#include "infra/http/http_client.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/os_error.h"
#include "platform/staged_file.h"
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


bool is_web_address(std::string_view text) { return text.starts_with("http://") || text.starts_with("https://"); }

}  // namespace

Result<fs::path> inspiration_cache_path(const infra::db::SettingsRepository& settings,
                                        std::string_view suggested_name) {
    // A missing workspace fails here; otherwise `create_directories` below would make the
    // workspace folder itself.
    const std::string root = TRY(workspace_root(settings));
    const fs::path folder = fs::path(root) / kInspirationCacheFolder;
    std::error_code error;
    fs::create_directories(folder, error);
    if (error) return fail("创建灵感缓存目录失败: {}", platform::os_error_text(error));

    std::string cleaned = sanitize_file_name(suggested_name);
    if (cleaned.empty()) cleaned = kInspirationDefaultName;
    auto parts = split_file_name(cleaned);
    // A cleaned name can be non-empty and still lack a stem; without the default the result would
    // begin with the underscore.
    if (parts.stem.empty()) parts.stem = kInspirationDefaultName;
    // The stem "cat" with the extension "png" at 1700000000000 ms gives "cat_1700000000000.png".
    // Two calls in the same millisecond can still build the same name, so both callers go on to
    // look for a free one.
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
    const std::string address = platform::trimmed(url);
    // Checked before the cache path is built, so a refused address creates no folder and sends
    // nothing.
    if (!is_web_address(address)) return Error{"灵感媒体地址须为 http 或 https URL。"};
    const fs::path target = TRY(inspiration_cache_path(settings, suggested_name));

    std::error_code folder_error;
    fs::create_directories(target.parent_path(), folder_error);
    if (folder_error) return fail("创建缓存目录失败: {}", platform::os_error_text(folder_error));
    // Lying beside the target keeps the staged file on the same file system, which a rename or
    // link requires. It is created before the request, so a folder that cannot be written fails
    // without a download.
    auto staged = platform::StagedFile::create_beside(target);
    if (!staged) return fail("保存灵感媒体失败: {}", staged.message());

    infra::http::ClientOptions options;
    options.user_agent = std::string(kInspirationUserAgent);
    options.timeout = kInspirationTimeout;
    const infra::http::Client client(options);
    auto sink = infra::http::into_file(*staged);
    const auto outcome = client.send(infra::http::Request::get(address), sink);
    if (!outcome) {
        const auto& failure = outcome.failure();
        using Kind = infra::http::FailureKind;
        // Each case has to return, because the code after the switch reads a value that a failed
        // outcome does not have.
        switch (failure.kind) {
            case Kind::Builder: return fail("构建下载客户端失败: {}", failure.detail);
            case Kind::Body:
                // The status outranks the broken body: a 404 whose body breaks off is reported as
                // HTTP 404, and a 200 as a read failure.
                if (failure.status < 200 || failure.status > 299) return fail("下载灵感媒体失败（HTTP {}）", failure.status);
                return fail("读取灵感媒体内容失败: {}", failure.detail);
            case Kind::Sink: return fail("保存灵感媒体失败: {}", failure.detail);
            case Kind::Send:
            case Kind::Redirect:
            case Kind::Stopped: return fail("下载灵感媒体失败: {}", failure.detail);
        }
    }
    // A transfer can complete and still carry an error status such as 404; stopping here keeps the
    // error page out of the cache.
    if (!outcome->is_success()) return fail("下载灵感媒体失败（HTTP {}）", outcome->status);
    auto published = publish_under_free_name(*staged, target, kInspirationDefaultName);
    if (!published) return fail("保存灵感媒体失败: {}", published.message());
    // The free name may differ from `target`, so the published path is the one to answer with.
    return path_text(*published);
}

Result<std::string> download_inspiration_media(const app_state::AppState& state, std::string_view url,
                                               std::string_view suggested_name) {
    return download_inspiration_media(state.settings(), url, suggested_name);
}

}  // namespace vantro::api::inspiration_cache
