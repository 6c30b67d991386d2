/*
 * Reads environment files and puts their entries into the process environment. load_env_files
 * chooses the files and their order, load_env_file reads one and sets its variables, and EnvParser
 * turns the text into entries in a single forward pass. Precedence comes from that order together
 * with the override flag given for each file. Since setenv changes state shared by the whole
 * process, loading belongs before other threads read the environment.
 */
#include "infra/config/env_files.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <system_error>

#include "infra/config/paths.h"
#include "infra/logging/logging.h"
#include "platform/executable_path.h"
#include "platform/os_error.h"

namespace vantro::infra::config {
namespace fs = std::filesystem;
namespace {

const logging::Logger& env_files_log() {
    static const logging::Logger logger = logging::target("quorvel_ai_lib::infra::config");
    return logger;
}

// Digits and dots may also come first, so 1A and a.b are keys. A hyphen ends the key, which makes
// MY-KEY=1 malformed.
bool is_key_char(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '.';
}

// All methods share the cursor position_, and each leaves it just past what it consumed. The
// parser only views the text, which must outlive it; the entries own copies.
class EnvParser {
public:
    explicit EnvParser(std::string_view text) : text_(text) {}

    EnvParse parse() {
        EnvParse result;
        // Skips a UTF-8 byte order mark, whose bytes are no key characters and would make the
        // first line malformed.
        if (text_.starts_with("\xEF\xBB\xBF")) position_ = 3;
        while (position_ < text_.size()) {
            // Taken before the blanks are skipped, so that an error quotes the line with its
            // indentation and counts its index from the true start.
            std::size_t line_start = position_;
            skip_blanks();
            if (at_end()) break;
            // Takes one character at a time: an empty line ending in CR LF simply goes round the
            // loop twice.
            if (peek() == '\n' || peek() == '\r') {
                ++position_;
                continue;
            }
            if (peek() == '#') {
                skip_to_line_end();
                continue;
            }
            auto entry = parse_entry(line_start);
            if (!entry) {
                result.error = error_;
                return result;
            }
            result.entries.push_back(std::move(*entry));
        }
        return result;
    }

private:
    bool at_end() const { return position_ >= text_.size(); }
    // Has no bounds check; callers test at_end() first.
    char peek() const { return text_[position_]; }
    void skip_blanks() {
        while (!at_end() && (peek() == ' ' || peek() == '\t')) ++position_;
    }
    void skip_to_line_end() {
        while (!at_end() && peek() != '\n') ++position_;
        if (!at_end()) ++position_;
    }
    std::string_view line_from(std::size_t line_start) const {
        auto end = text_.find('\n', line_start);
        auto line = text_.substr(line_start, end == std::string_view::npos ? std::string_view::npos : end - line_start);
        if (line.ends_with('\r')) line.remove_suffix(1);
        return line;
    }
    // The cursor is the error position, so callers place it before calling.
    std::optional<EnvEntry> malformed(std::size_t line_start) {
        error_ = fmt::format("Error parsing line: '{}', error at line index: {}", line_from(line_start),
                             position_ - line_start);
        return std::nullopt;
    }

    std::optional<EnvEntry> parse_entry(std::size_t line_start) {
        // Needs the space after the word: export=1 defines a key named export.
        if (text_.substr(position_).starts_with("export ")) {
            position_ += 7;
            skip_blanks();
        }
        std::size_t key_start = position_;
        while (!at_end() && is_key_char(peek())) ++position_;
        if (position_ == key_start) return malformed(line_start);
        EnvEntry entry;
        entry.key = std::string(text_.substr(key_start, position_ - key_start));
        const std::size_t key_end = position_;
        skip_blanks();
        if (at_end() || peek() != '=') {
            // Goes back to the end of the key, so the index does not depend on the blanks after
            // it. For "A B=1" the cursor has reached B at 2, and the error reports 1.
            position_ = key_end;
            return malformed(line_start);
        }
        ++position_;
        skip_blanks();
        if (!at_end() && peek() == '\'') {
            // Nothing is escaped between single quotes, and the search crosses line ends, so the
            // value may span several lines.
            auto close = text_.find('\'', position_ + 1);
            if (close == std::string_view::npos) return malformed(line_start);
            entry.value = std::string(text_.substr(position_ + 1, close - position_ - 1));
            position_ = close + 1;
        } else if (!at_end() && peek() == '"') {
            ++position_;
            bool closed = false;
            while (!at_end()) {
                char c = peek();
                ++position_;
                if (c == '"') {
                    closed = true;
                    break;
                }
                // \n, \r and \t become control characters; before any other character the
                // backslash is just dropped, so \" gives a quote that does not close the value.
                // Raw line breaks are kept.
                if (c == '\\' && !at_end()) {
                    char escaped = peek();
                    ++position_;
                    switch (escaped) {
                        case 'n': entry.value += '\n'; break;
                        case 'r': entry.value += '\r'; break;
                        case 't': entry.value += '\t'; break;
                        default: entry.value += escaped; break;
                    }
                    continue;
                }
                entry.value += c;
            }
            if (!closed) return malformed(line_start);
        } else {
            std::size_t value_start = position_;
            while (!at_end() && peek() != '\n' && peek() != '\r') {
                // A # starts a comment only after a blank inside the value: "a #b" gives a, while
                // "a#b" stays whole. As the first character it belongs to the value, so "A= #x"
                // gives #x.
                if (peek() == '#' && position_ > value_start &&
                    (text_[position_ - 1] == ' ' || text_[position_ - 1] == '\t'))
                    break;
                ++position_;
            }
            auto value = text_.substr(value_start, position_ - value_start);
            while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
            entry.value = std::string(value);
        }
        // After the value only blanks and a comment may follow on the line.
        skip_blanks();
        if (!at_end() && peek() == '#') {
            skip_to_line_end();
            return entry;
        }
        if (!at_end() && peek() == '\r') ++position_;
        // Text after a closing quote, as in A="x"y, rejects the entry, as does a CR with no LF
        // after it.
        if (!at_end() && peek() != '\n') return malformed(line_start);
        if (!at_end()) ++position_;
        return entry;
    }

    std::string_view text_;
    std::size_t position_ = 0;
    std::string error_;
};

// The error_code form does not throw; a path that cannot be examined counts as absent.
bool env_file_exists(const fs::path& path) {
    std::error_code error;
    return fs::exists(path, error);
}

}  // namespace

EnvParse parse_env_text(std::string_view text) { return EnvParser(text).parse(); }

void load_env_file(const fs::path& path, Override override_existing) {
    if (!env_file_exists(path)) return;
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        env_files_log()->warn("failed to load env file {}: {}", path.string(), platform::os_error_text(errno));
        return;
    }
    std::stringstream content;
    content << file.rdbuf();
    auto parsed = parse_env_text(content.str());
    // Without override the first of two equal keys in a file wins, because the second finds the
    // variable already set; with override the last one wins.
    for (const auto& entry : parsed.entries) {
        ::setenv(entry.key.c_str(), entry.value.c_str(), override_existing == Override::Yes ? 1 : 0);
    }
    if (parsed.error) {
        env_files_log()->warn("failed to load env file {}: {}", path.string(), *parsed.error);
        return;
    }
    env_files_log()->info("loaded env file {}", path.string());
}

void load_env_files() {
    if (auto project = find_dev_project_root()) {
        load_env_file(*project / ".env", Override::No);
        return;
    }
    if (auto executable = platform::executable_path()) {
        std::error_code error;
        // Resolves symbolic links, so the resources are looked for beside the real program and not
        // beside a link to it.
        fs::path canonical = fs::canonical(*executable, error);
        if (error) canonical = *executable;
        fs::path folder = canonical.parent_path();
        // Only the first candidate that exists is loaded.
        for (const auto* candidate : {"resources/app.env", "resources/resources/app.env"}) {
            if (env_file_exists(folder / candidate)) {
                load_env_file(folder / candidate, Override::No);
                break;
            }
        }
    }
    // Comes last and overrides, so the user's values replace those of app.env and those inherited
    // by the process. It runs even when the executable's path is unknown.
    load_env_file(user_config_dir() / ".env", Override::Yes);
}

}  // namespace vantro::infra::config
