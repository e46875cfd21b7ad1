// The pattern parser: pattern units to a tree of PatternNodes, filling the
// Program's class table as it goes. Internal to the engine.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <unordered_map>
#include <vector>

#include "text/regex/program.h"

namespace ovex::text::regex {

enum class PatternNodeKind : uint32_t {
    Char = 1, Any, Class, Sequence, Alternation, Group, Look, BackReference, NamedReference, LineStart,
    LineEnd, WordBoundary, NotWordBoundary, Quantifier
};

// Which fields count depends on kind: Sequence and Alternation use children, while Group, Look and
// Quantifier use child. The pointers own nothing; the parser's arena does.
struct PatternNode {
    PatternNodeKind kind = PatternNodeKind::Char;
    uint32_t code_point = 0;
    // Index into the Program's classes for a Class node.
    int32_t class_index = -1;
    std::vector<PatternNode*> children;
    PatternNode* child = nullptr;
    // The capture number, the group a back reference points to, or -1 for a group that does not
    // capture.
    int32_t group = -1;
    uint8_t negated = 0;
    uint8_t behind = 0;
    uint8_t greedy = 1;
    int32_t min = 0;
    // -1 means no upper limit.
    int32_t max = -1;
    // Half-open range of the captures inside a Sequence, Alternation or Quantifier; equal values
    // mean none.
    int32_t first_group = 0, end_group = 0;
    std::u16string name;
    // Levels of groups, lookarounds, quantifiers and nested classes below
    // and including this node; bounds every walk over the tree.
    int32_t height = 0;
};

class PatternParser {
public:
    PatternParser(const std::u16string& pattern, bool unicode_mode, bool sets_mode, Program& program);

    // The root, or null with the first error's message in `error`.
    PatternNode* parse(std::string& error);

    // Indexed by group number, with an empty string for an unnamed group below the last named one.
    std::vector<std::u16string> group_names;
    // Starts at 1 because 0 is the whole match; after a successful parse it is one more than the
    // number of groups.
    int32_t next_group = 1;

private:
    // Either a ready item, such as a class escape, or a single code point that can be the end of a
    // range.
    struct ClassAtom {
        bool is_item = false;
        ClassItem item;
        uint32_t code_point = 0;
    };

    PatternNode* new_node(PatternNodeKind kind);
    bool fail(const char* message);
    bool at_end() const { return pos_ >= pattern_.size(); }
    bool peek(char16_t c) const { return pos_ < pattern_.size() && pattern_[pos_] == c; }
    uint32_t read_code_point();
    bool enter();

    void prescan();
    PatternNode* parse_disjunction();
    PatternNode* parse_alternative();
    PatternNode* parse_term();
    PatternNode* parse_group(bool& quantifiable);
    PatternNode* parse_atom_escape();
    bool parse_brace_quantifier(int32_t& min, int32_t& max);
    uint32_t parse_legacy_octal();
    uint32_t parse_character_escape(bool in_class);
    uint32_t parse_unicode_escape(bool any_form);
    bool parse_group_name(std::u16string& name);
    bool resolve_named_references(PatternNode* node);

    PatternNode* parse_class();
    bool parse_class_body(CharClass& cls);
    bool parse_class_atom(ClassAtom& atom);
    bool parse_class_set(CharClass& cls);
    bool parse_class_set_operand(CharClass& cls, bool ranges);
    bool parse_property(bool negate, ClassItem& out);
    PatternNode* add_class_node(CharClass cls);

    std::u16string pattern_;
    size_t pos_ = 0;
    bool unicode_mode_;
    bool sets_mode_;
    Program& program_;
    bool failed_ = false;
    std::string error_;
    std::deque<PatternNode> arena_;
    int32_t group_count_ = 0;
    bool has_named_groups_ = false;
    std::unordered_map<std::u16string, int32_t> names_;
    // Counts open groups and nested classes together, as both recurse.
    int32_t depth_ = 0;
    // The current nesting inside one class; class_height_ keeps the deepest level reached, which
    // becomes the node's height.
    int32_t class_depth_ = 0;
    int32_t class_height_ = 0;
};

}  // namespace ovex::text::regex
