// The cloud doubles of a browser test, run together, and the loopback
// control endpoints through which a test in another process sets them up and
// reads what they received. `vantro_test_doubles` is this set as a process.
//
// Two clouds run: the main one, whose address the application is given, and
// a second one on another origin that confirms any login session it is
// asked about, so a test can redirect the main one's answers there. With a
// ComfyUI folder the ComfyUI double runs beside them over that folder: given
// `<per-user folder>/.local/runtime/comfyui`, its outputs land where the
// application collects a local run's images.
//
// Control endpoints (JSON bodies; answers are JSON):
//   GET  /__control/addresses                  the addresses line
//   POST /__control/catalog                    the catalog snapshot (body as served)
//   POST /__control/runtime-env-configs        the runtime environment entries (body as served)
//   POST /__control/release-check              the release check answer (body as served)
//   GET  /__control/login-sessions             [{id, status, loginUrl, tokensHandedOver, createBody}]
//   POST /__control/login-sessions/{id}/{confirm|confirm-without-session|expire|cancel}
//   POST /__control/auto-confirm               {"enabled": bool}
//   POST /__control/poll-interval              {"seconds": n | null}
//   POST /__control/login-redirect             {"to": "second" | an address | null}
//   POST /__control/profile                    profile fields, "membershipPoints", "startingBalance",
//                                              and "balance" for every token issued so far
//   POST /__control/inspirations               {"categories": [...], "items": [...]}
//   POST /__control/queue                      {"method", "path", "answers": [answer, ...]}
//   POST /__control/always                     {"method", "path", "answer": answer | null}
//   POST /__control/cors                       {"refuse": [origin, ...], "admit": [origin, ...]}
//   GET  /__control/requests[?double=second]   every request received, in order
//   POST /__control/requests/clear             forgets them (both clouds)
//   GET  /__control/tokens                     the access tokens issued
//   POST /__control/tasks/results              the script of every cloud task created from now on, or
//                                              with "next": true of the next one only: {"statuses"
//                                              (one per read, the first answers the create; default
//                                              ["running", "success"]), "provider", "errorMessage",
//                                              "resultText", and "output" (any value), or "images":
//                                              [{"width", "height", "pixel": [r, g, b]}] served as PNG
//                                              results made with libvips; with neither, one 64×64
//                                              (or "width"×"height") PNG served as "result.png";
//                                              "paddedSquarePixel": [r, g, b] serves a PNG as large as the
//                                              input's square_pad.square_size; with "productType" the script
//                                              of every later task of that type}
//   POST /__control/workspace-catalog          the workspace's catalog (its definitions and points rules)
//                                              becomes the served one; answers it
//   GET  /__control/tasks                      the cloud tasks created: {id, productType, clientTaskId,
//                                              status, held, input, parts: [{name, fileName, contentType,
//                                              length, and for a picture width and height}]}
//   POST /__control/fixtures/image             {"path", "width", "height", "pixel", "rects": [{"x", "y",
//                                              "width", "height", "pixel"}]}: a PNG (or the extension's
//                                              format) of one colour with rectangles painted over it
//   POST /__control/fixtures/read              {"path", "x", "y"} → {width, height, bands, pixel, loader}
//   POST /__control/fixtures/video             {"path", "width", "height", "seconds", "audio"}: a testsrc video
//   POST /__control/fixtures/probe             {"path"} → {duration, width, height} read by ffprobe
//   POST /__control/fixtures/rapidocr          {"packageFolder", "runtimeRoot", "rows"}: the RapidOCR
//                                              stand-in (PYTHONPATH entry), the model folder and the rows
//                                              it answers → {rowsFile, logFile, models}
// Fixture paths must be absolute and lie in the system's temporary folder.
//   POST /__control/offline                    {"enabled": bool}: the main cloud shuts every connection
//                                              (API, pages, preflights) before answering
//   POST /__control/product-options            {"optionKey", "options": the list as served}
//   POST /__control/analysis                   {"path": one of the thirteen analysis endpoints, then any of:
//                                              "json": the reply of every request that meets the endpoint's
//                                              rules; "delayMs": n, how long each answer waits (requests
//                                              are answered concurrently; 0 ends it); "failNext": n, the next
//                                              n requests with a bearer fail with "failStatus" (500) and
//                                              {"code", "message": "failMessage"}; "reset": true, back to the
//                                              default (applied first)}
//   GET  /__control/workspace-options          the six option lists of the feature dialogs, served from the
//                                              start: {optionKey: {optionKey, name, options}}
//   POST /__control/workspace-options          serves the six again (after /product-options changed one);
//                                              answers them as the GET does
//   POST /__control/tasks/hold                 {"productType"}: every task of that type created from now on
//                                              answers "running" to each read until released; or {"next": n}
//                                              (true for 1): the next n tasks created, of any type
//   POST /__control/tasks/release              {"productType"?, "status"?, "errorMessage"?}: ends the holds
//                                              of that type (all holds without one) and lets their held
//                                              tasks go on by their scripts, or, with "status" ("success",
//                                              "failed", "canceled", "partial_success", ...), with that
//                                              status from their next read on → {"released": n}
//   POST /__control/tasks/status               {"id" or "clientTaskId", "status", "errorMessage"?}: the
//                                              task's next read reports that status and keeps it (a held
//                                              task is let go); 404 for an unknown task
// The tasks of the feature dialogs' product types whose script names no output
// get a result of their own: a 64×64 PNG for the image features, the storyboard
// and the video pre-analysis, a 2 s MP4 with a sine track for the video ones.
//   POST /__control/asset-prompt               {"prompt"}: both asset prompt endpoints' prompt
//   POST /__control/comfyui/run-delay          {"ms": n}: how long after its submission a prompt
//                                              runs; applies to prompts already waiting, so a long
//                                              delay holds runs (queued, running) and 0 lets them go
//   GET  /__control/comfyui/requests           every ComfyUI request, in order: {method, path,
//                                              query, body, parts: [{name, filename, contentType}]}
//   GET  /__control/comfyui/prompts            the accepted prompt ids, in order
// Without a ComfyUI double the comfyui endpoints answer 409.
//
// An answer: {"status", "body" (text), "json" (any value, sent as JSON) or
// "base64" (bytes, such as a zip; "application/octet-stream" unless
// "contentType" says otherwise), "contentType", "delayMs", "cutAfter",
// "closed": true, "redirectTo": an address, or "second" for the same path on
// the second cloud}.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "support/cloud_analysis_routes.h"
#include "support/cloud_double.h"
#include "support/cloud_double_page.h"
#include "support/cloud_task_service.h"
#include "support/comfyui_double.h"

namespace vantro::testing {

class FixtureServer;
class TempFolder;

struct TestDoublesOptions {
    // Builds the runtime tree of the tests (the ComfyUI stand-in as its
    // server), zips it and serves the archive.
    bool runtime_bundle = false;
    // Runs the ComfyUI double over this folder (its input, output and temp
    // folders are made below it).
    std::optional<std::filesystem::path> comfyui_root;
};

class TestDoubles {
public:
    explicit TestDoubles(TestDoublesOptions options = {});
    ~TestDoubles();
    TestDoubles(const TestDoubles&) = delete;
    TestDoubles& operator=(const TestDoubles&) = delete;

    // {"cloudBaseUrl", "websiteBaseUrl", "secondCloudBaseUrl", "controlUrl",
    //  with a bundle "runtimeBundleUrl", "runtimeBundleSha256",
    //  with a ComfyUI folder "comfyuiBaseUrl"}
    nlohmann::json addresses() const;

    CloudDouble& cloud() { return cloud_; }
    CloudTaskService& tasks() { return tasks_; }
    // The main cloud's analysis endpoints, scripted.
    AnalysisScripts& analysis() { return analysis_; }
    CloudPageService& page() { return page_; }
    CloudDouble& second_cloud() { return second_cloud_; }
    CloudPageService& second_page() { return second_page_; }
    // None without a ComfyUI folder.
    ComfyUiDouble* comfyui() { return comfyui_.get(); }
    std::string control_url() const;

private:
    void route_control();
    void route_cloud_setup_control();
    void route_comfyui_control();
    void route_workspace_control();
    // Serves what the workspace's feature dialogs read: their option lists
    // and their product types' results.
    void serve_workspace();

    CloudDouble cloud_;
    CloudTaskService tasks_{cloud_};
    AnalysisScripts analysis_{cloud_};
    CloudPageService page_{cloud_, tasks_};
    CloudDouble second_cloud_;
    CloudTaskService second_tasks_{second_cloud_};
    CloudPageService second_page_{second_cloud_, second_tasks_};

    std::unique_ptr<TempFolder> bundle_folder_;
    std::unique_ptr<FixtureServer> bundle_server_;
    std::string bundle_sha256_;
    std::unique_ptr<ComfyUiDouble> comfyui_;

    httplib::Server control_;
    std::thread control_thread_;
    int control_port_ = 0;
};

// A control answer record read into what a CloudDouble sends; the second
// cloud's base address stands for "redirectTo": "second". Throws
// std::invalid_argument for a record it cannot read.
CloudAnswer answer_from_control(const nlohmann::json& record, const std::string& path,
                                const std::string& second_base_url);

// A recorded request as the control endpoint lists it, header names in lower case.
nlohmann::json request_record(const RecordedRequest& request);

}  // namespace vantro::testing
