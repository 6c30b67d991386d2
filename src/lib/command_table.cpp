/*
 * Lists the commands the program can run, each row pairing a command's name with how it is run and
 * the handler that binds its arguments and calls the api function. Rows for finished commands sit
 * in one constant array and placeholders for unfinished ones in a second. The two are joined into
 * one vector on the first request, and callers get read-only spans over storage that lasts as long
 * as the program. A command is added by writing a row here, so its name, kind and function are
 * settled in one place.
 */
#include "lib/command_table.h"

#include <array>
#include <vector>

#include "api/analysis.h"
#include "api/app_release.h"
#include "api/asset_library/asset_tags.h"
#include "api/asset_library/assets.h"
#include "api/asset_library/models_and_scenes.h"
#include "api/binding.h"
#include "api/file_commands.h"
#include "api/page_session.h"
#include "api/product_library/products.h"
#include "api/product_options.h"
#include "api/product_library/product_tags.h"
#include "api/products.h"
#include "api/runtime.h"
#include "api/tasks.h"
#include "api/payloads/analysis_payloads.h"
#include "api/payloads/catalog_payloads.h"
#include "api/payloads/file_payloads.h"
#include "api/payloads/image_prompt_payloads.h"
#include "api/payloads/library_payloads.h"
#include "api/payloads/product_library_payloads.h"
#include "api/payloads/task_payloads.h"
#include "api/payloads/video_prompt_payloads.h"
#include "api/payloads/workflow_automation_payloads.h"
#include "api/preparation.h"
#include "api/settings.h"
#include "api/workflow_automation.h"

namespace vantro::lib {
namespace {

using api::bind_and_run;
using api::Named;
using State = const app_state::AppState&;
// Choose this for short commands. With CallingThread::MustNotBeHeld, CommandRuntime::run_direct
// posts to a pool of at most kDirectCommandThreads, four, so while four direct commands are
// running a fifth waits in the queue. With MayBeHeld the same call runs the work on the thread
// that delivered it, and no pool is involved.
constexpr auto kDirect = RunKind::Direct;
// CommandRuntime::run_async posts to the async pool whichever CallingThread the runtime was built
// with, so this work leaves the delivering thread in both modes. That pool has four workers unless
// the constructor is told otherwise.
constexpr auto kAsync = RunKind::Async;
// Meant for work that may hold its thread for a while. CommandRuntime::run_blocking has its own
// pool, up to 32 threads by default, so such work does not take the four threads the direct
// commands share. Where the calling thread may be held, it runs there just as a direct command
// does, so a body must not count on being moved to another thread.
constexpr auto kBlocking = RunKind::Blocking;
// The failure text `awaiting` gives a row unless it is passed another. Rows in kBuiltCommands that
// leave out the fourth member do not take it from here: they get whatever CommandEntry itself
// supplies. Like the texts written out in the table, it holds exactly one `{}`, so a replacement
// should keep that one place for the cause.
constexpr std::string_view kJoin = "background task join failed: {}";

// A command whose body is not built yet: its arguments are bound and checked
// exactly as the real entry will, then it answers that it is not available.
// Building a body moves its line from the list below into kBuiltCommands.
template <api::FixedString Name, class... Parameters>
Status not_available(Parameters...) {
    // The parameters have no names because their values are never read; they are in the signature
    // so that bind_and_run has the same types to bind as it will for the real function. Name is
    // part of the template's arguments, so each command gets its own instance and its own text:
    // for "crop_image_file" the answer would be "command `crop_image_file` is not available in
    // this build".
    return fail("command `{}` is not available in this build", Name.view());
}

// Makes the row for a command that has no body yet. The name is written once and serves both as
// the row's name and in the refusal, so the two cannot differ. Parameters should be the types the
// real function will take, in the same order, as in `awaiting<"new_command",
// std::string>(kBlocking)`; with other types, callers would be held to a different set of
// arguments until the body arrives. Pass `join_failure` when the finished row will carry its own
// text.
template <api::FixedString Name, class... Parameters>
constexpr CommandEntry awaiting(RunKind kind, std::string_view join_failure = kJoin) {
    // A template argument of class type is an object with static storage, so a view into Name
    // stays valid for as long as the table does, although no string is stored here. The handler
    // has the same form as in a finished row, bind_and_run around a function known at compile
    // time, so replacing the placeholder later changes the function and not the shape of the row.
    return CommandEntry{Name.view(), kind, &bind_and_run<&not_available<Name, Parameters...>>, join_failure};
}

// Each row gives the name, the kind, the handler and, on some kBlocking rows, a failure text of
// its own. The name matches the function's in every row, but the compiler does not compare them,
// so renaming a command means changing both. The kind is chosen per command and not per module:
// run_workspace_ppocr is kBlocking while run_workspace_ppocr_cloud is kAsync. The array's length
// is deduced from the rows, which is why each spells out CommandEntry and why adding one needs no
// count changed.
const std::array kBuiltCommands{
    CommandEntry{"get_app_locale", kBlocking, bind_and_run<&api::settings::get_app_locale>},
    CommandEntry{"get_page_cloud_addresses", kDirect, bind_and_run<&api::page_session::get_page_cloud_addresses>},
    CommandEntry{"protect_page_secret", kDirect, bind_and_run<&api::page_session::protect_page_secret>},
    CommandEntry{"unprotect_page_secret", kDirect, bind_and_run<&api::page_session::unprotect_page_secret>},
    CommandEntry{"set_app_locale", kBlocking, bind_and_run<&api::settings::set_app_locale>},
    CommandEntry{"get_runtime_setup_state", kDirect, bind_and_run<&api::runtime::get_runtime_setup_state>},
    CommandEntry{"set_runtime_setup_skipped", kDirect, bind_and_run<&api::runtime::set_runtime_setup_skipped>},
    CommandEntry{"start_runtime_bundle_download", kDirect, bind_and_run<&api::runtime::start_runtime_bundle_download>},
    CommandEntry{"get_runtime_bundle_download_progress", kDirect, bind_and_run<&api::runtime::get_runtime_bundle_download_progress>},
    CommandEntry{"get_ffmpeg_windows_setup_progress", kDirect, bind_and_run<&api::runtime::get_ffmpeg_windows_setup_progress>},
    CommandEntry{"start_ffmpeg_windows_bundle_install", kDirect, bind_and_run<&api::runtime::start_ffmpeg_windows_bundle_install>},
    CommandEntry{"get_runtime_status", kBlocking, bind_and_run<&api::runtime::get_runtime_status>},
    CommandEntry{"retry_runtime_start", kBlocking, bind_and_run<&api::runtime::retry_runtime_start>},
    CommandEntry{"get_runtime_logs", kBlocking, bind_and_run<&api::runtime::get_runtime_logs>},
    CommandEntry{"get_runtime_events", kBlocking, bind_and_run<&api::runtime::get_runtime_events>},
    CommandEntry{"refresh_runtime_env_configs", kBlocking, bind_and_run<&api::runtime::refresh_runtime_env_configs>},
    CommandEntry{"check_app_release", kDirect, bind_and_run<&api::app_release::check_app_release>},
    CommandEntry{"get_workspace_directory", kBlocking, bind_and_run<&api::settings::get_workspace_directory>},
    CommandEntry{"set_workspace_directory", kBlocking, bind_and_run<&api::settings::set_workspace_directory>},
    CommandEntry{"create_task", kBlocking, bind_and_run<&api::tasks::create_task>},
    CommandEntry{"list_tasks", kBlocking, bind_and_run<&api::tasks::list_tasks>, "list_tasks join: {}"},
    CommandEntry{"list_tasks_page", kBlocking, bind_and_run<&api::tasks::list_tasks_page>, "list_tasks_page join: {}"},
    CommandEntry{"get_task", kBlocking, bind_and_run<&api::tasks::get_task>},
    CommandEntry{"cancel_task", kBlocking, bind_and_run<&api::tasks::cancel_task>},
    CommandEntry{"retry_task", kBlocking, bind_and_run<&api::tasks::retry_task>},
    CommandEntry{"create_task_group", kBlocking, bind_and_run<&api::tasks::create_task_group>},
    CommandEntry{"list_task_children", kBlocking, bind_and_run<&api::tasks::list_task_children>},
    CommandEntry{"list_tasks_recent", kBlocking, bind_and_run<&api::tasks::list_tasks_recent>, "list_tasks_recent join: {}"},
    CommandEntry{"task_summary_counts", kBlocking, bind_and_run<&api::tasks::task_summary_counts>, "task_summary_counts join: {}"},
    CommandEntry{"sync_cloud_tasks", kBlocking, bind_and_run<&api::tasks::sync_cloud_tasks>, "sync_cloud_tasks join: {}"},
    CommandEntry{"sync_cloud_tasks_for_page", kBlocking, bind_and_run<&api::tasks::sync_cloud_tasks_for_page>, "sync_cloud_tasks_for_page join: {}"},
    CommandEntry{"validate_task_files", kBlocking, bind_and_run<&api::tasks::validate_task_files>, "validate_task_files join: {}"},
    CommandEntry{"scan_task_files_in_directory", kDirect, bind_and_run<&api::tasks::scan_task_files_in_directory>},
    CommandEntry{"create_workflow_automation_tasks", kDirect, bind_and_run<&api::workflow_automation::create_workflow_automation_tasks>},
    CommandEntry{"update_workflow_automation_task", kDirect, bind_and_run<&api::workflow_automation::update_workflow_automation_task>},
    CommandEntry{"get_workflow_automation_task", kDirect, bind_and_run<&api::workflow_automation::get_workflow_automation_task>},
    CommandEntry{"list_workflow_automation_tasks", kDirect, bind_and_run<&api::workflow_automation::list_workflow_automation_tasks>},
    CommandEntry{"try_claim_workflow_automation_task", kDirect, bind_and_run<&api::workflow_automation::try_claim_workflow_automation_task>},
    CommandEntry{"count_workflow_automation_queued_running_tasks", kDirect, bind_and_run<&api::workflow_automation::count_workflow_automation_queued_running_tasks>},
    CommandEntry{"open_directory", kDirect, bind_and_run<&api::file_commands::open_directory>},
    CommandEntry{"reveal_path_in_file_manager", kDirect, bind_and_run<&api::file_commands::reveal_path_in_file_manager>},
    CommandEntry{"open_external_url", kDirect, bind_and_run<&api::file_commands::open_external_url>},
    CommandEntry{"save_binary_file", kDirect, bind_and_run<&api::file_commands::save_binary_file>},
    CommandEntry{"remove_file_if_exists", kDirect, bind_and_run<&api::file_commands::remove_file_if_exists>},
    CommandEntry{"resolve_incremental_file_path", kDirect, bind_and_run<&api::file_commands::resolve_incremental_file_path>},
    CommandEntry{"allocate_product_library_directory", kDirect, bind_and_run<&api::file_commands::allocate_product_library_directory>},
    CommandEntry{"allocate_inspiration_cache_file", kDirect, bind_and_run<&api::file_commands::allocate_inspiration_cache_file>},
    CommandEntry{"download_inspiration_media", kDirect, bind_and_run<&api::file_commands::download_inspiration_media>},
    CommandEntry{"crop_image_file", kDirect, bind_and_run<&api::file_commands::crop_image_file>},
    CommandEntry{"prepare_brush_edit_square_assets", kDirect, bind_and_run<&api::file_commands::prepare_brush_edit_square_assets>},
    CommandEntry{"merge_image_files_vertical", kBlocking, bind_and_run<&api::file_commands::merge_image_files_vertical>, "图片拼合任务执行失败: {}"},
    CommandEntry{"extract_asset_library_video_poster", kBlocking, bind_and_run<&api::file_commands::extract_asset_library_video_poster>, "生成视频封面失败: {}"},
    CommandEntry{"build_video_frame_strip_png", kBlocking, bind_and_run<&api::file_commands::build_video_frame_strip_png>, "逐帧拼合任务执行失败: {}"},
    CommandEntry{"split_video_into_15s_segments", kBlocking, bind_and_run<&api::file_commands::split_video_into_15s_segments>, "视频分段任务执行失败: {}"},
    CommandEntry{"run_workspace_ppocr", kBlocking, bind_and_run<&api::file_commands::run_workspace_ppocr>, "OCR 任务执行失败：{}"},
    CommandEntry{"run_workspace_ppocr_cloud", kAsync, bind_and_run<&api::file_commands::run_workspace_ppocr_cloud>},
    CommandEntry{"list_products", kBlocking, bind_and_run<&api::products::list_products>},
    CommandEntry{"sync_products_from_cloud", kBlocking, bind_and_run<&api::products::sync_products_from_cloud>},
    CommandEntry{"list_runtime_env_configs", kBlocking, bind_and_run<&api::products::list_runtime_env_configs>},
    CommandEntry{"fetch_product_option", kAsync, bind_and_run<&api::products::fetch_product_option>},
    CommandEntry{"prepare_product", kBlocking, bind_and_run<&api::preparation::prepare_product>},
    CommandEntry{"cancel_prepare_product", kBlocking, bind_and_run<&api::preparation::cancel_prepare_product>},
    CommandEntry{"get_product_preparation_progress", kBlocking, bind_and_run<&api::preparation::get_product_preparation_progress>},
    CommandEntry{"get_product_preparation_status", kBlocking, bind_and_run<&api::preparation::get_product_preparation_status>},
    CommandEntry{"list_product_preparation_history", kBlocking, bind_and_run<&api::preparation::list_product_preparation_history>},
    CommandEntry{"list_product_tags", kDirect, bind_and_run<&api::product_library::list_product_tags>},
    CommandEntry{"create_product_tag", kDirect, bind_and_run<&api::product_library::create_product_tag>},
    CommandEntry{"delete_product_tag", kDirect, bind_and_run<&api::product_library::delete_product_tag>},
    CommandEntry{"list_product_tag_assignments", kDirect, bind_and_run<&api::product_library::list_product_tag_assignments>},
    CommandEntry{"set_product_tags", kDirect, bind_and_run<&api::product_library::set_product_tags>},
    CommandEntry{"list_asset_library_tags", kDirect, bind_and_run<&api::asset_library::list_asset_library_tags>},
    CommandEntry{"create_asset_library_tag", kDirect, bind_and_run<&api::asset_library::create_asset_library_tag>},
    CommandEntry{"delete_asset_library_tag", kDirect, bind_and_run<&api::asset_library::delete_asset_library_tag>},
    CommandEntry{"list_asset_library_tag_assignments", kDirect, bind_and_run<&api::asset_library::list_asset_library_tag_assignments>},
    CommandEntry{"set_asset_library_tags", kDirect, bind_and_run<&api::asset_library::set_asset_library_tags>},
    CommandEntry{"list_asset_library_items", kDirect, bind_and_run<&api::asset_library::list_asset_library_items>},
    CommandEntry{"delete_asset_library_item", kDirect, bind_and_run<&api::asset_library::delete_asset_library_item>},
    CommandEntry{"create_asset_library_item", kAsync, bind_and_run<&api::asset_library::create_asset_library_item>},
    CommandEntry{"list_model_library_items", kDirect, bind_and_run<&api::asset_library::list_model_library_items>},
    CommandEntry{"create_model_library_item", kDirect, bind_and_run<&api::asset_library::create_model_library_item>},
    CommandEntry{"regenerate_model_library_item", kDirect, bind_and_run<&api::asset_library::regenerate_model_library_item>},
    CommandEntry{"delete_model_library_item", kDirect, bind_and_run<&api::asset_library::delete_model_library_item>},
    CommandEntry{"list_scene_library_items", kDirect, bind_and_run<&api::asset_library::list_scene_library_items>},
    CommandEntry{"create_scene_library_item", kDirect, bind_and_run<&api::asset_library::create_scene_library_item>},
    CommandEntry{"regenerate_scene_library_item", kDirect, bind_and_run<&api::asset_library::regenerate_scene_library_item>},
    CommandEntry{"delete_scene_library_item", kDirect, bind_and_run<&api::asset_library::delete_scene_library_item>},
    CommandEntry{"import_scene_library_item", kDirect, bind_and_run<&api::asset_library::import_scene_library_item>},
    CommandEntry{"list_library_products", kDirect, bind_and_run<&api::product_library::list_library_products>},
    CommandEntry{"get_library_product", kDirect, bind_and_run<&api::product_library::get_library_product>},
    CommandEntry{"create_product_with_base_image", kDirect, bind_and_run<&api::product_library::create_product_with_base_image>},
    CommandEntry{"rename_library_product", kDirect, bind_and_run<&api::product_library::rename_library_product>},
    CommandEntry{"update_library_product_selling_points", kDirect, bind_and_run<&api::product_library::update_library_product_selling_points>},
    CommandEntry{"set_library_product_base_image", kDirect, bind_and_run<&api::product_library::set_library_product_base_image>},
    CommandEntry{"delete_library_product", kDirect, bind_and_run<&api::product_library::delete_library_product>},
    CommandEntry{"get_product_workspace_snapshot", kDirect, bind_and_run<&api::product_library::get_product_workspace_snapshot>},
    CommandEntry{"save_product_workspace_snapshot", kDirect, bind_and_run<&api::product_library::save_product_workspace_snapshot>},

    // Analysis: product picture and image prompts.
    CommandEntry{"analyze_product_image", kAsync, bind_and_run<&api::analysis::analyze_product_image>},
    CommandEntry{"generate_selling_point_conversion_prompt", kAsync, bind_and_run<&api::analysis::generate_selling_point_conversion_prompt>},
    CommandEntry{"generate_product_scene_prompt", kAsync, bind_and_run<&api::analysis::generate_product_scene_prompt>},
    CommandEntry{"generate_ecom_model_display_prompt", kAsync, bind_and_run<&api::analysis::generate_ecom_model_display_prompt>},

    // Analysis: plans, product set and detail screen.
    CommandEntry{"plan_main_image_types", kAsync, bind_and_run<&api::analysis::plan_main_image_types>},
    CommandEntry{"plan_detail_image_screens", kAsync, bind_and_run<&api::analysis::plan_detail_image_screens>},
    CommandEntry{"plan_amazon_a_plus_modules", kAsync, bind_and_run<&api::analysis::plan_amazon_a_plus_modules>},
    CommandEntry{"generate_product_set_prompts", kAsync, bind_and_run<&api::analysis::generate_product_set_prompts>},
    CommandEntry{"generate_detail_screen_prompt", kAsync, bind_and_run<&api::analysis::generate_detail_screen_prompt>},

    // Analysis: video scripts and storyboards.
    CommandEntry{"generate_main_product_video_script", kAsync, bind_and_run<&api::analysis::generate_main_product_video_script>},
    CommandEntry{"generate_spoken_commerce_video_prompt", kAsync, bind_and_run<&api::analysis::generate_spoken_commerce_video_prompt>},
    CommandEntry{"generate_viral_video_replica_storyboard_prompt", kAsync, bind_and_run<&api::analysis::generate_viral_video_replica_storyboard_prompt>},
    CommandEntry{"generate_video_product_replace_storyboard_script", kAsync, bind_and_run<&api::analysis::generate_video_product_replace_storyboard_script>},
};

// Every command has its body now; a command added before its body is built
// goes here with `awaiting`.
const std::array<CommandEntry, 0> kCommandsNotBuiltYet{};

// Joins the two lists, finished commands first and each list in its written order, so the first
// entry is get_app_locale. Names are not compared on the way: a command whose body has been built
// must leave the placeholder list when it enters kBuiltCommands, or it would stand in the table
// twice.
std::vector<CommandEntry> assemble() {
    // The rows are copied because a span needs one unbroken stretch of memory and the two lists
    // are separate arrays.
    std::vector<CommandEntry> table(kBuiltCommands.begin(), kBuiltCommands.end());
    // With no placeholders, begin and end are equal and this adds nothing. Unlike the list above,
    // the placeholder array states its size, so the first row put there must also turn its 0 into
    // 1; more rows than the stated size do not compile.
    table.insert(table.end(), kCommandsNotBuiltYet.begin(), kCommandsNotBuiltYet.end());
    return table;
}

}  // namespace

// Callers may keep the span, or a pointer to an entry, because the vector behind it is const once
// built and so never moves its elements. The entries can be read but not changed through it.
std::span<const CommandEntry> command_table() {
    // Built on the first call and reused afterwards. The language makes this initialization happen
    // once even when several threads arrive together: the others wait until the vector is
    // complete.
    static const std::vector<CommandEntry> table = assemble();
    return table;
}

// Views the placeholder array itself and not the tail of the joined table, so it does not cause
// that table to be built. The entries in command_table() are copies of these; match the two by
// name, not by address. While the list is empty the span has size 0, which a caller must accept as
// a normal answer.
std::span<const CommandEntry> commands_not_built_yet() { return kCommandsNotBuiltYet; }

}  // namespace vantro::lib
