/*
 * Builds an output file name in three steps: choose a base, shape it with the template, then clean
 * it and add position and extension. Blank candidates are passed over, so a task without usable
 * input still gets a name. The cleaning comes last so that it also covers text brought in by the
 * template.
 */
#include "core/cloud_artifacts/output_base_name.h"

#include <array>
#include <filesystem>

#include <fmt/format.h>

#include "core/cloud_artifacts/artifact_names.h"
#include "platform/utf8.h"

namespace vantro::core::cloud_artifacts {
namespace {

// The order decides which input names the file; the task's own path is tried before these.
constexpr std::array<std::string_view, 5> kStemSourceKeys{"product_image", "replacement_image", "model_display_image",
                                                          "source_image", "image"};

// The file stem of a path text; a trailing "/" does not hide the last name.
std::string file_stem(std::string_view text) {
    while (text.size() > 1 && text.back() == '/') text.remove_suffix(1);
    return std::filesystem::path(std::string(text)).stem().string();
}

// Gathers the candidates first, then takes the first with a non-blank stem, so a path such as "/"
// gives way to the next. Only the last extension is cut: "shoe.v2.png" gives "shoe.v2".
std::string stem_base_name(const task::Task& task) {
    std::vector<std::string> sources;
    if (std::string_view path = platform::trim_white_space(task.file_path); !path.empty()) sources.emplace_back(path);
    for (std::string_view key : kStemSourceKeys) {
        if (auto text = input_text(task.input, key)) sources.push_back(std::move(*text));
    }
    for (const auto& source : sources) {
        std::string stem = file_stem(source);
        if (!platform::trim_white_space(stem).empty()) return stem;
    }
    return "output";
}

// The search resumes behind the inserted text, so a base that itself contains "{baseName}" is not
// expanded again and cannot loop forever. `from` must not be empty.
void replace_all(std::string& text, std::string_view from, std::string_view to) {
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

}  // namespace

std::string output_base_name(const task::Task& task, const std::optional<std::string>& file_name_template,
                             std::uint64_t position, std::string_view extension) {
    std::string base;
    // A custom name bypasses the template. Otherwise the stem "shoe", the template
    // "{baseName}_white", position 2 and "png" give "shoe_white_2.png".
    if (auto custom = input_text(task.input, "custom_base_name")) {
        base = std::move(*custom);
    } else {
        base = stem_base_name(task);
        if (file_name_template && !platform::trim_white_space(*file_name_template).empty()) {
            std::string shaped = *file_name_template;
            replace_all(shaped, "{baseName}", base);
            base = std::move(shaped);
        }
    }
    for (char& c : base) {
        if (c == '/' || c == '\\') c = '_';
    }
    if (position == 0) return fmt::format("{}.{}", base, extension);
    return fmt::format("{}_{}.{}", base, position, extension);
}

}  // namespace vantro::core::cloud_artifacts
