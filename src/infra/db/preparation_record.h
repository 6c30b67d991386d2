// The records of a product preparation run, as the preparation repository
// stores them and the page receives them: the progress of one product
// type's current or last run, and one run of the history.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "infra/json/record.h"
#include "infra/json/word_enum.h"

namespace vantro::infra::db {

using infra::json::RecordDescriptor;

// Declaration order is the stored order.
enum class PreparationPhase { Idle, Workflow, PythonPackages, Models, CustomNodes, RestartRuntime, Completed, Canceled, Failed };

inline constexpr infra::json::WordTable<PreparationPhase, 9> kPreparationPhaseWords{{
    {PreparationPhase::Idle, "idle"},
    {PreparationPhase::Workflow, "workflow"},
    {PreparationPhase::PythonPackages, "python_packages"},
    {PreparationPhase::Models, "models"},
    {PreparationPhase::CustomNodes, "custom_nodes"},
    {PreparationPhase::RestartRuntime, "restart_runtime"},
    {PreparationPhase::Completed, "completed"},
    {PreparationPhase::Canceled, "canceled"},
    {PreparationPhase::Failed, "failed"},
}};

constexpr const auto& word_table(PreparationPhase) { return kPreparationPhaseWords; }
constexpr std::string_view to_word(PreparationPhase phase) { return infra::json::word_in(kPreparationPhaseWords, phase); }
// Exactly one of the nine words, case-sensitive and untrimmed; absent for any other text.
constexpr std::optional<PreparationPhase> preparation_phase_from_word(std::string_view word) {
    return infra::json::value_in(kPreparationPhaseWords, word);
}

// The current or last run of one product type; JSON keys in this order.
struct PreparationProgress {
    std::string run_id;
    std::string product_type;
    bool running = false;
    PreparationPhase phase = PreparationPhase::Idle;
    std::optional<std::string> current_item;
    std::uint32_t completed_steps = 0;
    std::uint32_t total_steps = 1;
    std::uint64_t downloaded_bytes = 0;
    std::optional<std::uint64_t> total_bytes;
    bool cancellable = false;
    std::string message;
    std::vector<std::string> logs;
    std::optional<std::string> error;
    std::uint64_t updated_at = 0;  // Unix milliseconds

    static const RecordDescriptor<PreparationProgress>& descriptor();
    bool operator==(const PreparationProgress&) const = default;
};

// One run of the history: the progress less `currentItem` and `cancellable`,
// in its own key order.
struct PreparationRunRecord {
    std::string run_id;
    std::string product_type;
    bool running = false;
    PreparationPhase phase = PreparationPhase::Idle;
    std::string message;
    std::vector<std::string> logs;
    std::optional<std::string> error;
    std::uint32_t completed_steps = 0;
    std::uint32_t total_steps = 1;
    std::uint64_t downloaded_bytes = 0;
    std::optional<std::uint64_t> total_bytes;
    std::uint64_t updated_at = 0;

    static PreparationRunRecord of(const PreparationProgress& progress);
    static const RecordDescriptor<PreparationRunRecord>& descriptor();
    bool operator==(const PreparationRunRecord&) const = default;
};

}  // namespace vantro::infra::db
