// Selectors in memory and their parser. What the matcher cannot read (a
// pseudo-class it does not know, a malformed position formula) marks the
// compound invalid: the style sheet then drops the whole rule, as CSS does
// with a selector it cannot parse, and a forgiving list (:is, :where) only
// that selector.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace ovex::userland::web {

using Combinator = uint8_t;
inline constexpr Combinator kCombDescendant = 0;
inline constexpr Combinator kCombChild = 1;
inline constexpr Combinator kCombNext = 2;
inline constexpr Combinator kCombSubsequent = 3;

using AttrOp = uint8_t;
inline constexpr AttrOp kAttrPresent = 0;
inline constexpr AttrOp kAttrEquals = 1;
inline constexpr AttrOp kAttrWord = 2;
inline constexpr AttrOp kAttrDashPrefix = 3;
inline constexpr AttrOp kAttrPrefix = 4;
inline constexpr AttrOp kAttrSuffix = 5;
inline constexpr AttrOp kAttrContains = 6;

using FormState = uint8_t;
inline constexpr FormState kFormNone = 0;
inline constexpr FormState kFormValid = 1;
inline constexpr FormState kFormInvalid = 2;
inline constexpr FormState kFormPlaceholderShown = 3;

using PseudoElement = uint8_t;
inline constexpr PseudoElement kPseudoNone = 0;
inline constexpr PseudoElement kPseudoBefore = 1;
inline constexpr PseudoElement kPseudoAfter = 2;

struct AttributeSelector {
    std::string name;  // lower case
    AttrOp op = kAttrPresent;
    std::string value;  // compared case-sensitively unless the i flag was given
    uint8_t ignore_case = 0;
};

using NthKind = uint8_t;
inline constexpr NthKind kNthChild = 0;
inline constexpr NthKind kNthLastChild = 1;
inline constexpr NthKind kNthOfType = 2;
inline constexpr NthKind kNthLastOfType = 3;

// An An+B formula, read once: a position holds when it is a*k + b for some
// k >= 0 (b itself when a is 0).
struct NthFormula {
    int64_t a = 0, b = 0;
};

// One position test: :nth-child() and its kin, and :first-of-type and the
// like as the formula 1.
struct NthTest {
    NthKind kind = kNthChild;
    std::string argument;  // as written
    NthFormula formula;    // read from it once, for matching
};

struct CompoundSelector {
    Combinator combinator = kCombDescendant;  // relation to the compound on the left
    std::string tag;
    std::string id;
    std::vector<std::string> classes;
    std::vector<AttributeSelector> attributes;
    uint8_t first_child = 0;
    uint8_t last_child = 0;
    uint8_t only_child = 0;
    std::vector<NthTest> nth;  // every one must hold
    uint8_t empty = 0;         // :empty
    uint8_t link = 0;          // :link, :any-link
    std::vector<std::string> langs;  // each :lang() (its ranges, comma-separated)
    uint8_t root = 0;
    FormState form_state = kFormNone;
    uint8_t invalid = 0;      // holds what the matcher cannot read
    uint8_t blocked = 0;      // never matches an element on its own
    uint8_t unsupported = 0;  // never matches, not even for ::before/::after
    PseudoElement pseudo_element = kPseudoNone;
    std::vector<std::string> is_arguments;
    std::vector<std::string> not_selectors;
    std::vector<std::string> has_arguments;
    uint8_t where = 0;
    std::vector<std::string> not_tags;
    std::vector<std::string> not_ids;
    std::vector<std::string> not_classes;
    // Ancestor-filter hashes of tag, id and classes, made once at parse time
    // so that the filter check does no hashing per element.
    std::vector<uint32_t> filter_hashes;
};

// Left to right as written; the last compound is the subject.
using ComplexSelector = std::vector<CompoundSelector>;

// One selector of a list (the caller split at top-level commas).
ComplexSelector parse_complex_selector(std::string_view text);
// One compound, already trimmed and free of top-level combinators.
CompoundSelector parse_compound_selector(std::string_view text);
int selector_specificity(const ComplexSelector& selector);
// False when a compound of it is invalid: the rule holding it is dropped.
bool selector_valid(const ComplexSelector& selector);
// Whether an An+B formula (or odd, even) reads as one.
bool nth_formula_valid(std::string_view argument);
// The formula an argument reads as (odd and even among them); one that
// does not read holds for no position.
NthFormula read_nth_formula(std::string_view argument);

}  // namespace ovex::userland::web
