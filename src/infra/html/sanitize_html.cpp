#include "infra/html/sanitize_html.h"

#include <array>
#include <climits>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <libxml/HTMLparser.h>
#include <libxml/tree.h>

#include "platform/text.h"
#include "platform/utf8.h"

namespace vantro::infra::html {
namespace {

enum class Treatment {
    Keep,    // the element itself, without attributes (a link with its address)
    Unwrap,  // its content in its place
    Drop,    // the element and all inside it
};

constexpr std::array<std::string_view, 16> kKeptElements{"p",  "br", "ul", "ol", "li", "h1",     "h2", "h3",
                                                         "h4", "h5", "h6", "em", "b",  "strong", "i",  "a"};
// `embed` is missing on purpose: it is void in HTML, but this parser reads
// whatever follows it as its content, so it is unwrapped like any other
// element, which removes it with its attributes and keeps the text after it.
constexpr std::array<std::string_view, 7> kDroppedElements{"script",   "style",  "iframe", "frame",
                                                           "frameset", "object", "form"};

bool is_one_of(std::string_view name, const auto& names) {
    for (std::string_view candidate : names) {
        if (name == candidate) return true;
    }
    return false;
}

std::string_view name_of(const xmlNode* node) {
    return node->name != nullptr ? std::string_view(reinterpret_cast<const char*>(node->name)) : std::string_view();
}

// What a browser would follow: it drops white space around an address, so
// " javascript:" is caught here as well; any control character left inside is
// refused rather than guessed at.
bool is_web_address(std::string_view address) {
    for (unsigned char byte : address) {
        if (byte < 0x20 || byte == 0x7f) return false;
    }
    for (std::string_view scheme : {std::string_view("http://"), std::string_view("https://")}) {
        if (address.size() >= scheme.size() &&
            platform::equals_ignore_ascii_case(address.substr(0, scheme.size()), scheme))
            return true;
    }
    return false;
}

std::string_view trim_ascii_white_space(std::string_view text) {
    constexpr std::string_view kWhiteSpace = " \t\n\f\r";
    const auto first = text.find_first_not_of(kWhiteSpace);
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(kWhiteSpace) - first + 1);
}

struct XmlText {
    void operator()(xmlChar* text) const { xmlFree(text); }
};

// The link's address when it may be kept.
std::optional<std::string> web_address_of(xmlNode* link) {
    std::unique_ptr<xmlChar, XmlText> href(xmlGetNoNsProp(link, reinterpret_cast<const xmlChar*>("href")));
    if (!href) return std::nullopt;
    const std::string_view address = trim_ascii_white_space(reinterpret_cast<const char*>(href.get()));
    if (!is_web_address(address)) return std::nullopt;
    return std::string(address);
}

Treatment treatment_of(xmlNode* element) {
    const std::string_view name = name_of(element);
    if (is_one_of(name, kDroppedElements)) return Treatment::Drop;
    if (!is_one_of(name, kKeptElements)) return Treatment::Unwrap;
    if (name == "a" && !web_address_of(element)) return Treatment::Unwrap;
    return Treatment::Keep;
}

void append_escaped(std::string& out, std::string_view text, bool in_attribute) {
    for (char character : text) {
        switch (character) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"':
                if (in_attribute) out += "&quot;";
                else out += character;
                break;
            default: out += character;
        }
    }
}

void open_tag(std::string& out, xmlNode* element) {
    out += '<';
    out += name_of(element);
    if (name_of(element) == "a") {
        out += " href=\"";
        append_escaped(out, *web_address_of(element), true);
        out += '"';
    }
    out += '>';
}

void close_tag(std::string& out, xmlNode* element) {
    if (name_of(element) == "br") return;
    out += "</";
    out += name_of(element);
    out += '>';
}

// Walks the tree by its parent links rather than by recursion: the parser
// accepts nesting as deep as the text makes it, and a recursive walk would
// need a stack as deep.
void append_content(std::string& out, xmlNode* root) {
    xmlNode* node = root->children;
    while (node != nullptr) {
        bool descend = false;
        if (node->type == XML_TEXT_NODE && node->content != nullptr) {
            append_escaped(out, reinterpret_cast<const char*>(node->content), false);
        } else if (node->type == XML_ELEMENT_NODE) {
            const Treatment treatment = treatment_of(node);
            if (treatment == Treatment::Keep) open_tag(out, node);
            descend = treatment != Treatment::Drop && node->children != nullptr;
            if (treatment == Treatment::Keep && !descend) close_tag(out, node);
        }
        if (descend) {
            node = node->children;
            continue;
        }
        // Leaving the node: close each ancestor whose last child it was.
        while (node->next == nullptr) {
            node = node->parent;
            if (node == root) return;
            if (treatment_of(node) == Treatment::Keep) close_tag(out, node);
        }
        node = node->next;
    }
}

struct XmlDocument {
    void operator()(xmlDoc* document) const { xmlFreeDoc(document); }
};

}  // namespace

std::string sanitize_html(std::string_view html) {
    if (html.empty()) return {};
    // Sets up the parser's shared tables once, before any thread parses.
    static std::once_flag initialised;
    std::call_once(initialised, [] { xmlInitParser(); });

    // Read as the content of a body: loose text at the start stays loose
    // instead of being put into a paragraph of the parser's making.
    const std::string text = "<body>" + platform::to_utf8_lossy(html);
    if (text.size() > static_cast<std::size_t>(INT_MAX)) return {};
    constexpr int kOptions = HTML_PARSE_RECOVER | HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING | HTML_PARSE_NONET |
                             HTML_PARSE_NODEFDTD | HTML_PARSE_IGNORE_ENC;
    std::unique_ptr<xmlDoc, XmlDocument> document(
        htmlReadMemory(text.data(), static_cast<int>(text.size()), nullptr, "UTF-8", kOptions));
    if (!document) return {};
    std::string out;
    append_content(out, reinterpret_cast<xmlNode*>(document.get()));
    return out;
}

}  // namespace vantro::infra::html
