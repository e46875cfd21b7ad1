/*
 * Turns pattern text into a tree of nodes by recursive descent. parse() first scans for capture
 * groups, then descends from alternatives to terms to groups, which hold alternatives again, and
 * at the end links named references to group numbers. The methods share one read position and one
 * failure flag: a failing method records a message and returns null or false, and its caller must
 * check before using the result. Position and flag are not reset, so a parser serves for one
 * pattern, and the tree lives as long as the parser.
 */
#include "text/regex/parser.h"

#include <algorithm>

#include "text/regex/parser_units.h"
#include "text/regex/unicode.h"

namespace ovex::text::regex {

using namespace parser_units;

namespace {

// The largest int32_t, so an oversized repeat count still fits a node's min and max.
constexpr int32_t kSaturated = 0x7FFFFFFF;
constexpr const char* kTooDeep = "the pattern nests too deeply";

}  // namespace


// Sets mode implies unicode mode, so a test of unicode_mode_ covers both. The pattern is copied,
// while program is held by reference and must outlive the parser.
PatternParser::PatternParser(const std::u16string& pattern, bool unicode_mode, bool sets_mode, Program& program)
    : pattern_(pattern), unicode_mode_(unicode_mode || sets_mode), sets_mode_(sets_mode), program_(program) {}

// The arena is a deque because adding at its end leaves earlier elements in place; a vector would
// move them and break the pointers in child and children.
PatternNode* PatternParser::new_node(PatternNodeKind kind) {
    arena_.emplace_back();
    arena_.back().kind = kind;
    return &arena_.back();
}

// The first message stays, so an outer method that fails while returning cannot replace it.
bool PatternParser::fail(const char* message) {
    if (!failed_) {
        failed_ = true;
        error_ = message;
    }
    return false;
}

// One character at the position: a surrogate pair is one code point in
// unicode mode only.
uint32_t PatternParser::read_code_point() {
    // Needs pos_ inside the pattern; callers test for the end first.
    uint32_t c = pattern_[pos_++];
    if (unicode_mode_ && is_lead(c) && pos_ < pattern_.size() && is_trail(pattern_[pos_]))
        c = combine(c, pattern_[pos_++]);
    return c;
}

// Counts a level before recursing into it, which bounds the call stack during parsing. The caller
// lowers depth_ again on success; after a failure parsing ends, so the count no longer matters.
bool PatternParser::enter() {
    if (++depth_ > kMaxNesting) return fail(kTooDeep);
    return true;
}

// Finds the groups ahead of parsing, because the meaning of \k in a class depends on named groups
// that may come later. Escaped characters and class text up to the first unescaped ] are skipped,
// so \( and [(] do not count. (?<n> counts as a group, (?<= and (?<! do not.
void PatternParser::prescan() {
    for (size_t i = 0; i < pattern_.size(); ++i) {
        char16_t c = pattern_[i];
        if (c == '\\') {
            ++i;
        } else if (c == '[') {
            for (++i; i < pattern_.size() && pattern_[i] != ']'; ++i)
                if (pattern_[i] == '\\') ++i;
        } else if (c == '(') {
            if (i + 1 >= pattern_.size() || pattern_[i + 1] != '?') {
                ++group_count_;
            } else if (i + 2 < pattern_.size() && pattern_[i + 2] == '<' &&
                       (i + 3 >= pattern_.size() || (pattern_[i + 3] != '=' && pattern_[i + 3] != '!'))) {
                ++group_count_;
                has_named_groups_ = true;
            }
        }
    }
    program_.has_named_groups = has_named_groups_;
}

PatternNode* PatternParser::parse(std::string& error) {
    prescan();
    PatternNode* root = parse_disjunction();
    if (!failed_ && !at_end()) fail(peek(')') ? "Unmatched ')'" : "Unexpected character");
    // Done after the whole pattern is read, so a reference may come before the group it names.
    if (!failed_) resolve_named_references(root);
    if (failed_) {
        error = error_;
        return nullptr;
    }
    return root;
}

// Turns named references into numbered ones in place. The recursion follows the tree, whose
// nesting was already limited while it was built.
bool PatternParser::resolve_named_references(PatternNode* node) {
    if (!node || failed_) return !failed_;
    if (node->kind == PatternNodeKind::NamedReference) {
        auto it = names_.find(node->name);
        if (it == names_.end()) return fail("Invalid named capture referenced");
        node->kind = PatternNodeKind::BackReference;
        node->group = it->second;
    }
    if (node->child && !resolve_named_references(node->child)) return false;
    for (PatternNode* c : node->children)
        if (!resolve_named_references(c)) return false;
    return true;
}

// Without a | the sequence itself is returned, so an Alternation has at least two children. The
// group range is half open: (a)|(b) gives 1 and 3.
PatternNode* PatternParser::parse_disjunction() {
    int32_t first = next_group;
    PatternNode* alt = parse_alternative();
    if (failed_ || !peek('|')) return alt;
    PatternNode* node = new_node(PatternNodeKind::Alternation);
    node->first_group = first;
    node->children.push_back(alt);
    node->height = alt->height;
    while (!failed_ && peek('|')) {
        ++pos_;
        PatternNode* next = parse_alternative();
        if (failed_) return nullptr;
        node->children.push_back(next);
        node->height = std::max(node->height, next->height);
    }
    node->end_group = next_group;
    return failed_ ? nullptr : node;
}

// An empty alternative, as after the | in a|, yields a Sequence without children rather than null.
PatternNode* PatternParser::parse_alternative() {
    PatternNode* seq = new_node(PatternNodeKind::Sequence);
    seq->first_group = next_group;
    while (!failed_ && !at_end() && !peek('|') && !peek(')')) {
        PatternNode* term = parse_term();
        if (failed_) return nullptr;
        if (term) {
            seq->children.push_back(term);
            seq->height = std::max(seq->height, term->height);
        }
    }
    seq->end_group = next_group;
    return failed_ ? nullptr : seq;
}

PatternNode* PatternParser::parse_term() {
    // Taken before the atom is parsed, so a quantifier's range takes in the groups inside its
    // atom: in (a)(b)* the star gets 2 and 3.
    int32_t start_group = next_group;
    char16_t c = pattern_[pos_];
    PatternNode* atom = nullptr;
    bool quantifiable = true;
    switch (c) {
    // ^ and $ return before the quantifier step, so the star in ^* is read as a new term and
    // fails.
    case '^':
        ++pos_;
        return new_node(PatternNodeKind::LineStart);
    case '$':
        ++pos_;
        return new_node(PatternNodeKind::LineEnd);
    case '(':
        atom = parse_group(quantifiable);
        break;
    case ')':
        fail("Unmatched ')'");
        return nullptr;
    case '.':
        ++pos_;
        atom = new_node(PatternNodeKind::Any);
        break;
    case '[':
        atom = parse_class();
        break;
    case '\\':
        ++pos_;
        if (at_end()) {
            fail("\\ at end of pattern");
            return nullptr;
        }
        atom = parse_atom_escape();
        break;
    case ']':
    case '}':
        if (unicode_mode_) {
            fail("Lone quantifier brackets");
            return nullptr;
        }
        ++pos_;
        atom = new_node(PatternNodeKind::Char);
        atom->code_point = c;
        break;
    case '{': {
        int32_t lo, hi;
        size_t save = pos_;
        // Outside unicode mode a { is text unless it forms a complete quantifier: {2} with nothing
        // before it is an error, {x is plain characters. The trial moves pos_, which is why it is
        // set back afterwards.
        if (unicode_mode_ || parse_brace_quantifier(lo, hi)) {
            fail("Nothing to repeat");
            return nullptr;
        }
        pos_ = save + 1;
        atom = new_node(PatternNodeKind::Char);
        atom->code_point = c;
        break;
    }
    case '*':
    case '+':
    case '?':
        fail("Nothing to repeat");
        return nullptr;
    default:
        atom = new_node(PatternNodeKind::Char);
        atom->code_point = read_code_point();
        break;
    }
    if (failed_ || !atom || at_end()) return failed_ ? nullptr : atom;

    int32_t min = 0, max = -1;
    switch (pattern_[pos_]) {
    case '*': ++pos_; break;
    case '+': ++pos_; min = 1; break;
    case '?': ++pos_; max = 1; break;
    case '{': {
        size_t save = pos_;
        if (!parse_brace_quantifier(min, max)) {
            // In a{x the brace is left unread, and the next parse_term() call takes it as a
            // character.
            pos_ = save;
            if (unicode_mode_) {
                fail("Incomplete quantifier");
                return nullptr;
            }
            return atom;
        }
        break;
    }
    default:
        return atom;
    }
    if (!quantifiable) {
        fail("Nothing to repeat");
        return nullptr;
    }
    if (max >= 0 && max < min) {
        fail("numbers out of order in {} quantifier");
        return nullptr;
    }
    PatternNode* q = new_node(PatternNodeKind::Quantifier);
    if (peek('?')) {
        ++pos_;
        q->greedy = 0;
    }
    q->child = atom;
    q->min = min;
    q->max = max;
    q->first_group = start_group;
    q->end_group = next_group;
    // Height is checked here too because depth_ does not count quantifiers: ((a)*)* has height 4
    // with just two groups open.
    q->height = atom->height + 1;
    if (q->height > kMaxNesting) {
        fail(kTooDeep);
        return nullptr;
    }
    return q;
}

PatternNode* PatternParser::parse_group(bool& quantifiable) {
    ++pos_;  // "("
    if (!enter()) return nullptr;
    PatternNode* node = nullptr;
    if (peek('?')) {
        // A missing character reads as 0 and ends in the invalid group branch.
        char16_t n = pos_ + 1 < pattern_.size() ? pattern_[pos_ + 1] : 0;
        if (n == ':') {
            pos_ += 2;
            node = new_node(PatternNodeKind::Group);
        } else if (n == '=' || n == '!') {
            pos_ += 2;
            node = new_node(PatternNodeKind::Look);
            node->negated = n == '!';
            // A lookahead may be repeated outside unicode mode, a lookbehind in neither;
            // parse_term() enforces this through the flag.
            quantifiable = !unicode_mode_;
        } else if (n == '<' && pos_ + 2 < pattern_.size() && (pattern_[pos_ + 2] == '=' || pattern_[pos_ + 2] == '!')) {
            node = new_node(PatternNodeKind::Look);
            node->behind = 1;
            node->negated = pattern_[pos_ + 2] == '!';
            pos_ += 3;
            quantifiable = false;
        } else if (n == '<') {
            pos_ += 2;
            std::u16string name;
            if (!parse_group_name(name)) return nullptr;
            if (names_.count(name)) {
                fail("Duplicate capture group name");
                return nullptr;
            }
            node = new_node(PatternNodeKind::Group);
            // The number is taken before the body is parsed, so groups count by opening bracket:
            // in (a(b)) the outer one is 1 and the inner one 2.
            node->group = next_group++;
            names_[name] = node->group;
            // Grows for named groups alone: (a)(?<x>b) gives three entries with x at index 2, and
            // unnamed groups after the last named one have no entry.
            if (group_names.size() <= static_cast<size_t>(node->group)) group_names.resize(node->group + 1);
            group_names[node->group] = name;
        } else {
            fail("Invalid group");
            return nullptr;
        }
    } else {
        node = new_node(PatternNodeKind::Group);
        node->group = next_group++;
    }
    node->child = parse_disjunction();
    if (failed_) return nullptr;
    if (!peek(')')) {
        fail("Unterminated group");
        return nullptr;
    }
    ++pos_;
    --depth_;
    node->height = node->child->height + 1;
    if (node->height > kMaxNesting) {
        fail(kTooDeep);
        return nullptr;
    }
    return node;
}

// Reads {n}, {n,} or {n,m}, setting max to n, -1 or m. On false, pos_ and the outputs may have
// changed, so callers restore the position.
bool PatternParser::parse_brace_quantifier(int32_t& min, int32_t& max) {
    // At "{"; the numbers saturate rather than wrap.
    auto number = [&](int32_t& out) {
        if (at_end() || !is_digit(pattern_[pos_])) return false;
        int64_t v = 0;
        while (!at_end() && is_digit(pattern_[pos_])) {
            // v is at most 2147483647 before each step, so v * 10 + 9 fits in 64 bits. 3000000000
            // ends as 2147483647.
            v = std::min<int64_t>(v * 10 + (pattern_[pos_] - '0'), kSaturated);
            ++pos_;
        }
        out = static_cast<int32_t>(v);
        return true;
    };
    ++pos_;
    if (!number(min)) return false;
    max = min;
    if (peek(',')) {
        ++pos_;
        max = -1;
        if (!at_end() && is_digit(pattern_[pos_])) number(max);
    }
    if (!peek('}')) return false;
    ++pos_;
    return true;
}

}  // namespace ovex::text::regex
