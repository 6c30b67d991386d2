/*
 * Lets a test steer and inspect a set of doubles over HTTP, through a control server on its own
 * loopback port under one path prefix. The constructor prepares the optional runtime bundle and
 * ComfyUI double, registers the routes, then binds the port and starts the listening thread; the
 * destructor stops and joins it. A handler parses the JSON body, turns it into calls on the cloud,
 * login page, task, analysis or ComfyUI doubles, and replies with JSON. Handlers that pick fields
 * out of a body run inside a wrapper that turns exceptions into a 400.
 */
#include "support/cloud_double_control.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <utility>

#include "platform/base64.h"
#include "support/file_contents.h"
#include "support/runtime_fixture.h"
#include "support/temp_folder.h"

namespace vantro::testing {
namespace {

using nlohmann::json;

// Part of the address that `control_url` gives out, so a client appends only the rest, such as
// "/catalog".
constexpr std::string_view kControl = "/__control";
// Used both to serve the bundle and to build its address in `addresses`; the two must stay the
// same path.
constexpr std::string_view kBundlePath = "/runtime/vantro-runtime-linux-x64.zip";

void reply(httplib::Response& response, const json& body, int status = 200) {
    response.status = status;
    response.set_content(body.dump(), "application/json");
}

// Error replies share one shape, {"error": message}. It returns nothing, so a void handler can
// leave with `return refuse(...)`.
void refuse(httplib::Response& response, int status, const std::string& message) {
    reply(response, json{{"error", message}}, status);
}

// The request's body as JSON, or a 400 answered and none.
std::optional<json> body_of(const httplib::Request& request, httplib::Response& response) {
    // With exceptions turned off, a syntax error or an empty body gives a discarded value instead
    // of a throw, so handlers outside `guarded` can call this too.
    json body = json::parse(request.body, nullptr, false);
    if (body.is_discarded()) {
        refuse(response, 400, "the body is not JSON");
        return std::nullopt;
    }
    return body;
}

// Throws rather than answering, so it belongs under `guarded`. `find` on something that is not an
// object returns `end()`, so a body that is an array ends in the same error as a missing key.
std::string text_of(const json& object, const char* key) {
    auto found = object.find(key);
    if (found == object.end() || !found->is_string()) throw std::invalid_argument(std::string(key) + " must be a text");
    return found->get<std::string>();
}

// Control handlers answer a record they cannot read with 400 and its reason.
template <class Body>
httplib::Server::Handler guarded(Body body) {
    // `body` is captured by copy because the returned handler outlives this call.
    return [body](const httplib::Request& request, httplib::Response& response) {
        try {
            body(request, response);
        } catch (const std::exception& error) {
            // Covers the JSON library's own exceptions as well, for a missing key in `at` or a
            // wrong type in `get`. Only the reply is replaced: changes a handler made before the
            // throw stay, so handlers should read their fields before they change a double.
            refuse(response, 400, error.what());
        }
    };
}

}  // namespace

// The first match decides: `closed`, then `redirectTo`, then the body forms `json`, `base64` and
// `body`. The first two return early, so a delay, cut or content type in the same record has no
// effect on them. Throws on a record it cannot read; the control handlers turn that into a 400.
CloudAnswer answer_from_control(const json& record, const std::string& path, const std::string& second_base_url) {
    if (!record.is_object()) throw std::invalid_argument("an answer must be an object");
    if (record.value("closed", false)) return CloudAnswer::closed();
    if (record.contains("redirectTo")) {
        const std::string target = text_of(record, "redirectTo");
        return CloudAnswer::redirect(record.value("status", 302), target == "second" ? second_base_url + path : target);
    }
    CloudAnswer answer;
    answer.status = record.value("status", 200);
    if (record.contains("json")) {
        // The value is written out as JSON, so {"json": "abc"} serves the text with its quotes;
        // `body` is the form for raw text. The content type keeps the default of `CloudAnswer`,
        // which is JSON.
        answer.body = record["json"].dump();
    } else if (record.contains("base64")) {
        auto bytes = platform::decode_base64(text_of(record, "base64"));
        if (!bytes) throw std::invalid_argument("base64 is not padded standard base64");
        // The decoded bytes may hold zeros, so they are copied by range and not as a C string.
        answer.body.assign(bytes->begin(), bytes->end());
        answer.content_type = "application/octet-stream";
    } else {
        // Also the case for a record that names no body at all: {} becomes a 200 with an empty
        // text/plain body.
        answer.body = record.value("body", "");
        answer.content_type = "text/plain";
    }
    // Comes after the branches above because each of them settles its own default type, which a
    // stated one must override.
    if (record.contains("contentType")) answer.content_type = text_of(record, "contentType");
    answer.delay = std::chrono::milliseconds(record.value("delayMs", 0));
    // Left unset when the key is missing, so the whole body goes out; 0 is different and announces
    // the body but sends none of it.
    if (record.contains("cutAfter")) answer.cut_after = record["cutAfter"].get<std::size_t>();
    return answer;
}

// The parts of a multipart request are not reported here, and its `body` is empty.
json request_record(const RecordedRequest& request) {
    // Names in lower case: browsers and clients differ in how they spell them.
    json headers = json::object();
    for (const auto& [name, value] : request.headers) {
        std::string lower_name = name;
        std::transform(lower_name.begin(), lower_name.end(), lower_name.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        // An object holds one value per name, so of a repeated header the last one in the map's
        // order remains.
        headers[lower_name] = value;
    }
    json query = json::object();
    // A repeated query key likewise keeps only one value; `target` still shows the query as it was
    // received.
    for (const auto& [key, value] : request.query) query[key] = value;
    return {{"method", request.method}, {"path", request.path},   {"target", request.target},
            {"query", query},           {"headers", headers},     {"body", request.body}};
}

// The order matters: the routes must be registered before the server starts to listen, because its
// threads then read the route tables, and the bundle must be packed before it is hashed and
// served.
TestDoubles::TestDoubles(TestDoublesOptions options) {
    second_page_.set_confirm_any_session(true);
    if (options.runtime_bundle) {
        bundle_folder_ = std::make_unique<TempFolder>();
        make_runtime_tree(*bundle_folder_ / "tree");
        pack_zip(*bundle_folder_ / "tree", *bundle_folder_ / "bundle.zip");
        // Taken from the very zip that is served, so the digest in `addresses` matches what a
        // client downloads.
        bundle_sha256_ = sha256_hex(file_contents(*bundle_folder_ / "bundle.zip"));
        bundle_server_ = std::make_unique<FixtureServer>();
        bundle_server_->serve_file(std::string(kBundlePath), *bundle_folder_ / "bundle.zip");
    }
    // Stays null without a root folder; then `addresses` leaves its key out and the ComfyUI
    // control routes answer 409.
    if (options.comfyui_root) comfyui_ = std::make_unique<ComfyUiDouble>(*options.comfyui_root);
    route_control();
    route_cloud_setup_control();
    route_comfyui_control();
    route_workspace_control();
    serve_workspace();
    control_port_ = control_.bind_to_any_port("127.0.0.1");
    if (control_port_ <= 0) throw std::runtime_error("the control server could not bind a loopback port");
    // `listen_after_bind` blocks until the server is stopped, so it needs its own thread. The wait
    // that follows keeps the constructor from returning before the server runs, so the
    // destructor's `stop` meets a running server.
    control_thread_ = std::thread([this] { control_.listen_after_bind(); });
    while (!control_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

TestDoubles::~TestDoubles() {
    // Must come before the join, which would otherwise wait forever on the blocked listener.
    // Joining here, before the members are destroyed, matters because the handlers use the doubles
    // through `this`.
    control_.stop();
    if (control_thread_.joinable()) control_thread_.join();
}

std::string TestDoubles::control_url() const {
    return "http://127.0.0.1:" + std::to_string(control_port_) + std::string(kControl);
}

// Keys of optional doubles are left out rather than null, so a reader has to check whether they
// are present.
json TestDoubles::addresses() const {
    json line{{"cloudBaseUrl", cloud_.base_url()},
              {"websiteBaseUrl", cloud_.origin()},
              {"secondCloudBaseUrl", second_cloud_.base_url()},
              {"controlUrl", control_url()}};
    if (bundle_server_) {
        line["runtimeBundleUrl"] = bundle_server_->url(std::string(kBundlePath));
        line["runtimeBundleSha256"] = bundle_sha256_;
    }
    if (comfyui_) line["comfyuiBaseUrl"] = comfyui_->base_url();
    return line;
}

void TestDoubles::route_control() {
    const std::string base(kControl);
    control_.Get(base + "/addresses", [this](const httplib::Request&, httplib::Response& response) {
        reply(response, addresses());
    });
    // Builds a handler from a pointer to a `CloudDouble` setter. It checks only that the body
    // parses as JSON, not its shape, so a test can also serve a record the client does not expect.
    auto served_as_is = [this](void (CloudDouble::*setter)(std::string)) {
        return [this, setter](const httplib::Request& request, httplib::Response& response) {
            if (!body_of(request, response)) return;
            (cloud_.*setter)(request.body);
            reply(response, json{{"ok", true}});
        };
    };
    control_.Post(base + "/catalog", served_as_is(&CloudDouble::set_catalog));
    control_.Post(base + "/runtime-env-configs", served_as_is(&CloudDouble::set_runtime_env_configs));
    control_.Post(base + "/release-check", served_as_is(&CloudDouble::set_release_check));

    control_.Get(base + "/login-sessions", [this](const httplib::Request&, httplib::Response& response) {
        json sessions = json::array();
        for (const auto& session : page_.login_sessions()) {
            sessions.push_back({{"id", session.id},
                                {"status", session.status},
                                {"loginUrl", session.login_url},
                                {"tokensHandedOver", session.tokens_handed_over},
                                {"createBody", session.create_body}});
        }
        reply(response, sessions);
    });
    // The server matches the pattern against the whole path, so "confirm" cannot catch a request
    // for "confirm-without-session", and an action outside the list finds no route.
    control_.Post(base + R"(/login-sessions/([^/]+)/(confirm|confirm-without-session|expire|cancel))",
                  [this](const httplib::Request& request, httplib::Response& response) {
                      const std::string id = request.matches[1];
                      const std::string action = request.matches[2];
                      // The last branch takes whatever is left, which is "cancel" only because the
                      // pattern admits just these four actions. An action added to the pattern
                      // needs its own branch here, or it would cancel the session.
                      const bool done = action == "confirm"                   ? page_.confirm(id)
                                        : action == "confirm-without-session" ? page_.confirm_without_session(id)
                                        : action == "expire"                  ? page_.expire(id)
                                                                              : page_.cancel(id);
                      if (!done) return refuse(response, 409, "no pending login session " + id);
                      reply(response, json{{"ok", true}});
                  });
    control_.Post(base + "/auto-confirm", guarded([this](const httplib::Request& request, httplib::Response& response) {
                      auto body = body_of(request, response);
                      if (!body) return;
                      page_.set_auto_confirm(body->at("enabled").get<bool>());
                      reply(response, json{{"ok", true}});
                  }));
    control_.Post(base + "/poll-interval", guarded([this](const httplib::Request& request, httplib::Response& response) {
                      auto body = body_of(request, response);
                      if (!body) return;
                      // Null and missing differ: {"seconds": null} passes no interval to the page,
                      // while a body without the key throws in `at` and is answered 400.
                      const json& seconds = body->at("seconds");
                      page_.set_poll_interval(seconds.is_null() ? std::nullopt : std::optional(seconds.get<int>()));
                      reply(response, json{{"ok", true}});
                  }));
    control_.Post(base + "/login-redirect", guarded([this](const httplib::Request& request, httplib::Response& response) {
                      auto body = body_of(request, response);
                      if (!body) return;
                      // Takes three forms: null passes no target, "second" stands for the second
                      // cloud's base address, and any other text is used as given. Unlike the
                      // redirect in `answer_from_control`, no path is added here.
                      const json& to = body->at("to");
                      if (to.is_null()) page_.redirect_polls_to(std::nullopt);
                      else if (to == "second") page_.redirect_polls_to(second_cloud_.base_url());
                      else page_.redirect_polls_to(to.get<std::string>());
                      reply(response, json{{"ok", true}});
                  }));
    control_.Post(base + "/profile", guarded([this](const httplib::Request& request, httplib::Response& response) {
                      auto body = body_of(request, response);
                      if (!body) return;
                      // Starts from the current profile, so a request changes only what it names:
                      // {"nickname": "Ada"} leaves the account and the phone as they were. `value`
                      // falls back only when a key is absent; a value of the wrong type throws
                      // before `set_profile` is reached.
                      PageProfile profile = page_.profile();
                      profile.user_id = body->value("userId", profile.user_id);
                      profile.account = body->value("account", profile.account);
                      profile.nickname = body->value("nickname", profile.nickname);
                      profile.avatar_url = body->value("avatarUrl", profile.avatar_url);
                      profile.phone = body->value("phone", profile.phone);
                      if (body->contains("level")) profile.level = body->at("level");
                      if (body->contains("membership")) profile.membership = body->at("membership");
                      profile.membership_points = body->value("membershipPoints", profile.membership_points);
                      profile.starting_balance = body->value("startingBalance", profile.starting_balance);
                      page_.set_profile(profile);
                      if (body->contains("balance")) page_.set_balance(body->at("balance").get<int>());
                      reply(response, json{{"ok", true}});
                  }));
    control_.Post(base + "/inspirations", guarded([this](const httplib::Request& request, httplib::Response& response) {
                      auto body = body_of(request, response);
                      if (!body) return;
                      // Each list is replaced only when its key is present, so categories and
                      // items can be set in separate requests.
                      if (body->contains("categories")) page_.set_inspiration_categories(body->at("categories"));
                      if (body->contains("items")) page_.set_inspirations(body->at("items"));
                      reply(response, json{{"ok", true}});
                  }));
    control_.Post(base + "/queue", guarded([this](const httplib::Request& request, httplib::Response& response) {
                      auto body = body_of(request, response);
                      if (!body) return;
                      const std::string path = text_of(*body, "path");
                      // The whole list is converted before `queue` is called, so one unreadable
                      // record answers 400 and leaves the endpoint's queue as it was.
                      std::vector<CloudAnswer> answers;
                      for (const auto& record : body->at("answers"))
                          answers.push_back(answer_from_control(record, path, second_cloud_.base_url()));
                      cloud_.queue(text_of(*body, "method"), path, std::move(answers));
                      reply(response, json{{"ok", true}});
                  }));
    control_.Post(base + "/always", guarded([this](const httplib::Request& request, httplib::Response& response) {
                      auto body = body_of(request, response);
                      if (!body) return;
                      const std::string path = text_of(*body, "path");
                      const json& record = body->at("answer");
                      // A null answer gives the endpoint its normal behaviour back. The key itself
                      // is required, so leaving it out by mistake is a 400 and not a silent
                      // restore.
                      cloud_.always(text_of(*body, "method"), path,
                                    record.is_null() ? std::nullopt
                                                     : std::optional(answer_from_control(record, path, second_cloud_.base_url())));
                      reply(response, json{{"ok", true}});
                  }));
    control_.Post(base + "/cors", guarded([this](const httplib::Request& request, httplib::Response& response) {
                      auto body = body_of(request, response);
                      if (!body) return;
                      // Refusals are applied before admissions, so an origin named in both lists
                      // ends up admitted. Either list may be missing.
                      for (const auto& origin : body->value("refuse", json::array())) cloud_.refuse_origin(origin.get<std::string>());
                      for (const auto& origin : body->value("admit", json::array())) cloud_.admit_origin(origin.get<std::string>());
                      reply(response, json{{"ok", true}});
                  }));
    control_.Get(base + "/requests", [this](const httplib::Request& request, httplib::Response& response) {
        // Anything but "second", a missing parameter included, reads the first cloud.
        const bool second = request.get_param_value("double") == "second";
        json records = json::array();
        for (const auto& recorded : (second ? second_cloud_ : cloud_).requests()) records.push_back(request_record(recorded));
        reply(response, records);
    });
    // Clears both clouds at once; there is no `double` parameter here as there is for reading.
    control_.Post(base + "/requests/clear", [this](const httplib::Request&, httplib::Response& response) {
        cloud_.clear_requests();
        second_cloud_.clear_requests();
        reply(response, json{{"ok", true}});
    });
    control_.Get(base + "/tokens", [this](const httplib::Request&, httplib::Response& response) {
        reply(response, page_.issued_access_tokens());
    });
}

namespace {

// A cloud task's script from its control record; result images become PNG
// files served by the task service.
TaskScript script_from_control(const json& body, CloudTaskService& tasks) {
    // The output comes from the first of these that is present: `output`, `paddedSquarePixel`,
    // `images`, and else one default picture. Pictures are handed to the task service here, before
    // the caller installs the script, so their addresses work by the time a task reports them.
    TaskScript script;
    if (body.contains("statuses")) script.statuses = body.at("statuses").get<std::vector<std::string>>();
    // Refuses an empty list. Without the key the script keeps the statuses it was created with,
    // and fails here only if there are none.
    if (script.statuses.empty()) throw std::invalid_argument("statuses must hold at least one status");
    if (body.contains("provider")) script.provider = text_of(body, "provider");
    if (body.contains("errorMessage")) script.error_message = text_of(body, "errorMessage");
    if (body.contains("resultText")) script.result_text = text_of(body, "resultText");
    if (body.contains("output")) {
        // Used exactly as given, and the early return means any picture keys beside it are
        // ignored.
        script.output = body.at("output");
        return script;
    }
    if (body.contains("paddedSquarePixel")) {
        // Only the numbers are handed on; no file is served and no artifact list is written on
        // this path.
        script.padded_square_pixel = body.at("paddedSquarePixel").get<std::vector<double>>();
        return script;
    }
    json artifacts = json::array();
    if (!body.contains("images")) {
        // One plain picture, 64 by 64 unless the record says otherwise: {"width": 128} gives 128
        // by 64. Its file name is fixed, so scripts of this kind share one address, unlike the
        // numbered files further down.
        const std::vector<double> pixel{40.0, 120.0, 200.0};
        tasks.serve_file("result.png", ServedFile::of(png_bytes(body.value("width", 64), body.value("height", 64), pixel),
                                                      "image/png"));
        artifacts.push_back({{"type", "image"}, {"url", tasks.file_url("result.png")}});
        script.output = json{{"artifacts", artifacts}};
        return script;
    }
    // Names unique in the process, so a later script never replaces an earlier one's files.
    static std::atomic<int> served{0};
    for (const auto& image : body.at("images")) {
        // The counter is raised first, so the first file is "result-1.png". It is atomic because
        // the server can run control handlers on several threads at once.
        const std::string name = "result-" + std::to_string(++served) + ".png";
        tasks.serve_file(name, ServedFile::of(png_bytes(image.at("width").get<int>(), image.at("height").get<int>(),
                                                        image.at("pixel").get<std::vector<double>>()),
                                              "image/png"));
        artifacts.push_back({{"type", "image"}, {"url", tasks.file_url(name)}});
    }
    // An empty `images` list ends here with no artifacts; it does not fall back to the default
    // picture, which needs the key to be absent.
    script.output = json{{"artifacts", artifacts}};
    return script;
}

}  // namespace

void TestDoubles::route_cloud_setup_control() {
    const std::string base(kControl);
    control_.Post(base + "/tasks/results", guarded([this](const httplib::Request& request, httplib::Response& response) {
                      auto body = body_of(request, response);
                      if (!body) return;
                      TaskScript script = script_from_control(*body, tasks_);
                      // Only one target is set per request, and `productType` wins: with both it
                      // and "next": true, the script goes to the product type and `next` is
                      // ignored.
                      if (body->contains("productType")) tasks_.set_product_script(text_of(*body, "productType"), std::move(script));
                      else if (body->value("next", false)) tasks_.script_next(std::move(script));
                      else tasks_.set_default_script(std::move(script));
                      reply(response, json{{"ok", true}});
                  }));
    control_.Post(base + "/offline", guarded([this](const httplib::Request& request, httplib::Response& response) {
                      auto body = body_of(request, response);
                      if (!body) return;
                      // Affects the first cloud only. The control server is separate from it and
                      // keeps answering, which is how a test can switch the cloud back on.
                      cloud_.set_offline(body->at("enabled").get<bool>());
                      reply(response, json{{"ok", true}});
                  }));
    control_.Post(base + "/product-options", guarded([this](const httplib::Request& request, httplib::Response& response) {
                      auto body = body_of(request, response);
                      if (!body) return;
                      // The options arrive as a JSON value inside the body and are written out
                      // again as text, so unlike the catalog their original spacing is not kept.
                      cloud_.set_product_option(text_of(*body, "optionKey"), body->at("options").dump());
                      reply(response, json{{"ok", true}});
                  }));
    control_.Post(base + "/analysis", guarded([this](const httplib::Request& request, httplib::Response& response) {
                      auto body = body_of(request, response);
                      if (!body) return;
                      const std::string path = text_of(*body, "path");
                      // An unknown path is refused here, so a misspelt one does not get an "ok"
                      // for a setting that no endpoint would use.
                      if (analysis_route(path) == nullptr) throw std::invalid_argument(path + " is not an analysis endpoint");
                      const bool reset = body->value("reset", false);
                      // `reset` is enough by itself, but `failStatus` or `failMessage` without
                      // `failNext` is not: they only describe the failures that `failNext` counts.
                      if (!reset && !body->contains("json") && !body->contains("delayMs") && !body->contains("failNext"))
                          throw std::invalid_argument("give json, delayMs, failNext or reset");
                      // Read whole before anything changes, so a bad record changes nothing.
                      std::optional<std::chrono::milliseconds> delay;
                      if (body->contains("delayMs")) {
                          // Read as a signed number so that a negative delay can be recognised and
                          // refused.
                          const auto milliseconds = body->at("delayMs").get<std::int64_t>();
                          if (milliseconds < 0) throw std::invalid_argument("delayMs must not be negative");
                          delay = std::chrono::milliseconds(milliseconds);
                      }
                      std::optional<std::pair<std::size_t, AnalysisFailure>> failures;
                      if (body->contains("failNext")) {
                          AnalysisFailure failure;
                          // Without `failStatus` the default of `AnalysisFailure` stands. The
                          // range check that follows admits 400 to 599, so 302 or 200 is refused
                          // as a failure.
                          failure.status = body->value("failStatus", failure.status);
                          if (failure.status < 400 || failure.status > 599)
                              throw std::invalid_argument("failStatus must be an error status");
                          if (body->contains("failMessage")) failure.message = text_of(*body, "failMessage");
                          // The parser stores only whole numbers without a minus sign as unsigned,
                          // so -1 and 2.0 both stop here. Without this check the conversion to
                          // `std::size_t` would turn -1 into a huge count.
                          if (!body->at("failNext").is_number_unsigned())
                              throw std::invalid_argument("failNext must be a whole number, 0 or more");
                          failures.emplace(body->at("failNext").get<std::size_t>(), std::move(failure));
                      }
                      // Goes first so that the other settings of the same request land on the
                      // cleared endpoint: {"reset": true, "delayMs": 50} ends with a delay of 50
                      // ms. In the other order the reset would follow the new delay.
                      if (reset) analysis_.reset(path);
                      if (body->contains("json")) analysis_.set_reply(path, body->at("json").dump());
                      if (delay) analysis_.set_delay(path, *delay);
                      if (failures) analysis_.fail_next(path, failures->first, std::move(failures->second));
                      reply(response, json{{"ok", true}});
                  }));
    control_.Post(base + "/asset-prompt", guarded([this](const httplib::Request& request, httplib::Response& response) {
                      auto body = body_of(request, response);
                      if (!body) return;
                      cloud_.set_asset_library_prompt(text_of(*body, "prompt"));
                      reply(response, json{{"ok", true}});
                  }));
}

void TestDoubles::route_comfyui_control() {
    const std::string base = std::string(kControl) + "/comfyui";
    // Each handler gets the double, or answers 409 when this set runs none.
    auto with_comfyui = [this](auto body) {
        // The double is looked for on each request, not when the routes are set up. The routes
        // therefore exist in either case, and a client gets a 409 with a reason instead of a bare
        // 404. Being inside `guarded`, the inner handlers may throw on bad input.
        return guarded([this, body](const httplib::Request& request, httplib::Response& response) {
            if (!comfyui_) return refuse(response, 409, "no ComfyUI double runs: start with a ComfyUI folder");
            body(*comfyui_, request, response);
        });
    };
    control_.Post(base + "/run-delay",
                  with_comfyui([](ComfyUiDouble& comfyui, const httplib::Request& request, httplib::Response& response) {
                      auto body = body_of(request, response);
                      if (!body) return;
                      // `at` makes the key required. Zero is accepted, and a negative value is
                      // refused before the delay is set.
                      const auto milliseconds = body->at("ms").get<std::int64_t>();
                      if (milliseconds < 0) throw std::invalid_argument("ms must not be negative");
                      comfyui.set_run_delay(std::chrono::milliseconds(milliseconds));
                      reply(response, json{{"ok", true}});
                  }));
    control_.Get(base + "/requests",
                 with_comfyui([](ComfyUiDouble& comfyui, const httplib::Request&, httplib::Response& response) {
                     json records = json::array();
                     for (const auto& recorded : comfyui.requests()) {
                         json query = json::object();
                         for (const auto& [key, value] : recorded.params) query[key] = value;
                         json parts = json::array();
                         // Only a part's name, file name and type are reported; its content is
                         // left out of the record.
                         for (const auto& part : recorded.parts)
                             parts.push_back({{"name", part.name}, {"filename", part.filename}, {"contentType", part.content_type}});
                         records.push_back({{"method", recorded.method},
                                            {"path", recorded.path},
                                            {"query", query},
                                            {"body", recorded.body},
                                            {"parts", parts}});
                     }
                     reply(response, records);
                 }));
    control_.Get(base + "/prompts",
                 with_comfyui([](ComfyUiDouble& comfyui, const httplib::Request&, httplib::Response& response) {
                     reply(response, comfyui.accepted_prompts());
                 }));
}

}  // namespace vantro::testing
