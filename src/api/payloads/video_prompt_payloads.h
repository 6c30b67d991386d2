// Request records of the commands that ask the cloud service for the text that
// drives a generated product video. Texts are kept exactly as the page sent
// them; the web-address test, reading files and the multipart request are the
// handlers' work.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "infra/json/record.h"

namespace vantro::api {

// generate_video_product_replace_storyboard_script
struct GenerateVideoProductReplaceStoryboardScriptPayload {
    std::string access_token;
    std::string reference_video_path;
    double duration_seconds = 0;  // a fraction allowed here, unlike the other video records
    std::string replace_subject_name;

    bool operator==(const GenerateVideoProductReplaceStoryboardScriptPayload&) const = default;
    static const infra::json::RecordDescriptor<GenerateVideoProductReplaceStoryboardScriptPayload>& descriptor();
};

// generate_main_product_video_script
struct GenerateMainProductVideoScriptPayload {
    std::string access_token;
    std::string base_image_path;
    std::optional<std::string> first_frame_image_path;  // a web address or a file
    std::vector<std::string> extra_product_image_paths;
    std::vector<std::string> composition_modules;
    std::int32_t duration_seconds = 0;
    std::string generation_language;
    bool narration_enabled = false;
    bool subtitles_enabled = true;  // subtitles stay on unless the page turns them off
    std::string product_name;
    std::string selling_points;
    std::optional<std::string> prompt_language;

    bool operator==(const GenerateMainProductVideoScriptPayload&) const = default;
    static const infra::json::RecordDescriptor<GenerateMainProductVideoScriptPayload>& descriptor();
};

// generate_viral_video_replica_storyboard_prompt
struct GenerateViralVideoReplicaStoryboardPromptPayload {
    std::string access_token;
    std::string reference_video_path;  // a web address or a file
    std::string base_image_path;
    std::vector<std::string> extra_product_image_paths;
    std::optional<std::string> character_image_path;
    std::int32_t duration_seconds = 0;
    std::string product_name;
    std::string selling_points;
    std::optional<std::string> prompt_language;

    bool operator==(const GenerateViralVideoReplicaStoryboardPromptPayload&) const = default;
    static const infra::json::RecordDescriptor<GenerateViralVideoReplicaStoryboardPromptPayload>& descriptor();
};

// generate_spoken_commerce_video_prompt; the host labels are the texts the page shows.
struct GenerateSpokenCommerceVideoPromptPayload {
    std::string access_token;
    std::string base_image_path;
    std::vector<std::string> extra_product_image_paths;
    std::string product_name;
    std::string selling_points;
    std::string generation_language;
    std::int32_t duration_seconds = 0;
    std::string resolution;
    std::string ratio;
    std::string host_gender_label;
    std::string host_skin_label;
    std::string host_age_label;
    std::string host_race_label;
    std::optional<std::string> prompt_language;

    bool operator==(const GenerateSpokenCommerceVideoPromptPayload&) const = default;
    static const infra::json::RecordDescriptor<GenerateSpokenCommerceVideoPromptPayload>& descriptor();
};

}  // namespace vantro::api
