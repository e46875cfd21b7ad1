// Parsed style sheets: rules with their selectors, declarations and the text
// of their enclosing @media/@supports conditions, and @keyframes lists. The
// parser never fails; whatever it cannot use it skips.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "docs/css/selector.h"

namespace ovex::userland::web {

struct RuleIndex;
struct PropertyEntry;

struct Declaration {
    std::string name;  // lower case
    std::string value;  // trimmed, case kept
    uint8_t important = 0;
    // apply_property's handlers for `name`, looked up on first use: an
    // element applies a hundred or more declarations, most of them shared.
    mutable const PropertyEntry* property = nullptr;
    // Cached answers of overrides_earlier and kept_when_overridden: -1 not
    // asked yet.
    mutable int8_t overrides = -1;
    // The cascade's reading of it, made once: its property's slot and the
    // slot it reads (each -1 for none) and what decides whether a later
    // declaration hides it; 0 not read yet.
    mutable uint8_t cascade_flags = 0;
    mutable int32_t cascade_slot = -1;
    mutable int32_t cascade_read = -1;
};

struct StyleRule {
    std::vector<ComplexSelector> selectors;
    std::string selector_text;
    std::vector<Declaration> declarations;
    std::string media;  // conditions joined with " and "; empty when none
    int32_t media_width = -1;  // the matchers' cache of `media` at one width
    uint8_t media_ok = 1;
};

struct Keyframe {
    float offset = 0;
    std::vector<Declaration> declarations;
    std::string timing_function;
};

struct Stylesheet {
    std::vector<StyleRule> rules;
    std::map<std::string, std::vector<Keyframe>> keyframes;
    std::shared_ptr<RuleIndex> index;
    uint64_t indexed_rule_count = 0;

    // Copies `other`'s rules after ours; its keyframe lists replace ours of
    // the same name. The rule index is dropped.
    void append(const Stylesheet& other);
    // Built on first use and again whenever the rule count has changed.
    const RuleIndex& rule_index();
};

Stylesheet parse_stylesheet(std::string_view text);
std::vector<Declaration> parse_declaration_list(std::string_view text);

std::string trim_css_space(std::string_view text);
std::string ascii_lower(std::string_view text);
// Splits at commas outside quotes, parentheses and brackets; parts trimmed,
// empty parts dropped.
std::vector<std::string> split_top_level_commas(std::string_view text);

}  // namespace ovex::userland::web
