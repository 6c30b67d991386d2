#include "infra/json/json_text.h"

#include <iterator>
#include <optional>

#include <fmt/format.h>

namespace vantro::infra::json {
namespace {

// Deeper documents are refused: every later walk over a node is recursive,
// and a text of nested brackets must not be able to exhaust the stack.
constexpr std::size_t kMaxNestingDepth = 128;

// An iterator over the text that publishes how far the parser has read, so
// each parse event can record where its value ended.
class CountingIterator {
public:
    using iterator_category = std::input_iterator_tag;
    using value_type = char;
    using difference_type = std::ptrdiff_t;
    using pointer = const char*;
    using reference = const char&;

    CountingIterator(const char* position, const char** cursor) : position_(position), cursor_(cursor) {}

    reference operator*() const { return *position_; }
    CountingIterator& operator++() {
        ++position_;
        *cursor_ = position_;
        return *this;
    }
    CountingIterator operator++(int) {
        CountingIterator before = *this;
        ++*this;
        return before;
    }
    bool operator==(const CountingIterator& other) const { return position_ == other.position_; }
    bool operator!=(const CountingIterator& other) const { return position_ != other.position_; }

private:
    const char* position_;
    const char** cursor_;
};

class NodeBuilder final : public nlohmann::json_sax<JsonValue> {
public:
    NodeBuilder(const char* begin, const char** cursor) : begin_(begin), cursor_(cursor) {}

    bool null() override { return add(JsonNode{}); }
    bool boolean(bool value) override {
        JsonNode node;
        node.kind = NodeKind::Boolean;
        node.boolean = value;
        return add(std::move(node));
    }
    bool number_integer(number_integer_t value) override {
        JsonNode node;
        if (value >= 0) {
            node.kind = NodeKind::Unsigned;
            node.unsigned_number = static_cast<std::uint64_t>(value);
        } else {
            node.kind = NodeKind::Signed;
            node.signed_number = value;
        }
        return add(std::move(node));
    }
    bool number_unsigned(number_unsigned_t value) override {
        JsonNode node;
        node.kind = NodeKind::Unsigned;
        node.unsigned_number = value;
        return add(std::move(node));
    }
    bool number_float(number_float_t value, const string_t&) override {
        JsonNode node;
        node.kind = NodeKind::Float;
        node.float_number = value;
        return add(std::move(node));
    }
    bool string(string_t& value) override {
        JsonNode node;
        node.kind = NodeKind::String;
        node.text = std::move(value);
        return add(std::move(node));
    }
    bool binary(binary_t&) override { return false; }
    bool start_object(std::size_t) override {
        if (too_deep()) return false;
        JsonNode node;
        node.kind = NodeKind::Object;
        stack_.push_back(std::move(node));
        return true;
    }
    bool key(string_t& value) override {
        pending_keys_.push_back(std::move(value));
        return true;
    }
    bool end_object() override { return close(); }
    bool start_array(std::size_t) override {
        if (too_deep()) return false;
        JsonNode node;
        node.kind = NodeKind::Array;
        stack_.push_back(std::move(node));
        return true;
    }
    bool end_array() override { return close(); }
    bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception& error) override {
        error_offset_ = position == 0 ? 0 : position - 1;
        error_message_ = describe(error.what());
        return false;
    }

    std::optional<JsonNode>& root() { return root_; }
    const std::string& error_message() const { return error_message_; }
    std::size_t error_offset() const { return error_offset_; }

private:
    // nlohmann's text is "[json.exception.parse_error.101] parse error at line 1, column 2: syntax error ...";
    // keep the description; the position is added in our own form.
    static std::string describe(std::string_view what) {
        auto syntax = what.find("syntax error");
        if (syntax != std::string_view::npos) return std::string(what.substr(syntax));
        auto colon = what.rfind(": ");
        if (colon != std::string_view::npos) return std::string(what.substr(colon + 2));
        return std::string(what);
    }

    std::size_t offset() const { return static_cast<std::size_t>(*cursor_ - begin_); }

    // The lexer reads one byte past a number to see where it ends (unless the
    // text ends there); no byte that follows a number can belong to one.
    std::size_t number_end_offset() const {
        std::size_t end = offset();
        while (end > 0 && std::string_view("0123456789+-.eE").find(begin_[end - 1]) == std::string_view::npos) --end;
        return end;
    }

    bool too_deep() {
        if (stack_.size() < kMaxNestingDepth) return false;
        error_message_ = "recursion limit exceeded";
        error_offset_ = offset() == 0 ? 0 : offset() - 1;
        return true;
    }

    bool add(JsonNode node) {
        node.end_offset = node.is_number() ? number_end_offset() : offset();
        node.has_position = true;
        if (stack_.empty()) {
            root_ = std::move(node);
            return true;
        }
        JsonNode& parent = stack_.back();
        if (parent.kind == NodeKind::Array) {
            parent.elements.push_back(std::move(node));
        } else {
            parent.members.emplace_back(std::move(pending_keys_.back()), std::move(node));
            pending_keys_.pop_back();
        }
        return true;
    }

    bool close() {
        JsonNode node = std::move(stack_.back());
        stack_.pop_back();
        return add(std::move(node));
    }

    const char* begin_;
    const char** cursor_;
    std::vector<JsonNode> stack_;
    std::vector<std::string> pending_keys_;
    std::optional<JsonNode> root_;
    std::string error_message_;
    std::size_t error_offset_ = 0;
};

}  // namespace

TextPosition position_of(std::string_view text, std::size_t offset) {
    if (offset > text.size()) offset = text.size();
    TextPosition position;
    std::size_t line_start = 0;
    for (std::size_t index = 0; index < offset; ++index) {
        if (text[index] == '\n') {
            ++position.line;
            line_start = index + 1;
        }
    }
    position.column = offset - line_start;
    return position;
}

std::string position_suffix(std::string_view text, std::size_t offset) {
    auto position = position_of(text, offset);
    return fmt::format(" at line {} column {}", position.line, position.column);
}

Result<JsonNode> parse_json_text(std::string_view text) {
    // The parser would skip a byte-order mark silently; a strict text holds none.
    if (text.starts_with("\xEF\xBB\xBF")) return Error{"expected value" + position_suffix(text, 1)};
    const char* cursor = text.data();
    NodeBuilder builder(text.data(), &cursor);
    CountingIterator first(text.data(), &cursor);
    CountingIterator last(text.data() + text.size(), &cursor);
    bool parsed = false;
    try {
        parsed = JsonValue::sax_parse(first, last, &builder, nlohmann::json::input_format_t::json, true, false);
    } catch (const std::exception& error) {
        return Error{std::string(error.what()) + position_suffix(text, static_cast<std::size_t>(cursor - text.data()))};
    }
    if (!parsed || !builder.root()) {
        return Error{builder.error_message() + position_suffix(text, builder.error_offset() + 1)};
    }
    return std::move(*builder.root());
}

}  // namespace vantro::infra::json
