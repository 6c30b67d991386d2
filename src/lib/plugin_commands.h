// The shell's own commands, "plugin:<plugin>|<command>": the page's grant
// allows a fixed set of them; of those this host carries out the dialog,
// application and event commands that the page uses, and answers every
// other allowed one as not supported here.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "api/command_call.h"
#include "infra/json/record.h"

namespace vantro::lib {

inline constexpr std::string_view kPluginPrefix = "plugin:";

bool is_plugin_command(std::string_view name);
// Every plugin command the page's grant allows, by plugin.
std::span<const std::string_view> allowed_plugin_commands();

struct DialogFilter {
    std::string name;
    std::vector<std::string> extensions;
    static const infra::json::RecordDescriptor<DialogFilter>& descriptor();
};

// The options of `plugin:dialog|open`.
struct DialogOpenOptions {
    bool directory = false;
    bool multiple = false;
    std::optional<std::string> title;
    std::vector<DialogFilter> filters;
    std::optional<std::string> default_path;
    static const infra::json::RecordDescriptor<DialogOpenOptions>& descriptor();
};

// Shows the open dialog; the answer is JSON: null when cancelled, one path,
// or a list of paths when `multiple`.
class DialogHost {
public:
    virtual ~DialogHost() = default;
    virtual void open(const DialogOpenOptions& options, api::ReplyHandle reply) = 0;
};

// The answers a test queued for the open dialog, for the serve mode, which has
// no dialog to show. Each open takes the next answer; with none left it fails.
class QueuedDialogAnswers final : public DialogHost {
public:
    // `answers_json`: a JSON array whose elements are the answers in order
    // (each null, a path, or a list of paths); gives their JSON texts.
    static Result<std::vector<std::string>> parse(std::string_view answers_json);
    explicit QueuedDialogAnswers(std::vector<std::string> answers = {}) : answers_(std::move(answers)) {}

    void open(const DialogOpenOptions& options, api::ReplyHandle reply) override;

private:
    std::mutex mutex_;
    std::vector<std::string> answers_;  // JSON texts, next first
    std::size_t next_ = 0;
};

// The page's subscriptions to the shell's events (the window's drag and drop).
class EventListeners {
public:
    std::uint64_t listen(const std::string& event);
    void unlisten(const std::string& event, std::uint64_t id);
    std::vector<std::uint64_t> listeners_of(const std::string& event) const;

private:
    mutable std::mutex mutex_;
    std::uint64_t next_id_ = 1;
    std::map<std::string, std::vector<std::uint64_t>> by_event_;
};

class PluginCommands {
public:
    PluginCommands(DialogHost& dialogs, EventListeners& events) : dialogs_(dialogs), events_(events) {}

    // Answers the call (a "plugin:" name), now or when a dialog closes.
    void invoke(const api::CommandCall& call);

private:
    DialogHost& dialogs_;
    EventListeners& events_;
};

}  // namespace vantro::lib
