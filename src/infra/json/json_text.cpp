#include "infra/json/json_text.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <optional>

#include <emmintrin.h>

#include <fmt/format.h>

#include "platform/utf8.h"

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


// Reads the texts it is sure of as nlohmann's parser reads them, and gives
// up at the first thing it is not sure of. It calls the builder's events in
// the parser's order with the cursor where the parser's would stand, so
// every node ends where it would; the parser's lexer copies each byte twice
// and checks it on its own, which made a large command body cost several
// times its write. On giving up, the builder holds half a tree and is thrown
// away: the parser then reads the text again and gives the error texts.
class QuickReader {
public:
    QuickReader(std::string_view text, const char** cursor, NodeBuilder& builder)
        : position_(text.data()), end_(text.data() + text.size()), cursor_(cursor), builder_(builder) {}

    // False when the reader gave up.
    bool read() {
        // The open containers, innermost last.
        std::vector<Container> open;
        skip_white_space();
        while (true) {
            if (position_ == end_) return false;
            switch (*position_) {
                case '{':
                    if (!start_container(Container::Object)) return false;
                    if (!at('}')) {
                        if (!key()) return false;
                        open.push_back(Container::Object);
                        continue;
                    }
                    if (!end_container(Container::Object)) return false;
                    break;
                case '[':
                    if (!start_container(Container::Array)) return false;
                    if (!at(']')) {
                        open.push_back(Container::Array);
                        continue;
                    }
                    if (!end_container(Container::Array)) return false;
                    break;
                default:
                    if (!scalar()) return false;
            }
            // After a value: the next member or element, or the end of its container.
            while (true) {
                skip_white_space();
                if (open.empty()) return position_ == end_;
                const Container innermost = open.back();
                if (at(',')) {
                    ++position_;
                    skip_white_space();
                    if (innermost == Container::Object && !key()) return false;
                    break;
                }
                if (!at(innermost == Container::Array ? ']' : '}') || !end_container(innermost)) return false;
                open.pop_back();
            }
        }
    }

private:
    enum class Container { Object, Array };

    bool at(char c) const { return position_ != end_ && *position_ == c; }
    bool at_digit() const { return position_ != end_ && *position_ >= '0' && *position_ <= '9'; }
    void skip_digits() {
        while (at_digit()) ++position_;
    }
    void skip_white_space() {
        while (position_ != end_ && (*position_ == ' ' || *position_ == '\t' || *position_ == '\n' || *position_ == '\r'))
            ++position_;
    }
    // The parser's cursor stands just past the token it has read when it
    // reports it.
    void mark() { *cursor_ = position_; }

    // At the bracket; past it and the white space after.
    bool start_container(Container container) {
        ++position_;
        mark();
        const std::size_t unknown_size = std::size_t(-1);
        if (!(container == Container::Array ? builder_.start_array(unknown_size) : builder_.start_object(unknown_size)))
            return false;
        skip_white_space();
        return true;
    }
    bool end_container(Container container) {
        ++position_;
        mark();
        return container == Container::Array ? builder_.end_array() : builder_.end_object();
    }

    // A member's key, its colon and the white space after.
    bool key() {
        std::string text;
        if (!at('"') || !string(text)) return false;
        if (!builder_.key(text)) return false;
        skip_white_space();
        if (!at(':')) return false;
        ++position_;
        skip_white_space();
        return true;
    }

    bool scalar() {
        switch (*position_) {
            case '"': {
                std::string text;
                if (!string(text)) return false;
                mark();
                return builder_.string(text);
            }
            case 't': return literal("true") && builder_.boolean(true);
            case 'f': return literal("false") && builder_.boolean(false);
            case 'n': return literal("null") && builder_.null();
            default: return number();
        }
    }

    bool literal(std::string_view word) {
        if (static_cast<std::size_t>(end_ - position_) < word.size() || std::memcmp(position_, word.data(), word.size()) != 0)
            return false;
        position_ += word.size();
        mark();
        return true;
    }

    // At the opening quote; past the closing one. The whole text is known
    // to be well-formed UTF-8 (the reader is not given any other), so a
    // byte above ASCII stands for itself like any other; only a quote, a
    // backslash and a control character need a look. A window of 64 bytes
    // is marked at once, and the runs between its marks are copied 16 bytes
    // at a time with its short escapes decoded in between: a document sent
    // as a string has an escaped quote every few bytes, which a walk to each
    // mark and back would pay a branch for that it cannot foresee.
    bool string(std::string& text) {
        ++position_;
        char* const start = scratch();
        char* out = start;
        // Kept here rather than in the reader: every byte written through
        // `out` might otherwise be the reader's own position, read again.
        const char* at = position_;
        const char* const end = end_;
        while (true) {
            // A run's copy reads up to 15 bytes past the window's end.
            while (end - at >= static_cast<std::ptrdiff_t>(kWindow + 16)) {
                std::uint64_t marks = marked_bytes(at);
                std::size_t copied = 0;
                bool stopped = false;
                while (marks != 0) {
                    const auto mark = static_cast<std::size_t>(std::countr_zero(marks));
                    copy_run(at + copied, mark - copied, out);
                    out += mark - copied;
                    const char decoded = at[mark] == '\\' && mark + 1 < kWindow ? short_escape(at[mark + 1]) : '\0';
                    if (decoded == '\0') {
                        // A quote, a control character or an escape of another
                        // kind: taken one at a time below.
                        at += mark;
                        stopped = true;
                        break;
                    }
                    *out++ = decoded;
                    copied = mark + 2;
                    marks = copied >= kWindow ? 0 : marks & (~std::uint64_t{0} << copied);
                }
                if (stopped) break;
                copy_run(at + copied, kWindow - copied, out);
                out += kWindow - copied;
                at += kWindow;
            }
            if (at == end) return false;
            const auto byte = static_cast<unsigned char>(*at);
            if (byte == '"') {
                position_ = at + 1;
                take_decoded(text, static_cast<std::size_t>(out - start));
                return true;
            }
            if (byte == '\\') {
                ++at;
                if (!escape(at, end, out)) return false;
                continue;
            }
            if (byte < 0x20) return false;
            *out++ = *at++;
        }
    }

    static constexpr std::size_t kWindow = 64;

    // One bit for each of the 64 bytes from `at` that is a quote, a
    // backslash or a control character.
    static std::uint64_t marked_bytes(const char* at) {
        const __m128i quote = _mm_set1_epi8('"');
        const __m128i backslash = _mm_set1_epi8('\\');
        const __m128i last_control = _mm_set1_epi8(0x1F);
        std::uint64_t marks = 0;
        for (std::size_t part = 0; part < kWindow / 16; ++part) {
            const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + 16 * part));
            const __m128i control = _mm_cmpeq_epi8(_mm_min_epu8(bytes, last_control), bytes);
            const __m128i marked =
                _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(bytes, quote), _mm_cmpeq_epi8(bytes, backslash)), control);
            marks |= std::uint64_t{static_cast<std::uint16_t>(_mm_movemask_epi8(marked))} << (16 * part);
        }
        return marks;
    }

    // Copies `length` bytes in steps of 16: up to 15 bytes more are read
    // from `from` and written to `to`, which the next copy writes over.
    static void copy_run(const char* from, std::size_t length, char* to) {
        for (std::size_t done = 0; done < length; done += 16) {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(to + done),
                             _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + done)));
        }
    }

    // What a backslash and `c` stand for, or NUL for "\\u" and what is no escape.
    static char short_escape(char c) {
        switch (c) {
            case '"': return '"';
            case '\\': return '\\';
            case '/': return '/';
            case 'b': return '\b';
            case 'f': return '\f';
            case 'n': return '\n';
            case 'r': return '\r';
            case 't': return '\t';
            default: return '\0';
        }
    }

    // Room for any string from here on, decoded: what is left of the text,
    // since no escape decodes to more bytes than it is written with, so
    // what is written stays behind what is read.
    char* scratch() {
        if (scratch_.empty()) scratch_.resize(static_cast<std::size_t>(end_ - position_));
        return scratch_.data();
    }

    // A string that fills half the room or more takes the room itself
    // instead of a copy (a large document sent as one string is copied
    // once less); the room made next is then at most half as large.
    void take_decoded(std::string& text, std::size_t length) {
        if (length < scratch_.size() / 2) {
            text.assign(scratch_.data(), length);
            return;
        }
        scratch_.resize(length);
        text = std::move(scratch_);
        scratch_ = std::string();
    }

    // Past the backslash.
    static bool escape(const char*& at, const char* end, char*& out) {
        if (at == end) return false;
        const char kind = *at++;
        if (kind == 'u') return code_point_escape(at, end, out);
        const char decoded = short_escape(kind);
        if (decoded == '\0') return false;
        *out++ = decoded;
        return true;
    }

    // Past "\u". A high surrogate must be followed by a low one; the pair
    // stands for one code point, written as UTF-8 as the parser writes it.
    static bool code_point_escape(const char*& at, const char* end, char*& out) {
        auto code_point = hex_quad(at, end);
        if (!code_point || (*code_point >= 0xDC00 && *code_point <= 0xDFFF)) return false;
        if (*code_point >= 0xD800 && *code_point <= 0xDBFF) {
            if (end - at < 2 || at[0] != '\\' || at[1] != 'u') return false;
            at += 2;
            auto low = hex_quad(at, end);
            if (!low || *low < 0xDC00 || *low > 0xDFFF) return false;
            code_point = 0x10000 + ((*code_point - 0xD800) << 10) + (*low - 0xDC00);
        }
        out += utf8_of(*code_point, out);
        return true;
    }

    static std::optional<char32_t> hex_quad(const char*& at, const char* end) {
        if (end - at < 4) return std::nullopt;
        char32_t value = 0;
        for (int index = 0; index < 4; ++index) {
            const char c = *at++;
            char32_t digit = 0;
            if (c >= '0' && c <= '9') digit = static_cast<char32_t>(c - '0');
            else if (c >= 'a' && c <= 'f') digit = static_cast<char32_t>(c - 'a' + 10);
            else if (c >= 'A' && c <= 'F') digit = static_cast<char32_t>(c - 'A' + 10);
            else return std::nullopt;
            value = value * 16 + digit;
        }
        return value;
    }

    static std::size_t utf8_of(char32_t code_point, char* bytes) {
        if (code_point < 0x80) {
            bytes[0] = static_cast<char>(code_point);
            return 1;
        }
        if (code_point < 0x800) {
            bytes[0] = static_cast<char>(0xC0 | (code_point >> 6));
            bytes[1] = static_cast<char>(0x80 | (code_point & 0x3F));
            return 2;
        }
        if (code_point < 0x10000) {
            bytes[0] = static_cast<char>(0xE0 | (code_point >> 12));
            bytes[1] = static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
            bytes[2] = static_cast<char>(0x80 | (code_point & 0x3F));
            return 3;
        }
        bytes[0] = static_cast<char>(0xF0 | (code_point >> 18));
        bytes[1] = static_cast<char>(0x80 | ((code_point >> 12) & 0x3F));
        bytes[2] = static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
        bytes[3] = static_cast<char>(0x80 | (code_point & 0x3F));
        return 4;
    }

    // The grammar's number, converted as the parser converts it: without a
    // sign, fraction or exponent by strtoull, with a minus only by strtoll,
    // and by strtod when either is out of range or it has a fraction or an
    // exponent.
    bool number() {
        const char* start = position_;
        const bool negative = at('-');
        if (negative) ++position_;
        if (at('0')) ++position_;
        else if (at_digit()) skip_digits();
        else return false;
        bool whole = true;
        if (at('.')) {
            whole = false;
            ++position_;
            if (!at_digit()) return false;
            skip_digits();
        }
        if (at('e') || at('E')) {
            whole = false;
            ++position_;
            if (at('+') || at('-')) ++position_;
            if (!at_digit()) return false;
            skip_digits();
        }
        mark();
        number_text_.assign(start, position_);
        // The parser hands strtod the locale's decimal point, as it must.
        const char* point = std::localeconv()->decimal_point;
        if (point != nullptr && *point != '.') std::replace(number_text_.begin(), number_text_.end(), '.', *point);
        errno = 0;
        if (whole && !negative) {
            const unsigned long long value = std::strtoull(number_text_.c_str(), nullptr, 10);
            if (errno == 0) return builder_.number_unsigned(value);
        } else if (whole) {
            const long long value = std::strtoll(number_text_.c_str(), nullptr, 10);
            if (errno == 0) return builder_.number_integer(value);
        }
        // The parser refuses a number too large for a double.
        const double value = std::strtod(number_text_.c_str(), nullptr);
        if (!std::isfinite(value)) return false;
        return builder_.number_float(value, number_text_);
    }

    const char* position_;
    const char* const end_;
    const char** cursor_;
    NodeBuilder& builder_;
    std::string scratch_;
    std::string number_text_;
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

std::optional<JsonNode> parse_json_text_quickly(std::string_view text) {
    // A JSON text is well-formed UTF-8 throughout (outside its strings a byte
    // above ASCII is an error too), checked here at once for the strings.
    if (!platform::is_valid_utf8(text)) return std::nullopt;
    const char* cursor = text.data();
    NodeBuilder builder(text.data(), &cursor);
    if (!QuickReader(text, &cursor, builder).read() || !builder.root()) return std::nullopt;
    return std::move(*builder.root());
}

Result<JsonNode> parse_json_text_with_sax(std::string_view text) {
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

Result<JsonNode> parse_json_text(std::string_view text) {
    if (auto node = parse_json_text_quickly(text)) return std::move(*node);
    return parse_json_text_with_sax(text);
}

}  // namespace vantro::infra::json
