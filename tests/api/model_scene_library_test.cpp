/*
 * Starts the application as a served process against a double of the cloud and checks, through its
 * JSON commands, how model and scene library items are created, regenerated, imported and deleted.
 * Each test builds one Library, whose constructor starts the server, sets the workspace and syncs
 * the catalog, so that commands can follow at once. Outcomes are read from the command answers,
 * from the files in the workspace and by SQL on the server's own database. The same SQL access
 * plants rows and triggers for states that the commands alone would not produce.
 */
#include "api/asset_library/models_and_scenes.h"

#include <sys/stat.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "infra/db/db_test_support.h"
#include "infra/db/database.h"
#include "platform/utf8.h"
#include "products/catalog_fixtures.h"
#include "support/child_process.h"
#include "support/cloud_double.h"
#include "support/comfyui_double.h"
#include "support/file_contents.h"
#include "support/image_fixtures.h"
#include "support/serve_process.h"
#include "support/temp_folder.h"

namespace vantro::api::asset_library {
namespace {

namespace fs = std::filesystem;
namespace fx = vantro::products::fixtures;
using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using infra::db::testing::RawDb;
using nlohmann::json;
using testing::CloudDouble;
using testing::ServeProcess;
using testing::TempFolder;

// The two costs differ so that a task charged by the other product's rule fails the check on
// pointsSpent.
constexpr int kModelPoints = 12;
constexpr int kScenePoints = 7;
// The word "secret" in it matters: the SQL checks look for '%secret%' to find a token stored in
// the open. A new value has to keep that word, or those checks would pass without testing
// anything.
constexpr std::string_view kAccessToken = "secret-token-5f2c";

// Both generation products, each with a points rule, and what else a test needs.
std::string generation_catalog(std::vector<std::string> products = {}, std::vector<std::string> packages = {}) {
    // The form is replaced by one that requires model_name, while the scene product keeps the
    // fixture's default form. Products given by the caller come first in the list.
    products.push_back(
        fx::product("cloud.model_generate",
                    {{"form", R"({"fields":[{"key":"model_name","label":"Name","type":"text","required":true}]})"}}));
    products.push_back(fx::product("cloud.scene_generate"));
    // In the fmt text a doubled brace prints one brace, so just the two bare {} are filled, the
    // first with 12 and the second with 7. The first piece ends in the comma that separates the
    // two rules.
    return fx::catalog(
        products, packages,
        {{"pointsRules", fmt::format(R"([{{"productType":"cloud.model_generate","modelKey":"","pointsCost":{}}},)"
                                     R"({{"productType":"cloud.scene_generate","modelKey":"","pointsCost":{}}}])",
                                     kModelPoints, kScenePoints)}});
}

// The running application with a workspace folder and the catalog of the
// cloud double in memory.
class Library {
public:
    using Environment = std::map<std::string, std::optional<std::string>>;

    // The order of the steps matters. The cloud needs its catalog before the sync asks for it, and
    // before_start runs while no server exists yet, so files it lays down are in place when the
    // process starts.
    explicit Library(std::string catalog = generation_catalog(), Environment environment = {},
                     const std::function<void(const fs::path& app_folder)>& before_start = {}) {
        cloud_.set_catalog(std::move(catalog));
        if (before_start) before_start(app_folder());
        // emplace leaves an existing key alone, so a test that passes its own CLOUD_API_BASE_URL
        // keeps it.
        environment.emplace("CLOUD_API_BASE_URL", cloud_.base_url());
        serve_.emplace(folder_, std::move(environment));
        fs::create_directories(folder_ / "ws");
        // Keeps the path as the server answers it, not as it was sent. The tests compare it with
        // paths in later answers, so both sides must use the server's spelling.
        workspace_ = ok("set_workspace_directory", {{"path", (folder_ / "ws").string()}}).get<std::string>();
        ok("sync_products_from_cloud", {{"payload", json::object()}});
    }

    // A wrong status is recorded without ending the test, since gtest's ASSERT macros can't be
    // used in a function that returns a value. The caller then goes on with whatever was answered.
    json ok(const std::string& command, const json& arguments = json::object()) const {
        auto [status, answer] = serve_->call_json(command, arguments);
        EXPECT_EQ(status, 200) << command << " " << arguments.dump() << ": " << answer.dump();
        return answer;
    }

    // The error text of a call that must be refused.
    std::string refused(const std::string& command, const json& arguments) const {
        auto [status, answer] = serve_->call_json(command, arguments);
        EXPECT_EQ(status, 400) << command << " " << arguments.dump() << ": " << answer.dump();
        // A plain string comes back without JSON quotes, ready to compare with the expected
        // message. Anything else is dumped whole, so a mismatch shows the full answer.
        return answer.is_string() ? answer.get<std::string>() : answer.dump();
    }

    // Polls up to 1500 times with 20 ms between, so about 30 seconds plus the time of the calls.
    // It waits for one exact status: a task that settles in another one uses up the whole wait
    // before the failure is reported.
    json wait_for_task(const std::string& id, const std::string& status) const {
        json task;
        for (int attempt = 0; attempt < 1500; ++attempt) {
            task = ok("get_task", {{"payload", {{"taskId", id}}}});
            // The object check comes first because indexing a JSON string by key throws, and a
            // failed call can answer with a string.
            if (task.is_object() && task["status"] == status) return task;
            std::this_thread::sleep_for(20ms);
        }
        ADD_FAILURE() << id << " never reached " << status << ": " << task.dump();
        return task;
    }

    // Built from the temporary folder alone, so it can be used before the server is started, as
    // the constructor does for before_start.
    fs::path app_folder() const { return folder_ / "appdata" / "com.quorvel.ai"; }
    // Each call opens a new handle on the database file the server uses, so rows and triggers
    // written here affect the running application.
    RawDb raw() const { return RawDb(infra::db::database_path(app_folder())); }
    // The number comes back as text, which is why callers compare it with "0" or "1". The table
    // name goes into the SQL as it is.
    std::string count(const std::string& table) const { return raw().scalar("SELECT COUNT(*) FROM " + table); }
    std::string app_log() const {
        return testing::ChildProcess::read(app_folder() / ".local" / "data" / "logs" / "app.log");
    }

    const fs::path& folder() const { return folder_.path(); }
    const fs::path& workspace() const { return workspace_; }
    CloudDouble& cloud() { return cloud_; }

private:
    // Members are destroyed in reverse order: the server object goes before the cloud double it
    // calls and before the folder it works in. Keep this order when adding members.
    TempFolder folder_;
    CloudDouble cloud_;
    // Optional because it can't be built in the initializer list: the catalog and the files of
    // before_start have to be there first.
    std::optional<ServeProcess> serve_;
    fs::path workspace_;
};

// Most library commands read their arguments from under one "payload" key; set_workspace_directory
// takes its path directly.
json payload(const json& value) { return {{"payload", value}}; }

// Binary mode and the string_view keep line ends and zero bytes as given. The stream is a
// temporary that closes at the end of its statement, so the file is complete when the function
// returns.
void write_library_file(const fs::path& path, std::string_view bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}


// The two generated libraries, told apart by their words.
struct Generated {
    std::string create;
    std::string regenerate;
    std::string list;
    // Used twice: as the key of the item in the answer to create, and as the prefix of the item's
    // id.
    std::string item_key;
    std::string name_key;
    std::string product_type;
    // The library's folder directly under the workspace, which the server puts into the form as
    // output_dir.
    std::string folder;
    std::string table;
    int points;
};
// Filled by position, and most fields are strings, so a swapped pair would still compile. Keep the
// order of the struct.
const Generated kModels{"create_model_library_item", "regenerate_model_library_item", "list_model_library_items",
                        "model", "model_name", "cloud.model_generate", "模特库", "model_library", kModelPoints};
const Generated kScenes{"create_scene_library_item", "regenerate_scene_library_item", "list_scene_library_items",
                        "scene", "scene_name", "cloud.scene_generate", "场景库", "scene_library", kScenePoints};

// Runs the same steps for both kinds: three items under one name, then the stored rows, then the
// failure that the refused debit brings about.
TEST(ModelSceneLibrary, CreatingUnderOneNameNumbersTheBaseNameAndOnlyTheTaskHoldsTheToken) {
    Library library;
    // Every debit is refused with 409, so no task gets as far as making an image and each one ends
    // in a failure with a known message.
    library.cloud().always("POST", "/points/cloud-task/debit",
                           testing::CloudAnswer::json(R"({"message":"积分不够"})", 409));
    EXPECT_EQ(library.ok("list_model_library_items"), json::array());
    EXPECT_EQ(library.ok("list_scene_library_items"), json::array());

    for (const Generated* kind : {&kModels, &kScenes}) {
        SCOPED_TRACE(kind->create);
        const std::string folder = (library.workspace() / kind->folder).string();
        std::vector<std::string> task_ids;
        // The second name has a blank before it and an ideographic space after it. All three must
        // count as the same name once trimmed, and so compete for the same base name.
        const std::string names[] = {"Anna", " Anna\u3000", "Anna"};
        for (const auto& name : names) {
            // Apart from the name and style, these are values the page must not decide. The server
            // replaces output_dir and custom_base_name with its own and takes both token keys out
            // of what it returns.
            json form = {{kind->name_key, name},
                         {"style", "studio"},
                         {"output_dir", "/somewhere/else"},
                         {"custom_base_name", "Chosen"},
                         {"__cloudAccessToken", "page-put-this-here"},
                         {"access_token", "form-token-9"}};
            // The token that counts travels beside the form, not in it.
            json created = library.ok(kind->create, payload({{"formInput", form}, {"accessToken", kAccessToken}}));
            const json& item = created[kind->item_key];
            const json& task = created["task"];
            task_ids.push_back(task["id"]);
            // The item's id is derived from its task: a task "task-1" would give the model
            // "model-task-1".
            EXPECT_EQ(item["id"], std::string(kind->item_key) + "-" + task["id"].get<std::string>());
            EXPECT_EQ(item["name"], "Anna") << "stored trimmed";
            EXPECT_EQ(item["status"], "generating");
            EXPECT_EQ(item["lastTaskId"], task["id"]);
            EXPECT_EQ(item["imagePath"], "");
            EXPECT_TRUE(item["errorMessage"].is_null());
            EXPECT_FALSE(item["formInput"].contains("__cloudAccessToken"));
            EXPECT_FALSE(item["formInput"].contains("access_token"));
            EXPECT_EQ(item["formInput"]["output_dir"], folder);
            EXPECT_EQ(item["formInput"]["style"], "studio");
            EXPECT_EQ(item["formInput"][kind->name_key], name) << "the form keeps the name as sent";
            EXPECT_EQ(task["productType"], kind->product_type);
            EXPECT_EQ(task["executorType"], "cloud");
            EXPECT_EQ(task["pointsSpent"], kind->points);
            EXPECT_FALSE(task["input"].contains("__cloudAccessToken")) << "the token never returns to the page";
            // The task shows the page the same cleaned form as the item, although its stored input
            // also holds the sealed tokens.
            EXPECT_EQ(task["input"], item["formInput"]);
        }
        json listed = library.ok(kind->list);
        ASSERT_EQ(listed.size(), 3u);
        std::vector<std::string> base_names;
        for (const auto& item : listed) base_names.push_back(item["formInput"]["custom_base_name"]);
        // "Anna" is free for the first item, the second gets "Anna2" and the third "Anna3". The
        // "Chosen" sent with the form appears nowhere.
        EXPECT_THAT(base_names, ::testing::UnorderedElementsAre("Anna", "Anna2", "Anna3"));
        EXPECT_TRUE(fs::is_directory(folder));

        // The token is stored with the task only, and there sealed.
        RawDb raw = library.raw();
        // In LIKE an underscore matches any one character, so these patterns catch slightly more
        // than the exact keys. As no row may match, that makes the check stricter, not looser.
        EXPECT_EQ(raw.scalar("SELECT COUNT(*) FROM " + kind->table +
                             " WHERE form_input_json LIKE '%__cloudAccessToken%' OR form_input_json LIKE '%secret%'"
                             " OR form_input_json LIKE '%access_token%' OR form_input_json LIKE '%form-token%'"),
                  "0");
        for (const auto& id : task_ids) {
            // The whole condition is evaluated by SQLite and yields 1 when each part holds. Both
            // keys must carry a value starting with "v1:", neither token may be readable, and the
            // "page-put" value must have given way to the one sent beside the form.
            EXPECT_EQ(raw.scalar(fmt::format("SELECT input_json LIKE '%\"__cloudAccessToken\":\"v1:%' AND input_json "
                                             "NOT LIKE '%secret%' AND input_json NOT LIKE '%page-put%' AND input_json LIKE "
                                             "'%\"access_token\":\"v1:%' AND input_json NOT LIKE '%form-token%' FROM tasks "
                                             "WHERE id = '{}'",
                                             id)),
                      "1");
        }

        // A refused debit fails the task, and the worker fails the item with it.
        json failed = library.wait_for_task(task_ids.back(), "failed");
        EXPECT_EQ(failed["error"], "积分不够");
        // The item follows right after the task's failure is written.
        json newest;
        // The task is seen as failed before the item is updated, so checking the item at once
        // would be a race. The loop ends on any status other than "generating" and leaves the
        // verdict to the checks below.
        for (int attempt = 0; attempt < 1500; ++attempt) {
            // The list has the newest item first, so index 0 is the third one created. The
            // lastTaskId check below confirms it.
            newest = library.ok(kind->list)[0];
            if (newest["status"] != "generating") break;
            std::this_thread::sleep_for(20ms);
        }
        EXPECT_EQ(newest["lastTaskId"], task_ids.back());
        EXPECT_EQ(newest["status"], "failed");
        EXPECT_EQ(newest["errorMessage"], "积分不够");
    }
}

TEST(ModelSceneLibrary, AFormThatIsNotAnObjectOrHasNoNameLeavesNoTaskAndNoRow) {
    Library library;
    struct Case {
        const Generated* kind;
        json form_input;
        std::string message;
    };
    // A name that is a number or null counts as missing, and so does one made up of blanks,
    // including the ideographic and the no-break space. The name key of the other kind doesn't
    // help either.
    const Case cases[] = {
        {&kModels, json::array({{{"model_name", "Anna"}}}), "formInput 必须是对象"},
        {&kModels, "Anna", "formInput 必须是对象"},
        {&kModels, nullptr, "formInput 必须是对象"},
        {&kModels, {{"model_name", 5}}, "模特名字不能为空"},
        {&kModels, {{"model_name", "   "}}, "模特名字不能为空"},
        {&kModels, {{"model_name", "\u3000\u00a0"}}, "模特名字不能为空"},
        {&kModels, {{"scene_name", "Anna"}}, "模特名字不能为空"},
        {&kScenes, json::array(), "formInput 必须是对象"},
        {&kScenes, {{"scene_name", nullptr}}, "场景名称不能为空"},
        {&kScenes, {{"scene_name", ""}}, "场景名称不能为空"},
        {&kScenes, {{"model_name", "Beach"}}, "场景名称不能为空"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kind->create + " " + c.form_input.dump());
        EXPECT_EQ(library.refused(c.kind->create, payload({{"formInput", c.form_input}, {"accessToken", "t"}})), c.message);
        // No item has the id "any", yet the answer is about the form. So the form is checked
        // before the item is looked up; the other order would answer that the item does not exist.
        EXPECT_EQ(library.refused(c.kind->regenerate,
                                  payload({{"id", "any"}, {"formInput", c.form_input}, {"accessToken", "t"}})),
                  c.message);
    }
    // Both commands have to refuse before their first write. A task stored ahead of the check
    // would show up here.
    EXPECT_EQ(library.count("tasks"), "0");
    EXPECT_EQ(library.count("model_library"), "0");
    EXPECT_EQ(library.count("scene_library"), "0");
}

TEST(ModelSceneLibrary, RegenerateRefusesBeforeItCreatesATaskAndResetsTheItemUnderANewBaseName) {
    Library library;
    // This first creation takes the base name "Anna", on which the numbering at the end of the
    // test depends.
    json anna = library.ok("create_model_library_item",
                           payload({{"formInput", {{"model_name", "Anna"}}}, {"accessToken", kAccessToken}}))["model"];
    const fs::path scene_source = library.folder() / "beach.png";
    write_library_file(scene_source, "beach bytes");
    json imported = library.ok("import_scene_library_item",
                               payload({{"sceneName", "Beach"}, {"sourceImagePath", scene_source.string()}}));
    // One task for two items: an import stores its scene without making a task. The count is the
    // baseline for the refusals below.
    ASSERT_EQ(library.count("tasks"), "1");

    struct Case {
        std::string command;
        std::string id;
        json form_input;
        std::string message;
    };
    // Ids are matched exactly and as plain data: a leading blank makes an id unknown, and one with
    // a quote and SQL in it is simply not found. A model's id means nothing to the scene command.
    // An imported scene does exist, so it is refused with a message of its own.
    const Case cases[] = {
        {"regenerate_model_library_item", "model-nobody", {{"model_name", "Anna"}}, "模特不存在"},
        {"regenerate_model_library_item", "x'); DROP TABLE model_library;--", {{"model_name", "Anna"}}, "模特不存在"},
        {"regenerate_model_library_item", " " + anna["id"].get<std::string>(), {{"model_name", "Anna"}}, "模特不存在"},
        {"regenerate_scene_library_item", "scene-nobody", {{"scene_name", "Beach"}}, "场景不存在"},
        {"regenerate_scene_library_item", anna["id"], {{"scene_name", "Beach"}}, "场景不存在"},
        {"regenerate_scene_library_item", imported["id"], {{"scene_name", "Beach"}},
         "app_state_imported_scene_no_regenerate"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(library.refused(c.command, payload({{"id", c.id}, {"formInput", c.form_input}, {"accessToken", "t"}})),
                  c.message)
            << c.command << " " << c.id;
    }
    EXPECT_EQ(library.count("tasks"), "1") << "no refused regeneration left a task that spends points";
    // The refused regeneration must not have reset the imported scene to "generating" either.
    EXPECT_EQ(library.ok("list_scene_library_items")[0]["status"], "success");

    // A finished model made again under the same name.
    library.raw().exec(fmt::format("UPDATE model_library SET status = 'success', image_path = '/ws/模特库/Anna.png' "
                                   "WHERE id = '{}'",
                                   anna["id"].get<std::string>()));
    // The row was just set to success with an image path by SQL, so the reset of both is visible
    // in this answer.
    json again = library.ok("regenerate_model_library_item",
                            payload({{"id", anna["id"]},
                                     {"formInput", {{"model_name", " Anna "}, {"pose", "standing"}}},
                                     {"accessToken", kAccessToken}}));
    const json& model = again["model"];
    EXPECT_EQ(model["id"], anna["id"]);
    EXPECT_EQ(model["status"], "generating");
    EXPECT_EQ(model["imagePath"], "");
    EXPECT_EQ(model["lastTaskId"], again["task"]["id"]);
    // Regenerating gives the item a new task but keeps its id and creation time.
    EXPECT_NE(again["task"]["id"], anna["lastTaskId"]);
    EXPECT_EQ(model["createdAt"], anna["createdAt"]);
    EXPECT_EQ(model["formInput"]["pose"], "standing");
    // " Anna " is trimmed to "Anna", which this same row already holds as its base name, so the
    // next free one is "Anna2". Leaving the item itself out of the search would give "Anna" again.
    EXPECT_EQ(model["formInput"]["custom_base_name"], "Anna2") << "its own earlier base name counts as taken";
    EXPECT_FALSE(again["task"]["input"].contains("__cloudAccessToken"));
    // A second task but still one row: the item is updated in place.
    EXPECT_EQ(library.count("tasks"), "2");
    EXPECT_EQ(library.count("model_library"), "1");
}

// A local product whose runs never finish: they keep every worker busy, so
// the task of the test stays queued until the command is done with it.
std::string catalog_with_a_local_product() {
    // The override values are raw JSON text, so strings bring their own quotes. The package
    // reference joins the id and version that fx::package gets below, and the two must agree.
    const std::string product =
        fx::product("image.invert", {{"executionMode", "\"local\""},
                                     {"productPackageRef", "\"pkg-invert@1.0.0\""},
                                     {"form", "{\"fields\":[" + fx::form_field("image", {{"required", "true"}}) + "]}"}});
    return generation_catalog({product}, {fx::package("pkg-invert", "1.0.0", "image.invert")});
}

// Checks the step between storing a task and storing its item. If the second fails, the first must
// be undone by canceling, or a task without an item would stay in the queue.
TEST(ModelSceneLibrary, AnItemThatCannotBeStoredCancelsTheTaskMadeForIt) {
    TempFolder comfy_root;
    testing::ComfyUiDouble comfy(comfy_root / "comfyui");
    comfy.set_never_finish(true);
    Library library(catalog_with_a_local_product(), {{"COMFYUI_BASE_URL", comfy.base_url()}},
                    [](const fs::path& app) {
                        // Written through before_start, so the package's workflow is on disk
                        // before the server starts.
                        const fs::path workflow = app / ".local" / "data" / "product-packages" / "pkg-invert" /
                                                  "workspace.json";
                        // A graph of two nodes: node 2 saves output 0 of node 1. The doubled
                        // braces are literal here, because this text doesn't pass through fmt;
                        // they mark the places for the image and the output prefix.
                        const json invert{
                            {"1", {{"class_type", "LoadImage"}, {"inputs", {{"image", "{{image}}"}}}}},
                            {"2", {{"class_type", "SaveImage"},
                                   {"inputs", {{"images", {"1", 0}}, {"filename_prefix", "{{output_prefix}}"}}}}}};
                        write_library_file(workflow, json{{"prompt", invert}, {"version", 1}}.dump());
                    });
    const fs::path photo = library.folder() / "photo.png";
    testing::write_png(photo, 8, 8, {10, 20, 30});
    // Has to match the scheduler's limit. With fewer runs a worker would stay free and could pick
    // up the model task before it is canceled; with more, the wait below would never see them all
    // start.
    constexpr std::size_t kWorkers = 5;  // scheduler.max_concurrency when unset
    for (std::size_t index = 0; index < kWorkers; ++index) {
        library.ok("create_task", payload({{"productType", "image.invert"},
                                           {"input", {{"image", photo.string()},
                                                      {"output_dir", (library.folder() / "out").string()}}}}));
    }
    // Creating the tasks only queues them. Each prompt that reaches the double shows that one more
    // worker is occupied.
    for (int attempt = 0; attempt < 1500 && comfy.count("/prompt") < kWorkers; ++attempt)
        std::this_thread::sleep_for(20ms);
    // Ends the test if it doesn't hold, since the rest relies on no worker being free.
    ASSERT_EQ(comfy.count("/prompt"), kWorkers) << "every worker holds a run that never finishes";

    // A fault of the database after the task was stored.
    library.raw().exec(
        "CREATE TRIGGER refuse_models BEFORE INSERT ON model_library BEGIN SELECT RAISE(FAIL, 'disk said no'); END");
    // The trigger's text arrives unchanged as the error, which shows that the insert into
    // model_library was what failed.
    EXPECT_EQ(library.refused("create_model_library_item",
                              payload({{"formInput", {{"model_name", "Anna"}}}, {"accessToken", kAccessToken}})),
              "disk said no");
    // The refused call gives no task id, so the task is found by its product type. It is the only
    // one of that type here.
    const std::string task_id = library.raw().scalar("SELECT id FROM tasks WHERE product_type = 'cloud.model_generate'");
    ASSERT_THAT(task_id, StartsWith("task-"));
    EXPECT_EQ(library.ok("get_task", payload({{"taskId", task_id}}))["status"], "canceled");
    // The canceled task stays on record, while no item was stored for it.
    EXPECT_EQ(library.count("model_library"), "0");
}

TEST(ModelSceneLibrary, ImportCopiesUnderAFreeNameAndNeverReplacesAFile) {
    Library library;
    const fs::path scenes = library.workspace() / "场景库";
    const fs::path source = library.folder() / "in" / "photo.JPG";
    // The length is given because the bytes contain a zero, at which a plain C string would end: 3
    // + 1 + 10 + 2 = 16.
    write_library_file(source, std::string("\xff\xd8\xff\x00jpeg bytes\r\n", 16));

    // The source path is sent with blanks around it, so every import through this helper also
    // relies on the path being trimmed.
    auto import = [&](const std::string& name) {
        return library.ok("import_scene_library_item",
                          payload({{"sceneName", name}, {"sourceImagePath", "  " + source.string() + " "}}));
    };
    json first = import("a/b:c");
    EXPECT_THAT(first["id"].get<std::string>(), StartsWith("scene-import-"));
    EXPECT_THAT(first["lastTaskId"].get<std::string>(), StartsWith("scene-library-import-"));
    EXPECT_EQ(first["name"], "a/b:c");
    EXPECT_EQ(first["status"], "success");
    EXPECT_EQ(first["imported"], true);
    // The characters / and : each become an underscore, so "a/b:c" gives the stem "a_b_c", and the
    // extension .JPG is written in lower case. The item's own name stays as typed.
    EXPECT_EQ(first["imagePath"], (scenes / "a_b_c.jpg").string());
    EXPECT_EQ(first["formInput"],
              json({{"__sceneLibraryImported", true}, {"custom_base_name", "a_b_c"}, {"scene_name", "a/b:c"}}));
    EXPECT_EQ(testing::file_contents(scenes / "a_b_c.jpg"), testing::file_contents(source)) << "copied byte for byte";

    EXPECT_EQ(import("a/b:c")["imagePath"], (scenes / "a_b_c2.jpg").string());

    // A file no item knows holds the next name: it stays, and the copy counts on.
    write_library_file(scenes / "a_b_c3.jpg", "someone else's");
    json third = import("a?b|c");
    // "a?b|c" comes down to the same stem as "a/b:c". Items hold "a_b_c" and "a_b_c2" and the
    // planted file holds "a_b_c3", so the copy becomes "a_b_c4".
    EXPECT_EQ(third["imagePath"], (scenes / "a_b_c4.jpg").string());
    EXPECT_EQ(third["formInput"]["custom_base_name"], "a_b_c4");
    EXPECT_EQ(testing::file_contents(scenes / "a_b_c3.jpg"), "someone else's");

    // The numbering goes by the items' base names: a name whose file is gone stays taken.
    fs::remove(scenes / "a_b_c.jpg");
    // The first item's row still holds "a_b_c" although its file is gone, so the count runs past
    // 2, 3 and 4 to 5. Looking at files alone would have handed out "a_b_c" again.
    EXPECT_EQ(import("a/b:c")["imagePath"], (scenes / "a_b_c5.jpg").string());

    std::vector<std::string> files;
    for (const auto& entry : fs::directory_iterator(scenes)) files.push_back(entry.path().filename().string());
    EXPECT_THAT(files, ::testing::UnorderedElementsAre("a_b_c2.jpg", "a_b_c3.jpg", "a_b_c4.jpg", "a_b_c5.jpg"))
        << "nothing staged is left behind";

    // A row that cannot be stored takes its copy with it: no file is left that no item names.
    library.raw().exec(
        "CREATE TRIGGER refuse_scenes BEFORE INSERT ON scene_library BEGIN SELECT RAISE(FAIL, 'disk said no'); END");
    // The insert fails once the copy has been made, so the server has to remove the file again.
    // The folder listing below must equal the one before.
    EXPECT_EQ(library.refused("import_scene_library_item",
                              payload({{"sceneName", "a/b:c"}, {"sourceImagePath", source.string()}})),
              "disk said no");
    files.clear();
    for (const auto& entry : fs::directory_iterator(scenes)) files.push_back(entry.path().filename().string());
    EXPECT_THAT(files, ::testing::UnorderedElementsAre("a_b_c2.jpg", "a_b_c3.jpg", "a_b_c4.jpg", "a_b_c5.jpg"));
    // Four files and four rows, but not a perfect match: "a_b_c3.jpg" belongs to no item, and the
    // row for "a_b_c" has lost its file.
    EXPECT_EQ(library.count("scene_library"), "4");
}

TEST(ModelSceneLibrary, ImportTurnsAnyNameIntoASafeStemAndRefusesWhatNamesNoFile) {
    Library library;
    const fs::path scenes = library.workspace() / "场景库";
    const fs::path source = library.folder() / "in" / "shot.png";
    write_library_file(source, "png bytes");

    struct Named {
        std::string name;
        std::string stem;
    };
    const std::string long_name(10000, 'n');
    // Blanks and dots go from both ends, while control characters and reserved ones each become an
    // underscore. A stem is cut at 80 characters. In the last case the cut leaves 79 m's and a
    // dot, and the dot goes too, so the ends are cleaned again after the cut.
    const Named named[] = {
        {" . x . ", "x"},
        {"..a..", "a"},
        {"tab\there\x1f", "tab_here_"},
        {"q\"u<o>t*e", "q_u_o_t_e"},
        {"\u00a0海边\u3000", "海边"},
        {long_name, std::string(80, 'n')},
        {std::string(79, 'm') + ". tail", std::string(79, 'm')},
    };
    for (const auto& c : named) {
        json scene = library.ok("import_scene_library_item",
                                payload({{"sceneName", c.name}, {"sourceImagePath", source.string()}}));
        EXPECT_EQ(scene["imagePath"], (scenes / (c.stem + ".png")).string()) << c.name.substr(0, 20);
        EXPECT_EQ(scene["formInput"]["custom_base_name"], c.stem);
        // The stored name loses only the white space at its ends: " . x . " stays ". x ." as a
        // name, though its stem is "x".
        EXPECT_EQ(scene["name"], std::string(platform::trim_white_space(c.name)));
    }
    EXPECT_EQ(library.ok("list_scene_library_items").size(), std::size(named));
    EXPECT_EQ(library.raw().scalar(fmt::format("SELECT length(name) FROM scene_library WHERE name LIKE 'nnn%'")),
              "10000")
        << "the item keeps the whole name";

    // A folder and a pipe with a proper image extension, to show that the type of the file counts
    // and not its name. Opening a pipe for reading blocks until someone writes, so the server has
    // to refuse it before opening it.
    fs::create_directories(library.folder() / "in" / "folder.png");
    const fs::path fifo = library.folder() / "in" / "pipe.png";
    // Has to succeed: without the pipe its case would just repeat the one for a missing file,
    // which expects the same message.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    write_library_file(library.folder() / "in" / "noext", "x");
    // A leading dot begins a hidden file's name and not an extension, so ".png" has none. "a."
    // ends in a dot with nothing after it and is refused the same way.
    write_library_file(library.folder() / "in" / ".png", "x");
    write_library_file(library.folder() / "in" / "a.", "x");
    struct Refused {
        std::string name;
        std::string path;
        std::string message;
    };
    // A name of blanks is empty after trimming. One of dots is not, but nothing remains of it as a
    // stem, so it gets a different message. The rows named "ok" have a usable name, which leaves
    // the source path as the reason.
    const Refused refused[] = {
        {"", source.string(), "app_state_scene_name_empty"},
        {" \u3000 ", source.string(), "app_state_scene_name_empty"},
        {"\u00a0", source.string(), "app_state_scene_name_empty"},
        {"...", source.string(), "app_state_scene_name_invalid_chars"},
        {" . . ", source.string(), "app_state_scene_name_invalid_chars"},
        {"ok", (library.folder() / "in" / "folder.png").string(), "app_state_scene_image_invalid"},
        {"ok", fifo.string(), "app_state_scene_image_invalid"},
        {"ok", (library.folder() / "in" / "missing.png").string(), "app_state_scene_image_invalid"},
        {"ok", "   ", "app_state_scene_image_invalid"},
        {"ok", (library.folder() / "in" / "noext").string(), "app_state_scene_image_ext_unknown"},
        {"ok", (library.folder() / "in" / ".png").string(), "app_state_scene_image_ext_unknown"},
        {"ok", (library.folder() / "in" / "a.").string(), "app_state_scene_image_ext_unknown"},
    };
    // Taken after the successful imports, so that one refused call leaving a row or a staged file
    // changes a count.
    const auto rows_before = library.count("scene_library");
    std::size_t files_before = std::distance(fs::directory_iterator(scenes), fs::directory_iterator());
    for (const auto& c : refused) {
        EXPECT_EQ(library.refused("import_scene_library_item",
                                  payload({{"sceneName", c.name}, {"sourceImagePath", c.path}})),
                  c.message)
            << c.name << " " << c.path;
    }
    EXPECT_EQ(library.count("scene_library"), rows_before);
    EXPECT_EQ(std::distance(fs::directory_iterator(scenes), fs::directory_iterator()), files_before);
}

// The row goes even when the image is kept because it lies elsewhere. It stays only when an image
// inside the library folder can't be removed.
TEST(ModelSceneLibrary, DeleteRemovesOnlyAnImageInsideItsLibraryFolderAndTheRowAfterIt) {
    Library library;
    const fs::path ws = library.workspace();
    const fs::path outside = library.folder() / "home";
    write_library_file(outside / "notes.txt", "keep me");
    write_library_file(ws / "notes.txt", "keep me too");
    write_library_file(ws / "模特库" / "Anna.png", "anna");
    write_library_file(ws / "模特库" / "Bella.png", "bella");
    // The folder name in another spelling of the language, which also counts as a model library
    // folder.
    write_library_file(ws / "模特庫" / "Cora.png", "cora");
    write_library_file(ws / "场景库" / "Scene.png", "scene in the wrong library");
    fs::create_directories(ws / "模特库" / "a-folder.png");
    // Two links that need opposite handling: link.png is an entry of the library and may go, while
    // the directory link "home" only leads to a file that lives outside.
    fs::create_symlink(outside / "notes.txt", ws / "模特库" / "link.png");
    fs::create_directory_symlink(outside, ws / "模特库" / "home");

    struct Case {
        std::string id;
        std::string image_path;
        bool row_goes;
        std::optional<fs::path> removed;  // what must be gone afterwards
    };
    // A path has to be judged by where it leads, not by how it begins. The dot-dot and
    // through-link paths all start in the library folder but end outside it, so their files stay.
    // For "link" just the folder is resolved and not the last name, so the link goes and its
    // target remains. The library folder doesn't count as inside itself.
    const Case cases[] = {
        {"inside", (ws / "模特库" / "Anna.png").string(), true, ws / "模特库" / "Anna.png"},
        {"blanks", "  " + (ws / "模特库" / "Bella.png").string() + "\t", true, ws / "模特库" / "Bella.png"},
        {"other-language", (ws / "模特庫" / "Cora.png").string(), true, ws / "模特庫" / "Cora.png"},
        {"link", (ws / "模特库" / "link.png").string(), true, ws / "模特库" / "link.png"},
        {"gone", (ws / "模特库" / "never-there.png").string(), true, std::nullopt},
        {"no-image", "", true, std::nullopt},
        {"dot-dot", (ws / "模特库" / ".." / "notes.txt").string(), true, std::nullopt},
        {"dot-dot-twice", (ws / "模特库" / ".." / ".." / "home" / "notes.txt").string(), true, std::nullopt},
        {"through-link", (ws / "模特库" / "home" / "notes.txt").string(), true, std::nullopt},
        {"absolute-outside", (outside / "notes.txt").string(), true, std::nullopt},
        {"wrong-library", (ws / "场景库" / "Scene.png").string(), true, std::nullopt},
        {"library-itself", (ws / "模特库").string(), true, std::nullopt},
        {"folder", (ws / "模特库" / "a-folder.png").string(), false, std::nullopt},
    };
    RawDb raw = library.raw();
    for (const auto& c : cases) {
        // The doubled braces in the fmt text store an empty JSON object as the form. All rows are
        // planted before the first delete, so each delete also runs with the others present.
        raw.exec(fmt::format("INSERT INTO model_library (id, name, status, form_input_json, image_path, last_task_id, "
                             "created_at, updated_at) VALUES ('{}', 'n', 'success', '{{}}', '{}', 't', 1, 1)",
                             c.id, c.image_path));
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        if (c.row_goes) {
            EXPECT_EQ(library.ok("delete_model_library_item", payload({{"id", c.id}})), nullptr);
        } else {
            // The image is removed before the row, so a failure here keeps the row, and the item
            // doesn't vanish while its image is still there.
            EXPECT_THAT(library.refused("delete_model_library_item", payload({{"id", c.id}})),
                        StartsWith("app_state_delete_model_image_failed:Is a directory"));
        }
        EXPECT_EQ(raw.scalar(fmt::format("SELECT COUNT(*) FROM model_library WHERE id = '{}'", c.id)),
                  c.row_goes ? "0" : "1");
        if (c.removed) {
            // symlink_status looks at the name itself. A plain exists would follow a link and
            // report a dangling one as gone.
            EXPECT_FALSE(fs::exists(fs::symlink_status(*c.removed))) << *c.removed;
        }
    }
    EXPECT_EQ(testing::file_contents(outside / "notes.txt"), "keep me") << "a link is removed as a link";
    EXPECT_EQ(testing::file_contents(ws / "notes.txt"), "keep me too");
    EXPECT_EQ(testing::file_contents(ws / "场景库" / "Scene.png"), "scene in the wrong library");
    EXPECT_TRUE(fs::is_directory(ws / "模特库" / "a-folder.png"));
    EXPECT_TRUE(fs::is_directory(ws / "模特库"));
    // An image that is kept leaves a line in the log with its path, the item and the reason, since
    // the command's answer is the same as for a removed one.
    EXPECT_THAT(library.app_log(), HasSubstr("kept model image " + (outside / "notes.txt").string() +
                                             " of item absolute-outside: it lies outside the model library folder"));

    // Deleting an unknown id succeeds and answers null, so repeating a delete is no error.
    EXPECT_EQ(library.ok("delete_model_library_item", payload({{"id", "nobody"}})), nullptr);
    EXPECT_EQ(library.ok("delete_scene_library_item", payload({{"id", "nobody"}})), nullptr);

    // The scene twin looks in the scene folders.
    raw.exec(fmt::format("INSERT INTO scene_library (id, name, status, form_input_json, image_path, last_task_id, "
                         "created_at, updated_at) VALUES ('s', 'n', 'success', '{{}}', '{}', 't', 1, 1)",
                         (ws / "场景库" / "Scene.png").string()));
    EXPECT_EQ(library.ok("delete_scene_library_item", payload({{"id", "s"}})), nullptr);
    // This is the file that the model command had to leave alone above. The same path is removed
    // once the item belongs to the scene library.
    EXPECT_FALSE(fs::exists(ws / "场景库" / "Scene.png"));
    EXPECT_EQ(library.count("scene_library"), "0");
}

}  // namespace
}  // namespace vantro::api::asset_library
