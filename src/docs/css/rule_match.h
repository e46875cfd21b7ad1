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

struct RuleIndex {
    RuleBuckets plain;
    RuleBuckets before;
    RuleBuckets after;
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
