// Which rules of a sheet apply to an element: a per-sheet index files each
// selector under the most selective name of its subject, so an element only
// tests the rules that can apply; the matchers then hand the cascade each
// applying declaration with its origin, specificity and order number.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "docs/css/stylesheet.h"
#include "docs/markup/markup.h"

namespace ovex::userland::web {

struct RuleBuckets {
    std::unordered_map<std::string, std::vector<uint32_t>> by_id;
    std::unordered_map<std::string, std::vector<uint32_t>> by_class;
    std::unordered_map<std::string, std::vector<uint32_t>> by_tag;
    std::vector<uint32_t> universal;
};

// What a selector needs of an element, kept apart from the parsed selector
// so that most candidates are turned away from one small record read in
// sequence: the subject's type, id and first classes, hashes of its
// attribute names, its position tests, the names the ancestor filter must hold,
// those the parent must have and those an earlier sibling must have.
// Failing rules the selector out; passing leaves it to the full test.
struct SelectorKey {
    uint32_t rule = 0;
    uint32_t selector = 0;  // its position in the rule's list
    int32_t specificity = 0;
    // Subject names as the index's atoms, equal exactly when the names are.
    uint32_t tag_atom = 0;
    uint32_t id_atom = 0;
    uint32_t class_atoms[2] = {0, 0};
    uint32_t attribute_hashes[2] = {0, 0};
    uint32_t filter_hashes[4] = {0, 0, 0, 0};
    uint32_t sibling_hashes[4] = {0, 0, 0, 0};  // names of the compound left of a + or ~
    // Names the parent itself must have, when the subject's combinator is
    // >: most such selectors fail there, one cheap test instead of a walk.
    uint32_t parent_hashes[4] = {0, 0, 0, 0};
    uint8_t parent_count = 0;
    uint8_t sibling_combinator = 0;  // kCombNext or kCombSubsequent when they apply, else 0
    uint8_t sibling_count = 0;
    uint8_t has_tag = 0;
    uint8_t has_id = 0;
    uint8_t class_count = 0;
    uint8_t attribute_count = 0;
    uint8_t filter_count = 0;
    uint8_t first_child = 0;  // :first-child or :only-child
    uint8_t last_child = 0;   // :last-child or :only-child
    // One compound testing nothing beyond the names and places above:
    // passing them is matching.
    uint8_t exact = 0;
};

// The plain group's selectors filed as in RuleBuckets, each under its own
// key, and held by value so that an element's lists are read in sequence.
// Selectors with a compound that can never match are left out.
struct KeyBuckets {
    std::unordered_map<std::string, std::vector<SelectorKey>> by_id;
    std::unordered_map<std::string, std::vector<SelectorKey>> by_class;
    std::unordered_map<std::string, std::vector<SelectorKey>> by_tag;
    // The universal selectors, split further by what every element they
    // match must have: the subject's first attribute, else a first or a
    // last place among its siblings; the rest in `universal`.
    std::unordered_map<std::string, std::vector<SelectorKey>> universal_by_attribute;
    std::vector<SelectorKey> universal_first_child;
    std::vector<SelectorKey> universal_last_child;
    std::vector<SelectorKey> universal;
};

// One per rule, in rule order: what the matcher needs of a candidate that
// does not match without touching the rule itself.
struct RuleRecord {
    uint32_t declaration_count = 0;
    uint8_t has_media = 0;
};

struct RuleIndex {
    RuleIndex() = default;
    // The per-atom tables point into the maps: moving keeps their nodes,
    // a copy would not.
    RuleIndex(const RuleIndex&) = delete;
    RuleIndex& operator=(const RuleIndex&) = delete;
    RuleIndex(RuleIndex&&) = default;
    RuleIndex& operator=(RuleIndex&&) = default;

    RuleBuckets plain;
    RuleBuckets before;
    RuleBuckets after;
    KeyBuckets plain_keys;
    std::vector<RuleRecord> records;
    // The plain group's universal list merged with each type's list, made
    // once so that an element only walks its small id and class lists
    // beside one of these; types past a memory budget are merged per
    // element instead.
    std::unordered_map<std::string, std::vector<uint32_t>> universal_and_tag;
    // Atoms (from 1) of the names the plain group's subjects use, and by
    // atom everything the matcher fetches for that name, so that an
    // element looks each of its names up once: the rule lists (for types,
    // merged with the universal list when it fit the budget) and the keys.
    std::unordered_map<std::string, uint32_t> tag_atoms;
    std::unordered_map<std::string, uint32_t> id_atoms;
    std::unordered_map<std::string, uint32_t> class_atoms;
    struct NamedLists {
        const std::vector<uint32_t>* rules = nullptr;
        const std::vector<SelectorKey>* keys = nullptr;
        // With merged: the declaration counts of rules' first k entries, at
        // k, when none of them has a media condition; else null.
        const std::vector<uint32_t>* counts = nullptr;
        uint8_t merged = 0;  // rules is the type's list merged with the universal one
    };
    // The same running counts for the universal list and for each merged
    // list, so that an element's order numbers come from its applying rules
    // alone instead of a walk over every candidate.
    std::vector<uint32_t> universal_counts;
    uint8_t universal_counted = 0;
    std::unordered_map<std::string, std::vector<uint32_t>> merged_counts;
    std::vector<NamedLists> tag_lists;  // by atom; entry 0 stands for no name
    std::vector<NamedLists> id_lists;
    std::vector<NamedLists> class_lists;
};

RuleIndex build_rule_index(const Stylesheet& sheet);
// Candidate rule numbers, ascending and without repeats.
void collect_candidates(Stylesheet& sheet, const Node& element, std::vector<uint32_t>& out);
// which: 0 for ::before, any other value for ::after.
void collect_pseudo_candidates(Stylesheet& sheet, const Node& element, int which, std::vector<uint32_t>& out);

struct MatchedDecl {
    const Declaration* declaration = nullptr;  // the sheet must outlive the list
    int32_t origin = 0;
    int32_t specificity = 0;
    int32_t order = 0;
};

// Every declaration of a candidate rule whose media holds takes one order
// number, whether the rule matches or not.
void match_rules(const Node& element, Stylesheet& sheet, int32_t origin, int32_t width, int32_t& order,
                 std::vector<MatchedDecl>& out);
// which: 0 for ::before, 1 for ::after; `matched` is set when a rule applies.
void match_pseudo_rules(const Node& element, Stylesheet& sheet, int32_t origin, int which, int32_t width,
                        int32_t& order, bool& matched, std::vector<MatchedDecl>& out);

}  // namespace ovex::userland::web
