/*
 * Compiles a regular expression into flat arrays of nodes and character sets, then finds its
 * matches in UTF-8 text by backtracking. SplitPattern::compile runs a recursive-descent Parser
 * that fills those arrays and stops at the first construct it cannot read. find_all decodes the
 * text to code points and tries the root node at successive positions with a Matcher, which hands
 * the rest of the pattern along as a callback. The ends of a match are turned back into byte
 * offsets. One step count is shared by a whole find_all call and bounds its work.
 */
#include "learn/tokenizer/hf_pattern.h"

#include <algorithm>
#include <cstdio>
#include <functional>

#include "learn/tokenizer/hf_tokenizer.h"

namespace ovex::userland {

namespace {

// Both first and last belong to the range. Rows must be sorted and must not overlap, because
// category_of searches them by halves.
struct CategoryRange {
    std::uint32_t first, last;
    std::uint8_t category;
};

constexpr CategoryRange kCategories[] = {
#include "learn/tokenizer/hf_categories.inc"
};

constexpr std::uint32_t kUnassigned = 29;  // Cn: in no row of the table

// The search skips the rows that end before cp and lands on the one row that could hold it. If
// that row starts after cp, cp lies in a gap between rows and counts as unassigned, as does a cp
// past the last row.
std::uint32_t category_of(std::uint32_t cp) {
    const auto* end = std::end(kCategories);
    const auto* it = std::lower_bound(std::begin(kCategories), end, cp,
                                      [](const CategoryRange& r, std::uint32_t c) { return r.last < c; });
    return it != end && it->first <= cp ? it->category : kUnassigned;
}

bool is_white_space(std::uint32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

// Categories by the names patterns write: one or two letters, or the long
// names of the groups.
std::uint32_t categories_named(const std::string& name) {
    // The position of a name is its category number and its bit in a mask: Lu is bit 0, Nd is bit
    // 8, and Cn is bit 29, which has to agree with kUnassigned. The numbers in the table must
    // follow the same order.
    static const char* const kShort[] = {"Lu", "Ll", "Lt", "Lm", "Lo", "Mn", "Mc", "Me", "Nd", "Nl",
                                         "No", "Pc", "Pd", "Ps", "Pe", "Pi", "Pf", "Po", "Sm", "Sc",
                                         "Sk", "So", "Zs", "Zl", "Zp", "Cc", "Cf", "Cs", "Co", "Cn"};
    for (std::uint32_t i = 0; i < 30; ++i)
        if (name == kShort[i]) return 1u << i;
    const struct {
        const char *letter, *word;
    } groups[] = {{"L", "Letter"}, {"M", "Mark"}, {"N", "Number"}, {"P", "Punctuation"},
                  {"S", "Symbol"}, {"Z", "Separator"}, {"C", "Other"}};
    for (const auto& g : groups) {
        if (name != g.letter && name != g.word) continue;
        // A group takes the categories that share its first letter: "L" and "Letter" both collect
        // Lu, Ll, Lt, Lm and Lo, bits 0 to 4, which gives 0x1F.
        std::uint32_t mask = 0;
        for (std::uint32_t i = 0; i < 30; ++i)
            if (kShort[i][0] == g.letter[0]) mask |= 1u << i;
        return mask;
    }
    // No known name yields an empty mask, so the parser can take zero to mean an unknown property
    // and refuse it.
    return 0;
}

// Plain membership, before case folding and negation, which set_matches adds. Ranges are tried
// first so that the table is searched only for sets that name categories.
bool set_holds(const SplitPattern::Set& s, std::uint32_t cp) {
    bool in = false;
    for (const auto& [a, b] : s.ranges)
        if (cp >= a && cp <= b) {
            in = true;
            break;
        }
    if (!in && (s.categories || s.outside_categories)) {
        // Thirty categories fit a 32-bit mask. The digit "5" is in Nd, number 8, so its bit is
        // 0x100, and \p{Nd} or \p{N} holds it.
        const std::uint32_t bit = cp <= 0x10FFFF ? 1u << category_of(cp) : 0;
        in = (s.categories & bit) || (s.outside_categories && !(s.outside_categories & bit));
    }
    if (!in && s.space) in = is_white_space(cp);
    if (!in && s.not_space) in = !is_white_space(cp);
    return in;
}

bool set_matches(const SplitPattern::Set& s, std::uint32_t cp) {
    bool in = set_holds(s, cp);
    if (!in && s.ignore_case) {
        // Case folding of the ASCII letters the set holds: the other case,
        // and the two characters outside ASCII that fold to one of them
        // (long s to s, the Kelvin sign to k).
        if ((cp | 0x20) >= 'a' && (cp | 0x20) <= 'z')
            in = set_holds(s, cp ^ 0x20);
        else if (cp == 0x17F)
            in = set_holds(s, 's') || set_holds(s, 'S');
        else if (cp == 0x212A)
            in = set_holds(s, 'k') || set_holds(s, 'K');
    }
    // Negation comes last, after folding. For (?i:[^a]) and "A", the set does not hold "A" but
    // does hold "a", so in becomes true and the negated set rejects the character. Negating before
    // folding would let "A" through.
    return in != s.negated;
}

// A repeated group is matched by recursion, one level a repetition, so its
// bound is kept small; a repeated character or class runs in a loop.
constexpr std::int32_t kMostGroupRepeats = 16;

// The grammar as mutual recursion: alternation calls sequence, which calls atom and then
// quantified, and atom calls group, which calls alternation again. at_ is the next unread code
// point. The first refusal is kept in error_, after which more() is false, so the loops end and
// the calls unwind.
class Parser {
public:
    Parser(std::string_view regex, SplitPattern& p) : p_(p) {
        // The whole pattern is decoded first, so at_ and its lookahead count code points, not
        // bytes. The loop depends on a length of at least 1 to advance.
        for (std::size_t i = 0; i < regex.size();) {
            const Utf8Char c = utf8_char_at(regex, i);
            cps_.push_back(c.code_point);
            i += c.length;
        }
    }

    Result<void> run() {
        p_.root = alternation(false);
        // The error is tested before the leftover input, since a refusal also stops the parse
        // early. Without an error, alternation stops only at the end or at a ")" that no group
        // opened.
        if (!error_.empty()) return Error(error_kind::unsupported, error_);
        if (at_ < cps_.size()) return refuse("an unmatched \")\"");
        return {};
    }

private:
    SplitPattern& p_;
    std::vector<std::uint32_t> cps_;
    std::size_t at_ = 0;
    std::string error_;
    int depth_ = 0;

    // The first reason wins; later calls return it unchanged. Callers that return an index or a
    // bool write "return refuse(...), value", which records the reason and yields the value after
    // the comma.
    Error refuse(const std::string& what) {
        if (error_.empty()) error_ = what;
        return Error(error_kind::unsupported, error_);
    }
    bool more() const { return at_ < cps_.size() && error_.empty(); }
    bool peek(std::uint32_t c) const { return at_ < cps_.size() && cps_[at_] == c; }

    // Nodes are named by index because the vector may move its elements as it grows. Parents are
    // built in locals and added after their children, so a child's index is lower than its
    // parent's.
    std::int32_t add_node(SplitPattern::Node n) {
        p_.nodes.push_back(std::move(n));
        return static_cast<std::int32_t>(p_.nodes.size() - 1);
    }
    std::int32_t add_set(SplitPattern::Set s) {
        // Only ASCII letters are folded; anything else under (?i: would
        // match other texts than the file's own matcher does.
        if (s.ignore_case) {
            // \s and \S set flags that are not tested here, so they stay allowed under (?i:. A
            // range is judged by its upper end, which is the larger one.
            bool plain = !s.categories && !s.outside_categories;
            for (const auto& r : s.ranges) plain = plain && r.second < 0x80;
            if (!plain) {
                refuse("a character outside ASCII or a property under \"(?i:\"");
                return -1;
            }
        }
        p_.sets.push_back(std::move(s));
        SplitPattern::Node n;
        n.kind = SplitPattern::Node::Kind::Set;
        n.set = static_cast<std::int32_t>(p_.sets.size() - 1);
        return add_node(std::move(n));
    }

    std::int32_t alternation(bool ignore_case) {
        // Nesting in the pattern is recursion here and again in the matcher, so the depth is
        // capped. The count is not lowered on refusal, as the error ends the parse anyway.
        if (++depth_ > 200) {
            refuse("a pattern nested more than 200 deep");
            return -1;
        }
        SplitPattern::Node alt;
        alt.kind = SplitPattern::Node::Kind::Alternation;
        // Children keep the order they are written in, which decides the result: the matcher takes
        // the first that lets the rest match, not the longest.
        alt.children.push_back(sequence(ignore_case));
        while (more() && peek('|')) {
            ++at_;
            alt.children.push_back(sequence(ignore_case));
        }
        --depth_;
        return alt.children.size() == 1 ? alt.children[0] : add_node(std::move(alt));
    }

    // May come out with no children, as for the right side of "(a|)"; such a node matches the
    // empty text.
    std::int32_t sequence(bool ignore_case) {
        SplitPattern::Node seq;
        seq.kind = SplitPattern::Node::Kind::Sequence;
        while (more() && !peek('|') && !peek(')')) {
            std::int32_t atom_node = atom(ignore_case);
            // After a refusal atom may return -1, which quantified would use as an index into the
            // nodes.
            if (!error_.empty()) break;
            atom_node = quantified(atom_node);
            seq.children.push_back(atom_node);
        }
        return add_node(std::move(seq));
    }

    // Leaves out untouched when there is no digit, which quantified uses for an open upper bound.
    // The value sticks at 100000, so a long run of digits cannot overflow.
    bool number(std::int32_t& out) {
        if (!more() || cps_[at_] < '0' || cps_[at_] > '9') return false;
        std::int64_t v = 0;
        while (more() && cps_[at_] >= '0' && cps_[at_] <= '9') v = std::min<std::int64_t>(v * 10 + (cps_[at_++] - '0'), 100000);
        out = static_cast<std::int32_t>(v);
        return true;
    }

    // Wraps child in a Repeat node when a quantifier follows, otherwise returns it as it is. "*"
    // is 0 without bound, "+" is 1 without bound, "?" is 0 to 1.
    std::int32_t quantified(std::int32_t child) {
        if (!more()) return child;
        std::int32_t lo = 0, hi = -1;
        const std::uint32_t c = cps_[at_];
        if (c == '*') {
            ++at_;
        } else if (c == '+') {
            ++at_, lo = 1;
        } else if (c == '?') {
            ++at_, hi = 1;
        } else if (c == '{') {
            ++at_;
            if (!number(lo)) return refuse("a \"{\" that is not a count"), child;
            hi = lo;
            if (peek(',')) {
                ++at_;
                // "{2,}" keeps hi at -1, no bound, as number finds no digit; "{2,5}" sets it to 5;
                // "{2}" skips this branch with hi equal to lo.
                hi = -1;
                number(hi);
            }
            if (!peek('}') || (hi >= 0 && hi < lo)) return refuse("a \"{\" that is not a count"), child;
            ++at_;
        } else {
            return child;
        }
        SplitPattern::Node rep;
        rep.kind = SplitPattern::Node::Kind::Repeat;
        rep.min = lo;
        rep.max = hi;
        // A "?" here makes the repeat lazy. Any other second quantifier, as in "a++", is left for
        // the next atom, which refuses it.
        if (peek('?')) {
            ++at_;
            rep.greedy = false;
        }
        // The test is on the node kind, and a group yields a Sequence or an Alternation even
        // around a single character. So "a+" is read while "(?:a)+" is refused, and "(?:a){1,16}"
        // is the longest group repeat taken.
        if (p_.nodes[static_cast<std::size_t>(child)].kind != SplitPattern::Node::Kind::Set &&
            (hi < 0 || hi > kMostGroupRepeats))
            return refuse("a group repeated more than " + std::to_string(kMostGroupRepeats) + " times"), child;
        rep.children.push_back(child);
        return add_node(std::move(rep));
    }

    // Reads "(...)", "(?:...)", "(?i:...)", "(?=...)" and "(?!...)". A plain group records no
    // captured text, so it gives the same nodes as "(?:...)". Lookbehinds start with "(?<" and end
    // in the refusal.
    std::int32_t group() {
        ++at_;  // "("
        bool ignore_case = false;
        SplitPattern::Node look;
        bool is_look = false;
        if (peek('?')) {
            const std::uint32_t n = at_ + 1 < cps_.size() ? cps_[at_ + 1] : 0;
            if (n == ':') {
                at_ += 2;
            } else if (n == '=' || n == '!') {
                at_ += 2;
                is_look = true;
                look.kind = SplitPattern::Node::Kind::Look;
                look.negated = n == '!';
            } else if (n == 'i' && at_ + 2 < cps_.size() && cps_[at_ + 2] == ':') {
                at_ += 3;
                ignore_case = true;
            } else {
                return refuse("the group \"(?" + std::string(1, static_cast<char>(n < 128 ? n : '?')) + "\""), -1;
            }
        }
        // Case folding is inherited: in "(?i:a(?:b))" the inner group has no flag of its own and
        // takes it from in_ignore_case_, which atom set before calling here.
        const std::int32_t inner = alternation(ignore_case || in_ignore_case_);
        if (!error_.empty()) return -1;
        if (!peek(')')) return refuse("an unclosed \"(\""), -1;
        ++at_;
        if (!is_look) return inner;
        look.children.push_back(inner);
        return add_node(std::move(look));
    }
    bool in_ignore_case_ = false;

    // An escape in or out of a class, into the set; false when refused.
    bool escape(SplitPattern::Set& s, std::uint32_t& single) {
        ++at_;  // "\"
        if (!more()) return refuse("a \"\\\" at the end"), false;
        const std::uint32_t c = cps_[at_++];
        // One past the last code point marks an escape that stands for a class, such as \s or
        // \p{L}. char_class uses it to tell those from single characters.
        single = 0x110000;
        switch (c) {
        case 's': s.space = true; return true;
        case 'S': s.not_space = true; return true;
        case 'p':
        case 'P': {
            std::string name;
            if (peek('{')) {
                ++at_;
                while (more() && !peek('}')) name.push_back(static_cast<char>(cps_[at_++] & 0x7F));
                if (!peek('}')) return refuse("an unclosed \"\\p{\""), false;
                ++at_;
            } else if (more()) {
                name.push_back(static_cast<char>(cps_[at_++] & 0x7F));
            }
            // "\p{gc=Lu}" means the same as "\p{Lu}".
            if (name.rfind("gc=", 0) == 0) name = name.substr(3);
            const std::uint32_t mask = categories_named(name);
            if (!mask) return refuse("the property \\p{" + name + "}"), false;
            (c == 'p' ? s.categories : s.outside_categories) |= mask;
            return true;
        }
        case 'r': single = '\r'; break;
        case 'n': single = '\n'; break;
        case 't': single = '\t'; break;
        case 'f': single = '\f'; break;
        case 'v': single = '\v'; break;
        case '0': single = 0; break;
        case 'x':
        case 'u': {
            std::uint32_t v = 0;
            int digits = 0;
            const bool braced = c == 'u' && peek('{');
            if (braced) ++at_;
            const int want = braced ? 6 : c == 'x' ? 2 : 4;
            while (more() && digits < want) {
                const std::uint32_t h = cps_[at_];
                const int d = h >= '0' && h <= '9' ? static_cast<int>(h - '0')
                              : (h | 0x20) >= 'a' && (h | 0x20) <= 'f' ? static_cast<int>((h | 0x20) - 'a' + 10)
                                                                      : -1;
                if (d < 0) break;
                v = v * 16 + static_cast<std::uint32_t>(d);
                ++digits, ++at_;
            }
            if (braced && peek('}')) ++at_;
            else if (braced || digits != want) return refuse("a \"\\" + std::string(1, static_cast<char>(c)) + "\" escape"), false;
            single = v;
            break;
        }
        default:
            // Escaped punctuation stands for itself; letters and digits
            // name classes and references this matcher does not read.
            if (c < 128 && ((c | 0x20) >= 'a' && (c | 0x20) <= 'z')) return refuse("the escape \\" + std::string(1, static_cast<char>(c))), false;
            if (c >= '1' && c <= '9') return refuse("a back-reference"), false;
            single = c;
        }
        // A single character is also added as a range of one. atom uses the set as it stands;
        // char_class takes the range off again, because the character may turn out to start a
        // longer one.
        s.ranges.emplace_back(single, single);
        return true;
    }

    std::int32_t char_class(bool ignore_case) {
        ++at_;  // "["
        SplitPattern::Set s;
        s.ignore_case = ignore_case;
        if (peek('^')) {
            ++at_;
            s.negated = true;
        }
        // A "]" directly after "[" or "[^" is an ordinary member, so "[]a]" holds "]" and "a".
        bool first = true;
        while (more() && (!peek(']') || first)) {
            first = false;
            std::uint32_t lo;
            if (peek('\\')) {
                if (!escape(s, lo)) return -1;
                if (lo > 0x10FFFF) continue;  // a class escape
                s.ranges.pop_back();
            } else if (peek('[')) {
                return refuse("a class inside a class"), -1;
            } else {
                lo = cps_[at_++];
            }
            std::uint32_t hi = lo;
            // A "-" right before the closing "]" is no range and is read as a member on the next
            // turn. The same happens after a class escape, which skips this test.
            if (peek('-') && at_ + 1 < cps_.size() && cps_[at_ + 1] != ']') {
                ++at_;
                if (peek('\\')) {
                    if (!escape(s, hi)) return -1;
                    if (hi > 0x10FFFF) return refuse("a range that ends in a class"), -1;
                    s.ranges.pop_back();
                } else {
                    hi = cps_[at_++];
                }
                if (hi < lo) return refuse("a range out of order"), -1;
            }
            s.ranges.emplace_back(lo, hi);
        }
        if (!peek(']')) return refuse("an unclosed \"[\""), -1;
        ++at_;
        return add_set(std::move(s));
    }

    // Needs an unread code point at at_, which the loop in sequence has checked. That loop also
    // keeps "|" and ")" from reaching this point.
    std::int32_t atom(bool ignore_case) {
        // Saved and put back so that the flag of a nested "(?i:" does not leak into the atoms
        // after the group.
        const bool saved = in_ignore_case_;
        in_ignore_case_ = ignore_case;
        std::int32_t out = -1;
        const std::uint32_t c = cps_[at_];
        SplitPattern::Set s;
        s.ignore_case = ignore_case;
        if (c == '(') {
            out = group();
        } else if (c == '[') {
            out = char_class(ignore_case);
        } else if (c == '\\') {
            std::uint32_t single;
            if (escape(s, single)) out = add_set(std::move(s));
        } else if (c == '.') {
            ++at_;
            // "." is the complement of the four line ends, so it does not cross a line.
            s.negated = true;
            for (std::uint32_t e : {0x0Au, 0x0Du, 0x2028u, 0x2029u}) s.ranges.emplace_back(e, e);
            out = add_set(std::move(s));
        } else if (c == '^' || c == '$') {
            ++at_;
            SplitPattern::Node n;
            n.kind = c == '^' ? SplitPattern::Node::Kind::Start : SplitPattern::Node::Kind::End;
            out = add_node(std::move(n));
        } else if (c == '*' || c == '+' || c == '?' || c == '{') {
            refuse("a quantifier with nothing before it");
        } else {
            ++at_;
            s.ranges.emplace_back(c, c);
            out = add_set(std::move(s));
        }
        in_ignore_case_ = saved;
        return out;
    }
};

// Matching by continuation: match(id, at, next) tries a node at position at and calls next with
// the position after it. next stands for the rest of the pattern, so its false sends the node back
// to try another way, and true ends the search.
struct Matcher {
    const SplitPattern& p;
    const std::vector<std::uint32_t>& text;
    std::uint64_t steps = 0, budget;
    bool exhausted = false;
    using Next = std::function<bool(std::size_t)>;

    bool match(std::int32_t id, std::size_t at, const Next& next) {
        // Once exhausted is set, further calls of match fail at once and the recursion unwinds.
        // find_all tells this from an ordinary failure by the flag.
        if (++steps > budget) exhausted = true;
        if (exhausted) return false;
        const SplitPattern::Node& n = p.nodes[static_cast<std::size_t>(id)];
        switch (n.kind) {
        case SplitPattern::Node::Kind::Set:
            return at < text.size() && set_matches(p.sets[static_cast<std::size_t>(n.set)], text[at]) && next(at + 1);
        case SplitPattern::Node::Kind::Sequence: return sequence(n, 0, at, next);
        case SplitPattern::Node::Kind::Alternation:
            for (std::int32_t child : n.children)
                if (match(child, at, next)) return true;
            return false;
        case SplitPattern::Node::Kind::Repeat: return repeat(n, at, next);
        case SplitPattern::Node::Kind::Look: {
            // The inner match takes any end and next continues from at, so a lookahead consumes
            // nothing.
            const bool found = match(n.children[0], at, [](std::size_t) { return true; });
            // Without this test a "(?!...)" would take running out of steps for the absence of a
            // match and go on.
            if (exhausted) return false;
            return found != n.negated && next(at);
        }
        case SplitPattern::Node::Kind::Start: return at == 0 && next(at);
        case SplitPattern::Node::Kind::End: return at == text.size() && next(at);
        }
        return false;
    }

    // Matches the children from i on, one after another. The callbacks hold references to locals
    // of the calling frames, which is sound because they run only while those frames are alive.
    bool sequence(const SplitPattern::Node& n, std::size_t i, std::size_t at, const Next& next) {
        if (i == n.children.size()) return next(at);
        return match(n.children[i], at, [&](std::size_t e) { return sequence(n, i + 1, e, next); });
    }

    bool repeat(const SplitPattern::Node& n, std::size_t at, const Next& next) {
        const SplitPattern::Node& child = p.nodes[static_cast<std::size_t>(n.children[0])];
        const auto most = n.max < 0 ? SIZE_MAX : static_cast<std::size_t>(n.max);
        const auto least = static_cast<std::size_t>(n.min);
        // A set takes one character a time, so the longest run is measured once and the ends are
        // then tried without recursion for the repetitions.
        if (child.kind == SplitPattern::Node::Kind::Set) {
            const SplitPattern::Set& s = p.sets[static_cast<std::size_t>(child.set)];
            std::size_t run = 0;
            while (run < most && at + run < text.size() && set_matches(s, text[at + run])) ++run;
            // The run was scanned without calls of match, so its length is charged to the budget
            // here.
            steps += run;
            if (run < least) return false;
            if (n.greedy) {
                // Gives k the values from run down to least and stops without wrapping below zero.
                // For \s+(?!\S) on two spaces and "x", k = 2 fails because "x" follows, and k = 1
                // succeeds before the second space.
                for (std::size_t k = run + 1; k-- > least;)
                    if (next(at + k)) return true;
            } else {
                for (std::size_t k = least; k <= run; ++k)
                    if (next(at + k)) return true;
            }
            return false;
        }
        return repeat_group(n, 0, at, least, most, next);
    }

    // count is the number of repetitions already matched before at. Greedy tries one more
    // repetition before the rest of the pattern, lazy the rest first; neither tries the rest while
    // count is below least.
    bool repeat_group(const SplitPattern::Node& n, std::size_t count, std::size_t at, std::size_t least,
                      std::size_t most, const Next& next) {
        const auto again = [&](std::size_t e) {
            // An empty repetition would repeat for ever.
            return e != at && repeat_group(n, count + 1, e, least, most, next);
        };
        if (!n.greedy && count >= least && next(at)) return true;
        if (count < most && match(n.children[0], at, again)) return true;
        return n.greedy && count >= least && next(at);
    }
};

}  // namespace

Result<std::shared_ptr<const SplitPattern>> SplitPattern::compile(std::string_view regex) {
    // The matcher recurses once a node of a sequence, so a pattern's length
    // bounds its stack; the files' patterns are a few hundred characters.
    constexpr std::size_t kLongest = 4096;
    if (regex.size() > kLongest)
        return Error(error_kind::unsupported, "a pattern of more than " + std::to_string(kLongest) + " bytes");
    // The parser fills this object in place. On a refusal it is dropped half built, so callers see
    // only complete patterns.
    auto p = std::make_shared<SplitPattern>();
    Parser parser(regex, *p);
    if (Result<void> r = parser.run(); r.kind) return Error(std::move(r));
    return std::shared_ptr<const SplitPattern>(std::move(p));
}

// Matches do not overlap, and the search goes on where the last one ended. Ranges are appended to
// out, and those found before the budget ran out stay there when the result is false.
bool SplitPattern::find_all(std::string_view text, std::vector<std::pair<std::size_t, std::size_t>>& out) const {
    std::vector<std::uint32_t> cps;
    std::vector<std::size_t> offsets;
    cps.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const Utf8Char c = utf8_char_at(text, i);
        cps.push_back(c.code_point);
        offsets.push_back(i);
        i += c.length;
    }
    // One extra entry, so that a match reaching the end of the text has an offset too. "é1" gives
    // 0, 2, 3, and a match on the "1" is code points 1 to 2, bytes 2 to 3.
    offsets.push_back(text.size());
    // Generous for the patterns files use, which take a few steps a
    // character; a pattern that backtracks without end stops here.
    Matcher m{*this, cps, 0, 1000000 + 2000 * static_cast<std::uint64_t>(cps.size())};
    for (std::size_t start = 0; start < cps.size();) {
        std::size_t end = 0;
        // The callback accepts whatever end comes first and notes it. An empty match counts as
        // none, and the search moves on by one character; otherwise start would stand still.
        if (m.match(root, start, [&](std::size_t e) { return end = e, true; }) && end > start) {
            out.emplace_back(offsets[start], offsets[end]);
            start = end;
        } else {
            if (m.exhausted) return false;
            ++start;
        }
    }
    return true;
}

}  // namespace ovex::userland
