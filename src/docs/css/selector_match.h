// Whether an element of a markup tree matches a parsed selector. Matching
// runs from the subject leftwards; an ancestor filter lets long descendant
// chains fail without walking the tree. Interactive state is read from the
// data-ovex-* attributes whoever updates the document sets.
//
// The caches and the current subject are process-wide and unlocked: one
// thread matches at a time.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "docs/css/selector.h"
#include "docs/markup/markup.h"

namespace ovex::userland::web {

struct AncestorFilter {
    uint64_t words[4] = {0, 0, 0, 0};
    bool has(uint32_t h) const { return (words[(h >> 6) & 3] >> (h & 63)) & 1; }
    void set(uint32_t h) { words[(h >> 6) & 3] |= uint64_t{1} << (h & 63); }
};

inline constexpr uint32_t kSaltTag = 1;
inline constexpr uint32_t kSaltId = 2;
inline constexpr uint32_t kSaltClass = 3;
inline constexpr uint32_t kSaltAttribute = 4;

// :is(), :where(), :not() and :has() arguments nested deeper than this match
// nothing, so hostile nesting cannot exhaust the stack.
inline constexpr int kMaxArgumentNesting = 16;

bool match_complex(const Node& element, const ComplexSelector& selector);
bool match_compound(const Node& element, const CompoundSelector& compound);
bool match_selector_text(const Node& element, std::string_view selector_list);
bool match_has(const Node& element, std::string_view argument);
bool match_attribute(const AttributeSelector& test, const Node& element);
bool node_has_class(const Node& element, std::string_view lower_name);
bool node_id_equals(const Node& element, std::string_view lower_id);
bool match_structural(const Node* parent, const Node& element, const CompoundSelector& compound);
bool match_nth(std::string_view argument, int64_t position);
bool match_form_state(const Node& element, FormState state);

uint32_t filter_hash(std::string_view text, uint32_t salt);
void add_to_filter(AncestorFilter& filter, const Node& node);
// The filter of the element's ancestors, only while style caching is on.
std::optional<AncestorFilter> ancestor_filter(const Node& element);

// An element's nearest earlier sibling (elements only) with its names
// hashed, and the names of all its earlier siblings.
struct SiblingFilter {
    const Node* previous = nullptr;
    AncestorFilter previous_names;
    AncestorFilter earlier_names;
};
// Only while style caching is on (else null); made for all the children of
// a parent at once, so wide trees cost one pass.
const SiblingFilter* sibling_filter(const Node& element);

// The element the rule matchers are styling and its filter; the filter
// pre-check runs only for that element.
void set_match_subject(const Node* element, const std::optional<AncestorFilter>& filter);
void clear_match_subject();

// Ancestor filters are cached only while this is on (one layout pass).
void set_style_cache_enabled(bool on);
bool style_cache_enabled();
// Changes whenever caching is turned on or the caches are reset; 0 while
// caching is off. What is read once per pass is keyed by it.
uint64_t style_cache_pass();
// Empties the ancestor-filter cache and the parsed argument texts; the
// cascade calls it whenever it resets its own caches.
void reset_selector_caches();
size_t selector_text_cache_size();

}  // namespace ovex::userland::web
