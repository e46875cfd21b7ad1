/*
 * Tests elements against parsed selectors from the rightmost compound leftwards. match_complex
 * checks the last compound, tries the ancestor filter if the element is the current subject, and
 * leaves the rest to walk_left. For nested arguments match_compound calls match_selector_text and
 * match_has, which lead back to it, so they share a nesting counter, a too-deep flag and a memo.
 * Filters, sibling records and hashed names are keyed by node address and describe the tree as it
 * stood when they were made.
 */
#include "docs/css/selector_match.h"

#include <unordered_map>
#include <vector>

#include "docs/css/css_text.h"
#include "docs/css/stylesheet.h"

namespace ovex::userland::web {

namespace {

const Node* g_subject = nullptr;
std::optional<AncestorFilter> g_subject_filter;
bool g_cache_enabled = false;
uint64_t g_pass = 1;
int g_nesting = 0;     // argument levels being evaluated
bool g_too_deep = false;  // an argument past the bound was met in this match
// Each entry covers the node itself as well as its ancestors, so an element's filter is the entry
// of its parent.
std::unordered_map<const Node*, AncestorFilter> g_filters;
std::unordered_map<std::string, std::vector<ComplexSelector>> g_selector_texts;
std::unordered_map<const Node*, SiblingFilter> g_siblings;

bool real(const Node& n) { return n.kind == kNodeElement && n.pseudo == 0; }

// Counts one level of argument nesting for the scope of a test.
struct Nesting {
    Nesting() { ++g_nesting; }
    ~Nesting() { --g_nesting; }
    Nesting(const Nesting&) = delete;
    Nesting& operator=(const Nesting&) = delete;
};

// Answers of nested argument texts within one outer match, by node, parsed
// list and level: without them, arguments nested in arguments retry every
// ancestor at every level and hostile sheets take exponential time.
struct MemoKey {
    const Node* node;
    const void* list;
    // Part of the key because an answer found at level 3 may not hold at level 15, where the same
    // list can run past kMaxArgumentNesting and fail the whole match.
    int level;
    bool operator==(const MemoKey& o) const { return node == o.node && list == o.list && level == o.level; }
};
struct MemoHash {
    size_t operator()(const MemoKey& k) const {
        const size_t a = std::hash<const void*>()(k.node), b = std::hash<const void*>()(k.list);
        return a ^ (b * 0x9E3779B97F4A7C15ull) ^ static_cast<size_t>(k.level);
    }
};
std::unordered_map<MemoKey, bool, MemoHash> g_memo;

// A match started from outside (not from inside an argument) forgets an
// earlier too-deep argument and the answers of the last one.
void begin_outer_match() {
    if (g_nesting != 0) return;
    g_too_deep = false;
    if (!g_memo.empty()) g_memo.clear();
}

// Passes each non-empty word to f as a view into s, until f returns true. A blank string makes no
// call.
template <class F>
void for_each_word(std::string_view s, F&& f) {
    size_t i = 0;
    while (i < s.size()) {
        while (i < s.size() && css_space(s[i])) ++i;
        const size_t start = i;
        while (i < s.size() && !css_space(s[i])) ++i;
        if (i > start && f(s.substr(start, i - start))) return;
    }
}

// Reads an optional sign and digits up to the first other character; no digits give 0. The value
// stays below 10^13, so the subtraction in position_holds cannot overflow.
int64_t read_int(std::string_view s) {
    size_t i = 0;
    bool neg = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) neg = s[i++] == '-';
    int64_t v = 0;
    // Saturates: a position is never near the bound, so the answer holds.
    for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) v = v < 1000000000000LL ? v * 10 + (s[i] - '0') : v;
    return neg ? -v : v;
}

// Results of matching the compounds left of one already matched. Beyond
// plain failure, a result may say that no farther ancestor (or no earlier
// sibling) can help either, which keeps the retries polynomial.
enum class Walk : uint8_t { kMatch, kFailsHere, kFailsEarlierSiblings, kFailsAllAncestors };

struct Frame {
    size_t k;         // compound already matched at `at`
    const Node* at;
    const Node* cand;  // last candidate tried for compound k - 1
    size_t pos;        // its index among its parent's children
};

size_t index_in_parent(const Node& n) {
    const Node& p = *n.parent;
    for (size_t i = 0; i < p.children.size(); ++i)
        if (p.children[i].get() == &n) return i;
    return p.children.size();
}

// The nearest real sibling before position `pos` of `parent`'s children.
const Node* real_before(const Node& parent, size_t& pos) {
    while (pos > 0) {
        --pos;
        if (real(*parent.children[pos])) return parent.children[pos].get();
    }
    return nullptr;
}

// Null means no candidate is left. Descendant climbs one parent at a time and may reach a
// non-element, which match_compound turns down; child and next-sibling offer one candidate only.
const Node* next_candidate(Frame& f, Combinator comb) {
    const Node* at = f.at;
    switch (comb) {
        case kCombDescendant:
            return f.cand ? f.cand->parent : at->parent;
        case kCombChild:
            return f.cand ? nullptr : at->parent;
        default: {
            if (!at->parent) return nullptr;
            if (!f.cand) {
                // Searched once per frame; real_before then moves pos down, so trying all earlier
                // siblings costs one pass over the children.
                f.pos = index_in_parent(*at);
            } else if (comb == kCombNext) {
                return nullptr;
            }
            return real_before(*at->parent, f.pos);
        }
    }
}

// Tells the frames to the right what running out means. Farther ancestors have fewer nodes above
// them, so they would run out too. A lack of earlier siblings rules out only siblings still
// earlier, as another ancestor has siblings of its own.
Walk exhausted(const Frame& f, Combinator comb) {
    if (comb == kCombDescendant || comb == kCombChild || !f.at->parent) return Walk::kFailsAllAncestors;
    return Walk::kFailsEarlierSiblings;
}

// Whether a sub-result decides the frame's own result.
bool decides(Combinator comb, Walk sub) {
    // Under a descendant combinator, farther ancestors are still worth trying unless all are ruled
    // out. Under ~ only kFailsHere leaves a chance, since siblings share their ancestors. The
    // others have no second candidate, so the first answer stands.
    switch (comb) {
        case kCombDescendant:
            return sub == Walk::kMatch || sub == Walk::kFailsAllAncestors;
        case kCombSubsequent:
            return sub != Walk::kFailsHere;
        default:
            return true;
    }
}

// An element's own names hashed as the filters hash them, so that a walk
// turns most ancestors and siblings away without reading their
// attributes. Cached by address in a small direct-mapped table, only while
// style caching is on (the tree does not change within a pass).
struct OwnNames {
    const Node* node = nullptr;
    uint32_t count = 0;  // kUnknownNames when more than fit
    // A tag, an id and four classes fill the six places; a fifth class sets kUnknownNames, and the
    // element is tested in full.
    uint32_t hashes[6] = {};
};
constexpr uint32_t kUnknownNames = 0xffffffffu;
constexpr size_t kOwnNamesSlots = 1024;
OwnNames g_own_names[kOwnNamesSlots];

// Nodes can share a slot and the later one overwrites it, so use the reference before the next
// call. A non-element is stored with no names.
const OwnNames& own_names(const Node& n) {
    const auto bits = reinterpret_cast<uintptr_t>(&n);
    // The shift by 54 leaves the top 10 of 64 bits, an index from 0 to 1023, so it has to change
    // together with kOwnNamesSlots.
    OwnNames& slot = g_own_names[((bits >> 4) * 0x9E3779B97F4A7C15ull) >> 54];
    if (slot.node == &n) return slot;
    slot.node = &n;
    slot.count = 0;
    if (n.kind != kNodeElement) return slot;
    auto add = [&](uint32_t h) {
        if (slot.count == kUnknownNames) return;
        if (slot.count == 6) {
            slot.count = kUnknownNames;
            return;
        }
        slot.hashes[slot.count++] = h;
    };
    add(filter_hash(n.name, kSaltTag));
    const std::string& id = n.attr_ref("id");
    if (!id.empty()) add(filter_hash(id, kSaltId));
    for_each_word(n.attr_ref("class"), [&](std::string_view w) {
        add(filter_hash(w, kSaltClass));
        return slot.count == kUnknownNames;
    });
    return slot;
}

// False only when the element lacks a name the compound needs.
bool may_match_names(const Node& n, const CompoundSelector& c) {
    // Compares hashes only: a collision or a difference of letter case lets the element through to
    // match_compound, which reads the real names.
    if (c.filter_hashes.empty()) return true;
    const OwnNames& names = own_names(n);
    if (names.count == kUnknownNames) return true;
    for (uint32_t h : c.filter_hashes) {
        uint32_t i = 0;
        while (i < names.count && names.hashes[i] != h) ++i;
        if (i == names.count) return false;
    }
    return true;
}

// Needs at least two compounds, since the first frame looks left of the last one. For `div > p
// span`, the span's ancestors are tried for p, and each p that fits opens a frame testing its
// parent for div. If that parent does not fit, the result is kFailsHere and the span's frame tries
// its next ancestor.
bool walk_left(const Node& element, const ComplexSelector& sel) {
    // One frame per compound at most; most selectors fit on the stack,
    // and a walk runs for most candidates that pass the keys.
    Frame small[16];
    std::vector<Frame> large;
    Frame* stack = small;
    if (sel.size() > 16) {
        // Sized once, because stack keeps the address of the data and later growth would move it.
        large.resize(sel.size());
        stack = large.data();
    }
    size_t depth = 0;
    stack[depth++] = {sel.size() - 1, &element, nullptr, 0};
    Walk sub = Walk::kFailsHere;
    bool have_sub = false;
    while (depth != 0) {
        Frame& f = stack[depth - 1];
        const Combinator comb = sel[f.k].combinator;
        // A result has come back, from a popped frame or the last candidate. It is passed on if it
        // decides this frame too; otherwise the next candidate is fetched.
        if (have_sub) {
            have_sub = false;
            if (decides(comb, sub)) {
                --depth;
                have_sub = true;
                continue;
            }
        }
        const Node* cand = next_candidate(f, comb);
        f.cand = cand;
        if (!cand) {
            sub = exhausted(f, comb);
            --depth;
            have_sub = true;
            continue;
        }
        have_sub = true;
        if ((g_cache_enabled && !may_match_names(*cand, sel[f.k - 1])) || !match_compound(*cand, sel[f.k - 1])) {
            sub = Walk::kFailsHere;
        } else if (f.k - 1 == 0) {
            sub = Walk::kMatch;
        } else {
            const size_t k = f.k - 1;
            stack[depth++] = {k, cand, nullptr, 0};
            have_sub = false;
        }
    }
    return sub == Walk::kMatch;
}

// True when an ancestor compound is blocked or needs a name that no ancestor has; false proves
// nothing. In `nav + ul > li` it tests ul and stops at the +, because nav is no ancestor and its
// names are not in the filter.
bool filter_rejects(const ComplexSelector& sel, const AncestorFilter& filter) {
    for (size_t k = sel.size() - 1; k > 0; --k) {
        if (sel[k].combinator != kCombDescendant && sel[k].combinator != kCombChild) break;
        const CompoundSelector& left = sel[k - 1];
        if (left.blocked) return true;
        for (uint32_t h : left.filter_hashes)
            if (!filter.has(h)) return true;
    }
    return false;
}

// Invalid pieces drop out and the rest stay; a text with none valid gives an empty list, which
// matches nothing. An unordered_map does not move its elements when it grows, so the reference
// survives nested calls that add texts, and its address can key the memo.
const std::vector<ComplexSelector>& parsed_list(std::string_view text) {
    auto it = g_selector_texts.find(std::string(text));
    if (it != g_selector_texts.end()) return it->second;
    std::vector<ComplexSelector> list;
    for (const std::string& piece : split_top_level_commas(text)) {
        ComplexSelector sel = parse_complex_selector(piece);
        if (!sel.empty() && selector_valid(sel)) list.push_back(std::move(sel));
    }
    return g_selector_texts.emplace(std::string(text), std::move(list)).first->second;
}

// The value a form control would submit, for the form-state tests.
std::string control_value(const Node& e) {
    if (e.name == "textarea") return e.has_attr("value") ? e.attr("value") : text_content(e);
    if (e.name != "select") return e.attr("value");
    const Node* first = nullptr;
    const Node* chosen = nullptr;
    std::vector<const Node*> stack;
    // Pushing children last first makes options come off in document order, nested ones included.
    // The first selected option wins, else the first option, else the value is empty.
    for (size_t i = e.children.size(); i-- > 0;) stack.push_back(e.children[i].get());
    while (!stack.empty() && !chosen) {
        const Node* n = stack.back();
        stack.pop_back();
        if (n->kind == kNodeElement && n->name == "option") {
            if (!first) first = n;
            if (n->has_attr("selected")) chosen = n;
        }
        for (size_t i = n->children.size(); i-- > 0;) stack.push_back(n->children[i].get());
    }
    if (!chosen) chosen = first;
    if (!chosen) return "";
    return chosen->has_attr("value") ? chosen->attr("value") : text_content(*chosen);
}

}  // namespace

// An FNV-1a hash with the salt mixed into the start, so one word used as tag, id and class gives
// three different hashes. ASCII case is folded, so all casings share one.
uint32_t filter_hash(std::string_view text, uint32_t salt) {
    uint32_t h = 0x811c9dc5u ^ salt;
    for (char ch : text) {
        unsigned char c = static_cast<unsigned char>(ch);
        if (c >= 'A' && c <= 'Z') c = static_cast<unsigned char>(c + 32);
        h ^= c;
        h *= 16777619u;
    }
    // AncestorFilter uses only the low 8 bits, so higher bits are folded down into them.
    return h ^ (h >> 15);
}

// Has to hash the same kinds of name as own_names, because a compound's filter_hashes are tested
// against both.
void add_to_filter(AncestorFilter& filter, const Node& node) {
    if (node.kind != kNodeElement) return;
    filter.set(filter_hash(node.name, kSaltTag));
    const std::string& id = node.attr_ref("id");
    if (!id.empty()) filter.set(filter_hash(id, kSaltId));
    for_each_word(node.attr_ref("class"), [&](std::string_view w) {
        filter.set(filter_hash(w, kSaltClass));
        return false;
    });
}

// Climbs to the nearest cached ancestor or the top, then works back down so each entry builds on
// its parent's. Once one li has been asked about, the next li of that ul finds its filter at once.
std::optional<AncestorFilter> ancestor_filter(const Node& element) {
    if (!g_cache_enabled || !element.parent) return std::nullopt;
    std::vector<const Node*> chain;
    AncestorFilter running;
    for (const Node* n = element.parent; n; n = n->parent) {
        auto it = g_filters.find(n);
        if (it != g_filters.end()) {
            running = it->second;
            break;
        }
        chain.push_back(n);
    }
    for (size_t i = chain.size(); i-- > 0;) {
        add_to_filter(running, *chain[i]);
        g_filters[chain[i]] = running;
    }
    return g_filters[element.parent];
}

const SiblingFilter* sibling_filter(const Node& element) {
    if (!g_cache_enabled || !element.parent || !real(element)) return nullptr;
    auto it = g_siblings.find(&element);
    if (it != g_siblings.end()) return &it->second;
    SiblingFilter running;
    for (const auto& child : element.parent->children) {
        if (!real(*child)) continue;
        // Stored before the child's own names go in. For li.a, li.b, li.c the third record has
        // li.b as previous and the names of the first two as earlier.
        g_siblings[child.get()] = running;
        running.previous = child.get();
        running.previous_names = AncestorFilter{};
        add_to_filter(running.previous_names, *child);
        add_to_filter(running.earlier_names, *child);
    }
    // Looked up again because the insertions may have rehashed the map and invalidated the
    // iterator. The returned address holds until reset_selector_caches.
    it = g_siblings.find(&element);
    return it == g_siblings.end() ? nullptr : &it->second;
}

// The element is kept by address and never read. A later node at the same address would be judged
// by the old filter, so call clear_match_subject when done.
void set_match_subject(const Node* element, const std::optional<AncestorFilter>& filter) {
    g_subject = element;
    g_subject_filter = filter;
}

void clear_match_subject() {
    g_subject = nullptr;
    g_subject_filter.reset();
}

void set_style_cache_enabled(bool on) {
    if (on && !g_cache_enabled) {
        ++g_pass;
        // Addresses cached in an earlier pass may name other nodes now.
        for (OwnNames& n : g_own_names) n.node = nullptr;
    }
    g_cache_enabled = on;
}
bool style_cache_enabled() { return g_cache_enabled; }
uint64_t style_cache_pass() { return g_cache_enabled ? g_pass : 0; }

void reset_selector_caches() {
    ++g_pass;
    for (OwnNames& n : g_own_names) n.node = nullptr;
    g_filters.clear();
    g_siblings.clear();
    // Has to go along with the parsed texts, whose addresses are in its keys. No match may be
    // running, as match_selector_text iterates over those lists.
    g_memo.clear();
    g_selector_texts.clear();
}

size_t selector_text_cache_size() { return g_selector_texts.size(); }

bool match_complex(const Node& element, const ComplexSelector& selector) {
    if (selector.empty() || !match_compound(element, selector.back())) return false;
    if (selector.size() == 1) return true;
    // Nested arguments bring other elements through here, and the filter says nothing about their
    // ancestors, hence the address check.
    if (g_subject == &element && g_subject_filter && filter_rejects(selector, *g_subject_filter)) return false;
    return walk_left(element, selector);
}

// Ids and class names compare exactly, as in a standards-mode page.
bool node_id_equals(const Node& element, std::string_view id) { return element.attr_ref("id") == id; }

bool node_has_class(const Node& element, std::string_view name) {
    const std::string& cls = element.attr_ref("class");
    if (cls.size() < name.size()) return false;
    // At equal length the name has to fill the whole attribute, as a second class would leave no
    // room for it.
    if (cls.size() == name.size()) return cls == name;
    bool found = false;
    for_each_word(cls, [&](std::string_view w) { return found = w == name; });
    return found;
}

// The attributes whose values an HTML page compares without regard to
// ASCII case in any selector.
bool html_case_blind_attribute(std::string_view name) {
    static const char* const kNames[] = {
        "accept", "accept-charset", "align", "alink", "axis", "bgcolor", "charset", "checked", "clear",
        "codetype", "color", "compact", "declare", "defer", "dir", "direction", "disabled", "enctype", "face",
        "frame", "hreflang", "http-equiv", "lang", "language", "link", "media", "method", "multiple", "nohref",
        "noresize", "noshade", "nowrap", "readonly", "rel", "rev", "rules", "scope", "scrolling", "selected",
        "shape", "target", "text", "type", "valign", "valuetype", "vlink"};
    for (const char* n : kNames)
        if (name == n) return true;
    return false;
}

bool match_attribute(const AttributeSelector& test, const Node& element) {
    if (!element.has_attr(test.name)) return false;
    if (test.op == kAttrPresent) return true;
    std::string folded_value, folded_want;
    std::string_view v = element.attr_ref(test.name);
    std::string_view want = test.value;
    if (test.ignore_case || html_case_blind_attribute(test.name)) {
        folded_value = css_lower(v), folded_want = css_lower(want);
        v = folded_value, want = folded_want;
    }
    switch (test.op) {
        case kAttrEquals:
            return v == want;
        case kAttrWord: {
            bool found = false;
            for_each_word(v, [&](std::string_view w) { return found = w == want; });
            return found;
        }
        case kAttrDashPrefix:
            // `en` takes `en` and `en-GB` but not `english`. The length test keeps v[want.size()]
            // inside the value.
            return v == want || (v.size() > want.size() && v.substr(0, want.size()) == want && v[want.size()] == '-');
        case kAttrPrefix:
            return v.substr(0, want.size()) == want;
        case kAttrSuffix:
            return v.size() >= want.size() && v.substr(v.size() - want.size()) == want;
        case kAttrContains:
            return v.find(want) != std::string_view::npos;
        default:
            return false;
    }
}

// Gives a and b of an+b. `2N + 1` is first reduced to `2n+1` and gives {2, 1}; `-n+3` gives {-1,
// 3}, as a bare sign means one; `5` has no n and gives {0, 5}.
NthFormula read_nth_formula(std::string_view argument) {
    std::string t;
    for (char c : argument)
        if (!css_space(c)) t += (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
    // Positions start at 1, so 0 holds for none.
    if (t.empty()) return {0, 0};
    if (t == "odd") return {2, 1};
    if (t == "even") return {2, 0};
    const size_t n = t.find('n');
    if (n == std::string::npos) return {0, read_int(t)};
    const std::string_view before = std::string_view(t).substr(0, n);
    const std::string_view after = std::string_view(t).substr(n + 1);
    const int64_t a = before.empty() || before == "+" ? 1 : before == "-" ? -1 : read_int(before);
    const int64_t b = after.empty() || after == "+" || after == "-" ? 0 : read_int(after);
    return {a, b};
}

bool position_holds(const NthFormula& f, int64_t position) {
    if (f.a == 0) return position == f.b;
    const int64_t diff = position - f.b;
    // The quotient is n and may not be negative. For -n+3, position 2 gives -1 / -1 = 1 and holds,
    // while position 5 gives 2 / -1 = -2 and fails.
    return diff % f.a == 0 && diff / f.a >= 0;
}

bool match_nth(std::string_view argument, int64_t position) {
    return position_holds(read_nth_formula(argument), position);
}

// The element's place among its parent's real children, from the start
// and from the end (1-based), among all or only those of its type.
struct Place {
    // The two index fields count the siblings before the element, so a first child has 0;
    // nth_holds turns them into positions that start at 1.
    int64_t index = 0, total = 0, type_index = 0, type_total = 0;
};

// Among h2, p, p the second p gets index 2 of 3 and type_index 1 of 2; both differences are 1, so
// it is last in either count.
Place place_of(const Node& parent, const Node& element) {
    Place p;
    for (const auto& ch : parent.children) {
        if (!real(*ch)) continue;
        const bool same_type = ch->name == element.name;
        if (ch.get() == &element) p.index = p.total, p.type_index = p.type_total;
        ++p.total;
        p.type_total += same_type;
    }
    return p;
}

bool nth_holds(const NthTest& t, const Place& p) {
    switch (t.kind) {
        case kNthChild: return position_holds(t.formula, p.index + 1);
        case kNthLastChild: return position_holds(t.formula, p.total - p.index);
        case kNthOfType: return position_holds(t.formula, p.type_index + 1);
        default: return position_holds(t.formula, p.type_total - p.type_index);
    }
}

// No children but comments: text, even white space, counts.
bool is_empty_element(const Node& e) {
    for (const auto& ch : e.children)
        if (real(*ch) || (ch->kind == kNodeText && !ch->text.empty())) return false;
    return true;
}

// The language of the nearest element at or above that says one, against
// a range: equal, or the range followed by '-', letter case aside.
bool lang_matches(const Node& element, std::string_view ranges) {
    const Node* n = &element;
    while (n && n->kind == kNodeElement && !n->has_attr("lang")) n = n->parent;
    // An empty lang attribute also ends the climb: it matches no range, since empty ranges are
    // skipped, and outer languages are not consulted.
    if (!n || n->kind != kNodeElement) return false;
    const std::string lang = css_lower(n->attr_ref("lang"));
    bool hit = false;
    for (const std::string& piece : split_top_level_commas(ranges)) {
        std::string range = css_lower(css_trim(piece));
        if (range.size() >= 2 && (range.front() == '"' || range.front() == '\'') && range.back() == range.front())
            range = range.substr(1, range.size() - 2);
        if (range.empty()) continue;
        hit = hit || lang == range || (lang.size() > range.size() && lang.compare(0, range.size(), range) == 0 &&
                                        lang[range.size()] == '-');
    }
    return hit;
}

bool match_structural(const Node* parent, const Node& element, const CompoundSelector& c) {
    const bool positional = c.first_child || c.last_child || c.only_child || !c.nth.empty();
    // A detached element has no document above it and no siblings: only a
    // bare :root claim can hold for it.
    if (!parent) return c.root;
    if (!positional && !c.root) return true;
    if (c.root && (element.name != "html" || parent->kind == kNodeElement)) return false;
    if (!positional) return true;
    // A lone :first-child is settled at the first real child, without place_of counting all of
    // them.
    if (c.first_child && !c.last_child && !c.only_child && c.nth.empty()) {
        for (const auto& ch : parent->children)
            if (real(*ch)) return ch.get() == &element;
        return false;
    }
    const Place p = place_of(*parent, element);
    if (c.first_child && p.index != 0) return false;
    if (c.last_child && p.index + 1 != p.total) return false;
    if (c.only_child && p.total != 1) return false;
    for (const NthTest& t : c.nth)
        if (!nth_holds(t, p)) return false;
    return true;
}

bool match_form_state(const Node& e, FormState state) {
    // Of the other elements only a form has a state: it counts as valid without a look at its
    // controls.
    if (e.name != "input" && e.name != "textarea" && e.name != "select") return state == kFormValid && e.name == "form";
    const std::string type = css_lower(e.attr_ref("type"));
    if (e.name == "input" &&
        (type == "hidden" || type == "submit" || type == "button" || type == "reset" || type == "image"))
        return false;
    const std::string value = control_value(e);
    if (state == kFormPlaceholderShown) return e.name != "select" && e.has_attr("placeholder") && value.empty();
    bool valid = true;
    // Only a missing required value makes a control invalid here, and a disabled one is exempt.
    // Text made up of white space counts as missing.
    if (e.has_attr("required") && !e.has_attr("disabled")) {
        if (type == "checkbox" || type == "radio") {
            valid = e.has_attr("checked");
        } else {
            valid = value.find_first_not_of(" \t\n\v\f\r") != std::string::npos;
        }
    }
    return state == kFormValid ? valid : state == kFormInvalid ? !valid : false;
}

// An unset part of the compound asks for nothing, so one with no parts fits any element that has a
// parent. The position test comes last because it may read all the siblings, and nested arguments
// come after the plain name and attribute tests.
bool match_compound(const Node& e, const CompoundSelector& c) {
    if (e.kind != kNodeElement || c.blocked) return false;
    if (!c.tag.empty() && c.tag != e.name) return false;
    if (!c.id.empty() && (e.attr_ref("id").empty() || !node_id_equals(e, c.id))) return false;
    if (!c.classes.empty()) {
        if (e.attr_ref("class").empty()) return false;
        for (const std::string& cls : c.classes)
            if (!node_has_class(e, cls)) return false;
    }
    for (const AttributeSelector& a : c.attributes)
        if (!match_attribute(a, e)) return false;
    for (const std::string& t : c.not_tags)
        if (t == e.name) return false;
    for (const std::string& id : c.not_ids)
        if (node_id_equals(e, id)) return false;
    for (const std::string& cls : c.not_classes)
        if (node_has_class(e, cls)) return false;
    if (!c.has_arguments.empty() || !c.is_arguments.empty() || !c.not_selectors.empty()) {
        // Has to run before Nesting raises the count, since it acts only at level 0.
        begin_outer_match();
        // Past the bound the whole match fails, so that no parity of :not()
        // levels can turn an untested argument into a match.
        if (g_nesting >= kMaxArgumentNesting) g_too_deep = true;
        if (g_too_deep) return false;
        Nesting level;
        for (const std::string& h : c.has_arguments)
            if (!match_has(e, h) || g_too_deep) return false;
        for (const std::string& s : c.is_arguments)
            if (!match_selector_text(e, s) || g_too_deep) return false;
        // A false from match_selector_text would normally let :not() hold, but it may also mean
        // the bound was met, so the flag is read after the call.
        for (const std::string& s : c.not_selectors)
            if (match_selector_text(e, s) || g_too_deep) return false;
    }
    if (c.form_state != kFormNone && !match_form_state(e, c.form_state)) return false;
    if (c.empty && !is_empty_element(e)) return false;
    if (c.link && !((e.name == "a" || e.name == "area") && e.has_attr("href"))) return false;
    for (const std::string& ranges : c.langs)
        if (!lang_matches(e, ranges)) return false;
    return match_structural(e.parent, e, c);
}

// One matching selector in the list is enough. Calls from outside run at level 0 and a plain
// argument at level 1, so the memo starts with arguments inside arguments.
bool match_selector_text(const Node& element, std::string_view selector_list) {
    begin_outer_match();
    const std::vector<ComplexSelector>& list = parsed_list(selector_list);
    // One level of arguments is cheap and common: only deeper ones are kept.
    const bool memo = g_nesting >= 2;
    if (memo) {
        auto it = g_memo.find({&element, &list, g_nesting});
        if (it != g_memo.end()) return it->second;
    }
    bool hit = false;
    for (const ComplexSelector& sel : list) {
        hit = match_complex(element, sel);
        // Leaves before the store below, so an answer cut short by the bound never enters the
        // memo.
        if (g_too_deep) return false;
        if (hit) break;
    }
    if (memo) g_memo[{&element, &list, g_nesting}] = hit;
    return hit;
}

// One matching piece is enough. Its leading sign picks the nodes to try: children for >, the next
// sibling for +, later siblings for ~, otherwise descendants. The rest of the piece is matched
// with each such node as subject.
bool match_has(const Node& element, std::string_view argument) {
    begin_outer_match();
    std::vector<std::string_view> pieces;
    int parens = 0, brackets = 0;
    size_t start = 0;
    for (size_t i = 0; i <= argument.size(); ++i) {
        // A comma is supplied past the end to flush the last piece, even with a bracket left open.
        // `> a, .b:is(i, u)` gives two pieces, as the second comma is inside parentheses.
        const char c = i < argument.size() ? argument[i] : ',';
        if (c == '(') ++parens;
        if (c == ')' && parens > 0) --parens;
        if (c == '[') ++brackets;
        if (c == ']' && brackets > 0) --brackets;
        if (c == ',' && ((parens == 0 && brackets == 0) || i == argument.size())) {
            pieces.push_back(argument.substr(start, i - start));
            start = i + 1;
        }
    }
    for (std::string_view piece : pieces) {
        while (!piece.empty() && piece.front() == ' ') piece.remove_prefix(1);
        while (!piece.empty() && piece.back() == ' ') piece.remove_suffix(1);
        if (piece.empty()) continue;
        const char lead = piece.front();
        if (lead == '>' || lead == '+' || lead == '~') {
            piece.remove_prefix(1);
            while (!piece.empty() && piece.front() == ' ') piece.remove_prefix(1);
            if (lead == '>') {
                for (const auto& ch : element.children)
                    if (real(*ch) && match_selector_text(*ch, piece)) return true;
                continue;
            }
            if (!element.parent) continue;
            const auto& sibs = element.parent->children;
            size_t i = index_in_parent(element) + 1;
            for (; i < sibs.size(); ++i) {
                if (!real(*sibs[i])) continue;
                if (match_selector_text(*sibs[i], piece)) return true;
                if (lead == '+') break;
            }
            continue;
        }
        // An explicit stack keeps a deep tree off the call stack; nodes are visited in document
        // order.
        std::vector<const Node*> stack;
        for (size_t i = element.children.size(); i-- > 0;) stack.push_back(element.children[i].get());
        while (!stack.empty()) {
            const Node* n = stack.back();
            stack.pop_back();
            if (n->kind != kNodeElement) continue;
            if (match_selector_text(*n, piece)) return true;
            for (size_t i = n->children.size(); i-- > 0;) stack.push_back(n->children[i].get());
        }
    }
    return false;
}

}  // namespace ovex::userland::web
