// A serve process with three background jobs in flight that would each hold
// an exit for minutes if the orderly stop sat out their limits: a catalog
// synchronisation the cloud never answers, a runtime bundle download that
// never ends, and an ffmpeg install (no ffmpeg on PATH, so it has work to do).
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "support/endless_server.h"
#include "support/runtime_fixture.h"
#include "support/serve_process.h"

namespace vantro::testing {

class ServeWithJobsInFlight {
public:
    explicit ServeWithJobsInFlight(const TempFolder& home) {
        const auto program = application_shipping_ffmpeg(home / "app");
        std::filesystem::create_directories(home / "bin");
        cloud.silent("/api/products/catalog");
        cloud.trickle("/bundle.7z");
        cloud.answer("/api/products/runtime-env-configs",
                     R"([{"scopeType":"global","scopeRef":"runtime_bundle","envKey":"RUNTIME_BUNDLE_DOWNLOAD_URL",)"
                     R"("valueTemplate":")" + cloud.origin() + R"(/bundle.7z","enabled":true,"updatedAt":1}])");
        serve.emplace(home,
                      std::map<std::string, std::optional<std::string>>{
                          {"CLOUD_API_BASE_URL", cloud.origin() + "/api"}, {"PATH", (home / "bin").string()}},
                      program);
    }

    // Empty when all three are under way; otherwise which one did not start.
    std::string start_jobs() {
        if (!cloud.wait_for_requests("/api/products/catalog", 1)) return "the start-up synchronisation never asked";
        if (serve->call("start_runtime_bundle_download").first != 200) return "the bundle download was refused";
        if (!cloud.wait_for_requests("/bundle.7z", 1)) return "the bundle download never began";
        if (serve->call("start_ffmpeg_windows_bundle_install").first != 200) return "the ffmpeg install was refused";
        return {};
    }

    EndlessServer cloud;
    std::optional<ServeProcess> serve;
};

}  // namespace vantro::testing
