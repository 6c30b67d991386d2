// What the strict reader costs against the plain way: the largest request
// record of the analysis and video prompt commands decoded from its JSON text
// through parse_json_text + read_value, against nlohmann's DOM parse followed
// by hand-written get<> calls into the same struct. Each body runs both ways;
// the DOM run reports `strict_over_dom`, the strict time per decode divided by
// its own (a value of 2 means the strict reader takes twice as long).
#include <chrono>
#include <map>
#include <optional>
#include <string>

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "api/payloads/analysis_payloads.h"
#include "bench_failure.h"
#include "infra/json/record.h"

namespace payload_decode_bench {

using vantro::api::GenerateProductSetPromptsPayload;

enum class Body { Typical, MebibyteText, MebibyteList };

constexpr std::size_t kMebibyte = 1024 * 1024;

std::string product_set_text(const std::string& selling_points, const std::vector<std::string>& extra_paths) {
    nlohmann::ordered_json payload = {
        {"accessToken", "eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiJ1c2VyLTEyMyJ9.c2lnbmF0dXJl"},
        {"platform", "amazon"},
        {"productName", "Stainless steel vacuum flask 500 ml"},
        {"sellingPoints", selling_points},
        {"productImagePath", "/home/user/workspace/products/flask/base.png"},
        {"extraProductImagePaths", extra_paths},
        {"referenceImagePaths", {"https://cdn.example.test/ref/1.png", "/home/user/workspace/ref/2.png"}},
        {"mainImageTypes", {"white_background", "scene", "detail_closeup", "size_chart", "lifestyle"}},
        {"detailImageTypes", {"hero", "materials", "insulation", "capacity", "care"}},
        {"detailStructuredLayout", true},
        {"amazonAPlusModuleRules", false},
        {"marketingContentTypeRules", true},
        {"marketingAdPlatformTypeRules", false},
        {"generationLanguage", "zh-CN"},
        {"promptLanguage", "en"},
    };
    return payload.dump();
}

const std::string& payload_text(Body body) {
    static const std::string typical =
        product_set_text("保温 24 小时; 316 不锈钢; 一键开盖; leak-proof lid",
                         {"/home/user/workspace/products/flask/side.png", "https://cdn.example.test/flask/top.png"});
    static const std::string mebibyte_text = product_set_text(std::string(kMebibyte, 'x'), {});
    static const std::string mebibyte_list = [] {
        // Paths until the list's text (each in quotes, with its comma) reaches 1 MiB.
        std::vector<std::string> paths;
        for (std::size_t index = 0, list_bytes = 0; list_bytes < kMebibyte; ++index) {
            paths.push_back(fmt::format("/home/user/workspace/products/flask/extra/{:08}-view.png", index));
            list_bytes += paths.back().size() + 3;
        }
        return product_set_text("warm", paths);
    }();
    switch (body) {
        case Body::Typical: return typical;
        case Body::MebibyteText: return mebibyte_text;
        case Body::MebibyteList: return mebibyte_list;
    }
    return typical;
}

GenerateProductSetPromptsPayload strict_decode(const std::string& text) {
    auto node = vantro::infra::json::parse_json_text(text);
    if (!node) return {};
    auto record = vantro::infra::json::read_value<GenerateProductSetPromptsPayload>(*node);
    if (!record) return {};
    return std::move(record).value();
}

template <class T>
std::optional<T> optional_member(const nlohmann::json& object, const char* key) {
    auto found = object.find(key);
    if (found == object.end() || found->is_null()) return std::nullopt;
    return found->get<T>();
}

GenerateProductSetPromptsPayload dom_decode(const std::string& text) {
    auto object = nlohmann::json::parse(text);
    GenerateProductSetPromptsPayload payload;
    payload.access_token = object.at("accessToken").get<std::string>();
    payload.platform = object.at("platform").get<std::string>();
    payload.product_name = object.at("productName").get<std::string>();
    payload.selling_points = object.at("sellingPoints").get<std::string>();
    payload.product_image_path = object.at("productImagePath").get<std::string>();
    payload.extra_product_image_paths = object.at("extraProductImagePaths").get<std::vector<std::string>>();
    payload.reference_image_paths = object.at("referenceImagePaths").get<std::vector<std::string>>();
    payload.main_image_types = object.at("mainImageTypes").get<std::vector<std::string>>();
    payload.detail_image_types = object.at("detailImageTypes").get<std::vector<std::string>>();
    payload.detail_structured_layout = optional_member<bool>(object, "detailStructuredLayout");
    payload.amazon_a_plus_module_rules = optional_member<bool>(object, "amazonAPlusModuleRules");
    payload.marketing_content_type_rules = optional_member<bool>(object, "marketingContentTypeRules");
    payload.marketing_ad_platform_type_rules = optional_member<bool>(object, "marketingAdPlatformTypeRules");
    payload.generation_language = optional_member<std::string>(object, "generationLanguage");
    payload.prompt_language = optional_member<std::string>(object, "promptLanguage");
    return payload;
}

// Nanoseconds per decode of the strict run of each body, for the ratio.
std::map<Body, double>& strict_nanoseconds() {
    static std::map<Body, double> by_body;
    return by_body;
}

template <class Decode>
double run(benchmark::State& state, Body body, Decode decode) {
    const std::string& text = payload_text(body);
    auto strict = strict_decode(text);
    if (strict.access_token.empty() || !(strict == dom_decode(text))) {
        state.SkipWithError("the two ways decode different records");
        return 0;
    }
    auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        auto payload = decode(text);
        benchmark::DoNotOptimize(payload);
    }
    auto elapsed = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
    state.counters["body_bytes"] = static_cast<double>(text.size());
    return state.iterations() > 0 ? elapsed / static_cast<double>(state.iterations()) : 0;
}

void strict_reader(benchmark::State& state, Body body) try {
    // The last call is the measured run; earlier ones only find the iteration count.
    strict_nanoseconds()[body] = run(state, body, strict_decode);
} catch (const std::exception& failure) {
    vantro::bench::skip(state, failure);
}

void dom_then_get(benchmark::State& state, Body body) try {
    double own = run(state, body, dom_decode);
    auto strict = strict_nanoseconds().find(body);
    if (strict != strict_nanoseconds().end() && own > 0) state.counters["strict_over_dom"] = strict->second / own;
} catch (const std::exception& failure) {
    vantro::bench::skip(state, failure);
}

// Registered in pairs, strict first, so each DOM run finds its strict figure.
BENCHMARK_CAPTURE(strict_reader, typical, Body::Typical);
BENCHMARK_CAPTURE(dom_then_get, typical, Body::Typical);
BENCHMARK_CAPTURE(strict_reader, mebibyte_text, Body::MebibyteText)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(dom_then_get, mebibyte_text, Body::MebibyteText)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(strict_reader, mebibyte_list, Body::MebibyteList)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(dom_then_get, mebibyte_list, Body::MebibyteList)->Unit(benchmark::kMicrosecond);

}  // namespace payload_decode_bench
