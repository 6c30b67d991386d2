// The control endpoints a browser road of the product workspace needs beyond
// the cloud's: its catalog, the option lists of its feature dialogs, the
// tasks the cloud took with what was uploaded, holds that keep tasks running
// and the statuses they end with, and real media made and read back in this
// process (libvips, Debian's ffmpeg), so the test in another language keeps
// no copy of them.
#include <algorithm>
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>

#include "platform/child_process.h"
#include "support/cloud_double_control.h"
#include "support/image_fixtures.h"
#include "support/media_fixtures.h"
#include "support/rapidocr_standin.h"
#include "support/workspace_catalog.h"

namespace vantro::testing {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// Call this once a handler has its whole answer: set_content replaces an earlier body, which lets
// with_body turn a late failure into an error reply.
void workspace_reply(httplib::Response& response, const json& body, int status = 200) {
    response.status = status;
    response.set_content(body.dump(), "application/json");
}

// The handler's body, its JSON read; any failure is answered 400 with its reason.
template <class Body>
httplib::Server::Handler with_body(Body body) {
    // The returned handler holds its own copy of `body`, so it stays usable after this call and
    // for each request the server gives it.
    return [body](const httplib::Request& request, httplib::Response& response) {
        try {
            // An empty request body counts as {}, so a handler whose members are all optional can
            // be called without one. Text that is not JSON makes parse throw, which ends in the
            // 400 below.
            json parsed = request.body.empty() ? json::object() : json::parse(request.body);
            body(parsed, response);
        } catch (const std::exception& error) {
            // A missing member, a member of the wrong type, an invalid_argument from a check and a
            // runtime_error from a tool all arrive here. Handlers can therefore throw at the point
            // of failure instead of building error answers themselves.
            workspace_reply(response, json{{"error", error.what()}}, 400);
        }
    };
}

// A fixture path the test named: absolute, and inside the system's temporary
// folder once `..` and links are resolved, so the control server cannot be
// made to write or read anywhere else.
fs::path fixture_path(const json& body, const char* key) {
    // A missing key or a value that is not a string throws here, before the file system is
    // touched.
    const fs::path given = body.at(key).get<std::string>();
    if (!given.is_absolute()) throw std::invalid_argument(std::string(key) + " must be absolute");
    // The temporary folder may itself be reached through a link, so both sides are resolved before
    // they are compared. weakly_canonical accepts a path whose last parts do not exist yet, which
    // a fixture still to be written needs.
    const fs::path root = fs::weakly_canonical(fs::temp_directory_path());
    const fs::path resolved = fs::weakly_canonical(given);
    // The paths are compared component by component, not as text. With the root /tmp,
    // "/tmp/a/../../etc/x" resolves to /etc/x and differs at "etc"; "/tmpfoo/x" differs too,
    // though its text starts with "/tmp". In both cases `end` stops short of root.end().
    const auto [end, _] = std::mismatch(root.begin(), root.end(), resolved.begin(), resolved.end());
    // The temporary folder itself is refused as well, since a fixture has to be something below
    // it.
    if (end != root.end() || resolved == root) throw std::invalid_argument(std::string(key) + " must lie in " + root.string());
    // Callers must use this resolved path rather than the text from the body, so that what they
    // open is what was checked.
    return resolved;
}

// Width and height of an uploaded picture, none for other bytes.
std::optional<std::pair<int, int>> picture_size(const std::string& bytes) {
    if (bytes.empty()) return std::nullopt;
    require_vips();
    VipsImage* image = vips_image_new_from_buffer(bytes.data(), bytes.size(), "", nullptr);
    // Bytes that are no picture are an expected case here. The message libvips left in its error
    // buffer is cleared so it does not turn up in the report of a later, unrelated failure.
    if (image == nullptr) {
        vips_error_clear();
        return std::nullopt;
    }
    std::pair<int, int> size{vips_image_get_width(image), vips_image_get_height(image)};
    // The image was handed over with a reference this function owns. The size is copied out first
    // because the image must not be read after the unref.
    g_object_unref(image);
    return size;
}

// Describes a task for the test with its uploads as facts, not bytes. Form fields, which are parts
// without a file name, are left out, and a part gets width and height when libvips can read it as
// a picture.
json task_record(const ServiceTask& task) {
    json parts = json::array();
    for (const auto& part : task.parts) {
        if (part.file_name.empty()) continue;
        json record{{"name", part.name}, {"fileName", part.file_name}, {"contentType", part.content_type}, {"length", part.length}};
        if (auto size = picture_size(part.bytes)) {
            record["width"] = size->first;
            record["height"] = size->second;
        }
        parts.push_back(record);
    }
    return {{"id", task.id},         {"productType", task.product_type}, {"clientTaskId", task.client_task_id},
            {"status", task.status()}, {"held", task.held},              {"input", task.input},
            {"parts", parts}};
}

// Paints a plain canvas and then the listed rectangles. The path is checked first and the file
// written last, so a body that fails part way, such as a rectangle without "width", leaves no
// picture behind.
void write_fixture_image(const json& body) {
    const fs::path path = fixture_path(body, "path");
    vips::VImage image = solid_image(body.at("width").get<int>(), body.at("height").get<int>(),
                                     body.at("pixel").get<std::vector<double>>());
    // Drawing works in place, on pixels in memory.
    image = image.copy_memory();
    // Rectangles are filled in the order given, so a later one covers an earlier one where they
    // overlap. Without "rects" the canvas stays plain.
    for (const auto& rect : body.value("rects", json::array())) {
        image.draw_rect(rect.at("pixel").get<std::vector<double>>(), rect.at("x").get<int>(), rect.at("y").get<int>(),
                                rect.at("width").get<int>(), rect.at("height").get<int>(),
                                vips::VImage::option()->set("fill", true));
    }
    fs::create_directories(path.parent_path());
    // libvips picks the file format from the suffix of the path, so the test chooses PNG, JPEG or
    // another by the name it gives.
    image.write_to_file(path.c_str());
}

json read_fixture_image(const json& body) {
    const fs::path path = fixture_path(body, "path");
    require_vips();
    // Random access lets getpoint below read a pixel at any position; a sequential image could be
    // read just from top to bottom.
    vips::VImage image = vips::VImage::new_from_file(path.c_str(), vips::VImage::option()->set("access", VIPS_ACCESS_RANDOM));
    const ImageFacts facts = read_image(path);
    // "pixel" holds one number per band, taken at x and y, or at the top left corner when the body
    // names no position.
    return {{"width", facts.width},
            {"height", facts.height},
            {"bands", facts.bands},
            {"loader", facts.loader},
            {"pixel", image.getpoint(body.value("x", 0), body.value("y", 0))}};
}

json probe_fixture_video(const json& body) {
    const fs::path path = fixture_path(body, "path");
    platform::ChildSpec spec;
    spec.program = "/usr/bin/ffprobe";
    // "-v error" keeps the captured error text down to real errors, "v:0" picks the first video
    // stream, and the duration is that of the container, not of the stream.
    spec.arguments = {"-v", "error", "-select_streams", "v:0", "-show_entries", "stream=width,height:format=duration",
                      "-of", "json", path.string()};
    spec.standard_output = platform::ChildOutput::capture();
    spec.standard_error = platform::ChildOutput::capture();
    auto run = platform::run_child(spec);
    // Two failures meet here: the child gave no result, and then its message is reported, or it
    // ran and ended badly, and then ffprobe's own error text is.
    if (!run || !run->status.success())
        throw std::runtime_error("ffprobe failed: " + (run ? run->standard_error : run.message()));
    const json probed = json::parse(run->standard_output);
    // A file without a video stream gives an empty list, so at(0) throws and the test gets a 400.
    const json& stream = probed.at("streams").at(0);
    // ffprobe writes the duration as a JSON string, such as "2.000000", hence stod; width and
    // height are numbers already.
    return {{"duration", std::stod(probed.at("format").at("duration").get<std::string>())},
            {"width", stream.at("width")},
            {"height", stream.at("height")}};
}

// Both folders are checked before anything is written, so one bad path leaves the other folder
// untouched.
json write_rapidocr(const json& body) {
    const fs::path package = fixture_path(body, "packageFolder");
    const fs::path runtime_root = fixture_path(body, "runtimeRoot");
    write_rapidocr_standin(package);
    const fs::path models = write_ppocr_models(runtime_root);
    const fs::path rows = package / "rows.json";
    // The unnamed stream is closed at the end of this statement, so the rows are on disk before
    // the reply tells the test where they are.
    std::ofstream(rows) << json{{"rows", body.value("rows", json::array())}}.dump();
    return {{"rowsFile", rows.string()}, {"logFile", (package / "constructed.json").string()}, {"models", models.string()}};
}

json workspace_option_lists() {
    json lists = json::object();
    for (const auto& key : workspace_option_keys()) lists[key] = workspace_option_list(key);
    return lists;
}

// Tells a missing member from a bad one: missing gives none, while null, a number or "" throws. So
// {"productType": ""} sent to release is refused instead of being taken as "every type".
std::optional<std::string> optional_text(const json& body, const char* key) {
    auto found = body.find(key);
    if (found == body.end()) return std::nullopt;
    if (!found->is_string() || found->get<std::string>().empty()) throw std::invalid_argument(std::string(key) + " must be a text");
    return found->get<std::string>();
}

}  // namespace

// Installs the option lists and the result media of the workspace's product types. The media reach
// tasks created afterwards; a task already taken keeps the output it has.
void TestDoubles::serve_workspace() {
    for (const auto& key : workspace_option_keys()) cloud_.set_product_option(key, workspace_option_list(key).dump());
    for (const auto& [product_type, media] : workspace_result_media()) tasks_.set_result_media(product_type, media);
}

// Adds the workspace's control routes. Several handlers keep `this`, so the object must stay alive
// as long as the control server answers requests.
void TestDoubles::route_workspace_control() {
    const std::string base = "/__control";
    control_.Post(base + "/workspace-catalog", with_body([this](const json&, httplib::Response& response) {
                      // The same JSON is served by the cloud and returned to the test, so the test
                      // can compare the page with exactly what the cloud offers.
                      const json catalog = workspace_catalog();
                      cloud_.set_catalog(catalog.dump());
                      workspace_reply(response, catalog);
                  }));
    // Reading the lists changes nothing; the POST on the same path is what makes the cloud serve
    // them.
    control_.Get(base + "/workspace-options", [](const httplib::Request&, httplib::Response& response) {
        workspace_reply(response, workspace_option_lists());
    });
    control_.Post(base + "/workspace-options", with_body([this](const json&, httplib::Response& response) {
                      serve_workspace();
                      workspace_reply(response, workspace_option_lists());
                  }));
    control_.Post(base + "/tasks/hold", with_body([this](const json& body, httplib::Response& response) {
                      // With both members given, productType wins and "next" is not looked at.
                      if (auto product_type = optional_text(body, "productType")) {
                          tasks_.hold_product_type(*product_type);
                      } else if (body.contains("next")) {
                          const json& next = body.at("next");
                          // true holds one task and 3 holds three. false, 0, -1 and 2.0 are
                          // refused: the parser stores whole numbers without a minus sign as
                          // unsigned, and the others fail that test.
                          if (next.is_boolean() && next.get<bool>()) tasks_.hold_next(1);
                          else if (next.is_number_unsigned() && next.get<std::size_t>() > 0) tasks_.hold_next(next.get<std::size_t>());
                          else throw std::invalid_argument("next must be true or a count above 0");
                      } else {
                          throw std::invalid_argument("give productType or next");
                      }
                      workspace_reply(response, json{{"ok", true}});
                  }));
    control_.Post(base + "/tasks/release", with_body([this](const json& body, httplib::Response& response) {
                      // All three texts are read before release runs, so a bad one throws with
                      // nothing released. Without productType the holds of all types end.
                      const std::size_t released = tasks_.release(optional_text(body, "productType"), optional_text(body, "status"),
                                                                  optional_text(body, "errorMessage"));
                      workspace_reply(response, json{{"released", released}});
                  }));
    control_.Post(base + "/tasks/status", with_body([this](const json& body, httplib::Response& response) {
                      const auto status = optional_text(body, "status");
                      if (!status) throw std::invalid_argument("status must be a text");
                      std::optional<std::string> id = optional_text(body, "id");
                      if (!id) {
                          const auto client_task_id = optional_text(body, "clientTaskId");
                          if (!client_task_id) throw std::invalid_argument("give id or clientTaskId");
                          // An id in the body takes precedence over clientTaskId. A client id that
                          // no task carries leaves `id` empty, which becomes the 404 below.
                          if (auto task = tasks_.task_by_client_id(*client_task_id)) id = task->id;
                      }
                      if (!id || !tasks_.settle(*id, *status, optional_text(body, "errorMessage")))
                          return workspace_reply(response, json{{"error", "no such task"}}, 404);
                      workspace_reply(response, json{{"ok", true}});
                  }));
    control_.Get(base + "/tasks", [this](const httplib::Request&, httplib::Response& response) {
        json records = json::array();
        // tasks() returns a copy, so the uploads are decoded here without holding the service's
        // lock and page requests can go on meanwhile.
        for (const auto& task : tasks_.tasks()) records.push_back(task_record(task));
        workspace_reply(response, records);
    });
    control_.Post(base + "/fixtures/image", with_body([](const json& body, httplib::Response& response) {
                      write_fixture_image(body);
                      workspace_reply(response, json{{"ok", true}});
                  }));
    control_.Post(base + "/fixtures/read", with_body([](const json& body, httplib::Response& response) {
                      workspace_reply(response, read_fixture_image(body));
                  }));
    control_.Post(base + "/fixtures/video", with_body([](const json& body, httplib::Response& response) {
                      const fs::path path = fixture_path(body, "path");
                      VideoSpec video;
                      // Members the body leaves out keep the defaults of VideoSpec.
                      video.width = body.value("width", video.width);
                      video.height = body.value("height", video.height);
                      video.seconds = body.value("seconds", video.seconds);
                      video.audio = body.value("audio", video.audio);
                      fs::create_directories(path.parent_path());
                      make_video(path, video);
                      workspace_reply(response, json{{"ok", true}});
                  }));
    control_.Post(base + "/fixtures/probe", with_body([](const json& body, httplib::Response& response) {
                      workspace_reply(response, probe_fixture_video(body));
                  }));
    control_.Post(base + "/fixtures/rapidocr", with_body([](const json& body, httplib::Response& response) {
                      workspace_reply(response, write_rapidocr(body));
                  }));
}

}  // namespace vantro::testing
