// Catalog texts for the catalog tests, in the cloud's wire form: the smallest
// valid product, package and form field, each with members replaced, removed
// or added, and a catalog around them.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vantro::products::fixtures {

// A member's JSON text; none removes the member.
using Members = std::vector<std::pair<std::string, std::optional<std::string>>>;

// Applies the changes in order, then writes the members as one JSON object. A change to a known
// key swaps its text in place, so the key order stays; an unknown key goes to the end. Keys and
// values are written as given, without escaping or checking, so a caller can plant null, a wrong
// type or broken JSON such as [1,}.
inline std::string object(Members defaults, const Members& changes) {
    for (const auto& [key, value] : changes) {
        bool replaced = false;
        for (auto& member : defaults) {
            if (member.first == key) {
                member.second = value;
                replaced = true;
            }
        }
        // Removing a key that is not there appends a member without text, which the writing loop
        // skips.
        if (!replaced) defaults.emplace_back(key, value);
    }
    std::string text = "{";
    for (const auto& [key, value] : defaults) {
        if (!value) continue;
        // More than the opening brace means a member is already written, so a skipped first member
        // leaves no stray comma.
        if (text.size() > 1) text += ',';
        text += "\"" + key + "\":" + *value;
    }
    return text + "}";
}

// Adds the quotes only; a text with a quote or backslash in it must arrive already escaped.
inline std::string quoted(const std::string& text) { return "\"" + text + "\""; }

// The seven required keys of a product.
inline std::string product(const std::string& product_type, const Members& changes = {}) {
    return object({{"productType", quoted(product_type)},
                   {"version", "\"1.0\""},
                   {"name", "\"Product\""},
                   {"productCategory", "\"Images\""},
                   {"productDomain", "\"ecommerce\""},
                   {"executionMode", "\"cloud\""},
                   {"form", R"({"fields":[]})"}},
                  changes);
}

inline std::string form_field(const std::string& key, const Members& changes = {}) {
    return object({{"key", quoted(key)}, {"label", "\"Label\""}, {"type", "\"text\""}, {"required", "false"}},
                  changes);
}

inline std::string package(const std::string& id, const std::string& version, const std::string& product_type,
                           const Members& changes = {}) {
    return object({{"id", quoted(id)},
                   {"version", quoted(version)},
                   {"productType", quoted(product_type)},
                   {"runtime", R"({"kind":"comfyui"})"},
                   {"dependencies", R"({"models":[],"customNodes":[],"pythonPackages":[]})"},
                   {"workflow", R"({"id":"wf","sourceEntry":")" + id + R"(","sources":[]})"},
                   {"preparation", R"({"strategy":"on_demand","allowBackgroundDownload":false})"}},
                  changes);
}

// Decides on commas by the text gathered so far, so a leading empty item would get none after it.
inline std::string join(const std::vector<std::string>& items) {
    std::string text;
    for (const auto& item : items) {
        if (!text.empty()) text += ',';
        text += item;
    }
    return text;
}

// The lists are joined before the changes apply, so a change to products or productPackages
// replaces that whole list.
inline std::string catalog(const std::vector<std::string>& products, const std::vector<std::string>& packages = {},
                           const Members& changes = {}) {
    return object({{"products", "[" + join(products) + "]"}, {"productPackages", "[" + join(packages) + "]"}},
                  changes);
}

}  // namespace vantro::products::fixtures
