/*
 * Turns selector text into compounds that the matcher can test without reading the text again. One
 * scan cuts a selector at its top-level combinators, and a second scan sorts each piece into type,
 * id, classes, attributes and pseudo-class tests. The arguments of :not and :has are parsed on the
 * way, by recursion through the same two scans, but only to judge them: what is kept is their
 * text, or a bare name for a simple :not. Trouble is recorded as flags on the compound, so callers
 * ask selector_valid afterwards. Specificity is added up from the finished compounds.
 */
#include "docs/css/selector.h"

#include "docs/css/css_text.h"
#include "docs/css/selector_match.h"
#include "docs/css/stylesheet.h"

namespace ovex::userland::web {

namespace {

bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_name_byte(char c) { return is_letter(c) || (c >= '0' && c <= '9') || c == '-'; }

// Takes the text between the brackets. The character just before the first = chooses the operator
// and is then cut from the name. For data-x^="Ab" i the result is name data-x, operator prefix,
// value Ab and ignore_case 1.
AttributeSelector parse_attribute(std::string_view text) {
    AttributeSelector a;
    const size_t eq = text.find('=');
    if (eq == std::string_view::npos) {
        a.name = css_lower(css_trim(text));
        return a;
    }
    std::string_view name = css_trim(text.substr(0, eq));
    a.op = kAttrEquals;
    if (!name.empty()) {
        switch (name.back()) {
            case '$': a.op = kAttrSuffix; break;
            case '*': a.op = kAttrContains; break;
            case '^': a.op = kAttrPrefix; break;
            case '|': a.op = kAttrDashPrefix; break;
            case '~': a.op = kAttrWord; break;
            default: break;
        }
        if (a.op != kAttrEquals) name.remove_suffix(1);
    }
    a.name = css_lower(css_trim(name));
    std::string_view value = css_trim(text.substr(eq + 1));
    // The i flag compares the value without regard to ASCII case; s keeps
    // the case, as without a flag.
    if (value.size() >= 2) {
        // Setting bit 0x20 folds an upper-case flag to lower case. The byte before it must be a
        // space or a quote, otherwise the last letter of an unquoted value would be taken for a
        // flag: in lang=hi the i follows an h, so the value stays hi.
        const char flag = char(value.back() | 0x20), before = value[value.size() - 2];
        if ((flag == 'i' || flag == 's') && (css_space(before) || before == '"' || before == '\'')) {
            a.ignore_case = flag == 'i' ? 1 : 0;
            value = css_trim(value.substr(0, value.size() - 1));
        }
    }
    // The size test keeps a lone quote from counting as both the opening and the closing one.
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
        value = value.substr(1, value.size() - 2);
    a.value = std::string(value);
    if (a.value.empty()) a.op = kAttrPresent;
    return a;
}

// A :not() argument that is one plain type, class or id name; anything with
// further structure is matched as a selector instead.
bool plain_name(std::string_view s) {
    // A lone dot or hash leaves nothing after its mark, so it is not a name.
    if (s.empty()) return false;
    for (char c : s)
        if (c == '.' || c == '#' || c == '*' || c == '(' || c == ')' || c == '>' || c == '+' || c == '~' ||
            c == ']' || c == '|')
            return false;
    return true;
}

// Bare names go into the lists the matcher can compare directly, everything else stays as selector
// text: .a becomes the class a, DIV becomes the type div, while .a.b is kept whole because a
// second dot follows. The argument must hold at least one character, since its first one is read
// and cut off here.
void add_not(CompoundSelector& c, std::string_view arg) {
    bool simple = true;
    for (char ch : arg)
        if (ch == ',' || css_space(ch) || ch == '[' || ch == ':') simple = false;
    if (simple) {
        // Class names and ids keep their case, as a standards-mode page compares them.
        const std::string_view rest = arg.substr(1);
        if (arg[0] == '.' && plain_name(rest)) {
            c.not_classes.emplace_back(rest);
            return;
        }
        if (arg[0] == '#' && plain_name(rest)) {
            c.not_ids.emplace_back(rest);
            return;
        }
        if (is_letter(arg[0]) && plain_name(arg)) {
            c.not_tags.push_back(css_lower(arg));
            return;
        }
    }
    c.not_selectors.emplace_back(arg);
}

// Argument lists checked for what the matcher cannot read, to this depth;
// deeper ones fail to match anyway.
thread_local int g_check_depth = 0;

// Whether every selector of an unforgiving argument list (:not, :has)
// can be read; an empty one cannot.
bool argument_list_valid(std::string_view arg, bool relative) {
    // Parsing a piece can lead back here through a nested :not or :has, so this limit is what ends
    // the recursion. At the limit the list is accepted unread.
    if (g_check_depth >= kMaxArgumentNesting) return true;
    ++g_check_depth;
    bool ok = true, any = false;
    for (const std::string& piece : split_top_level_commas(arg)) {
        std::string_view t = css_trim(piece);
        // The leading combinator of a relative selector such as > img is dropped for this check
        // only; the text stored for :has keeps it.
        if (relative && !t.empty() && (t[0] == '>' || t[0] == '+' || t[0] == '~')) t = css_trim(t.substr(1));
        const ComplexSelector sel = parse_complex_selector(t);
        // A blank piece parses to no compounds and fails the list. The loop goes on instead of
        // returning, so that the depth count is lowered again below.
        if (sel.empty() || !selector_valid(sel)) ok = false;
        any = true;
    }
    --g_check_depth;
    return ok && any;
}

// Sets both flags, so the compound matches neither an element nor its ::before or ::after. A
// pseudo-element alone sets only the first.
void block(CompoundSelector& c) {
    c.blocked = 1;
    c.unsupported = 1;
}

// The pseudo-classes written without an argument; false when the name is
// not one of them.
bool apply_pseudo_class(CompoundSelector& c, const std::string& name) {
    // States that are read as the mere presence of an attribute on the element. As they join the
    // compound's attributes, each also counts 10 in the specificity, like a written attribute
    // selector.
    static const struct {
        const char* name;
        const char* attribute;
    } kStates[] = {
        {"hover", "data-ovex-hover"},
        {"active", "data-ovex-active"},
        {"focus", "data-ovex-focus"},
        {"focus-visible", "data-ovex-focus"},
        {"focus-within", "data-ovex-focus-within"},
        {"target", "data-ovex-target"},
        {"visited", "data-ovex-visited"},
        {"user-valid", "data-ovex-user-valid"},
        {"user-invalid", "data-ovex-user-invalid"},
        {"playing", "data-ovex-playing"},
        {"paused", "data-ovex-paused"},
        {"checked", "checked"},
        {"disabled", "disabled"},
        {"required", "required"},
        {"readonly", "readonly"},
        {"open", "open"},
        {"selected", "selected"},
        {"multiple", "multiple"},
        {"autofocus", "autofocus"},
    };
    for (const auto& s : kStates) {
        if (name == s.name) {
            c.attributes.push_back({s.attribute, kAttrPresent, ""});
            return true;
        }
    }
    if (name == "enabled") {
        // Kept as the argument of a :not, so an element is enabled when it lacks the attribute.
        c.not_selectors.emplace_back("[disabled]");
    } else if (name == "valid") {
        c.form_state = kFormValid;
    } else if (name == "invalid") {
        c.form_state = kFormInvalid;
    } else if (name == "placeholder-shown") {
        c.form_state = kFormPlaceholderShown;
    } else if (name == "first-child") {
        c.first_child = 1;
    } else if (name == "last-child") {
        c.last_child = 1;
    } else if (name == "only-child") {
        c.only_child = 1;
    } else if (name == "root") {
        c.root = 1;
    } else if (name == "first-of-type") {
        c.nth.push_back({kNthOfType, "1", {0, 1}});
    } else if (name == "last-of-type") {
        c.nth.push_back({kNthLastOfType, "1", {0, 1}});
    } else if (name == "only-of-type") {
        // Both tests must hold: an element that is first of its type from either end is the only
        // one of it.
        c.nth.push_back({kNthOfType, "1", {0, 1}});
        c.nth.push_back({kNthLastOfType, "1", {0, 1}});
    } else if (name == "empty") {
        c.empty = 1;
    } else if (name == "link" || name == "any-link") {
        // Every link counts as unvisited.
        c.link = 1;
    } else {
        // The caller marks the compound invalid on false.
        return false;
    }
    return true;
}

// The pseudo-classes written with an argument; false when the name is not
// one of them or the argument does not read.
bool apply_functional_pseudo_class(CompoundSelector& c, const std::string& name, std::string_view arg) {
    static const struct {
        const char* name;
        NthKind kind;
    } kNth[] = {{"nth-child", kNthChild},
                {"nth-last-child", kNthLastChild},
                {"nth-of-type", kNthOfType},
                {"nth-last-of-type", kNthLastOfType}};
    for (const auto& n : kNth) {
        if (name != n.name) continue;
        // Checked before reading, because a formula that does not read has to make the selector
        // invalid and not just match no position.
        if (!nth_formula_valid(arg)) return false;
        c.nth.push_back({n.kind, std::string(arg), read_nth_formula(arg)});
        return true;
    }
    if (name == "not") {
        if (!argument_list_valid(arg, false)) return false;
        add_not(c, arg);
        return true;
    }
    if (name == "has") {
        if (!argument_list_valid(arg, true)) return false;
        c.has_arguments.emplace_back(arg);
        return true;
    }
    if (name == "is" || name == "where") {
        // Forgiving: a selector of the list that does not read matches nothing.
        if (name == "where") c.where = 1;
        if (arg.empty()) {
            // An empty list matches nothing but is no error: the compound is blocked without being
            // marked invalid, so the rule around it survives.
            block(c);
        } else {
            c.is_arguments.emplace_back(arg);
        }
        return true;
    }
    if (name == "lang") {
        if (arg.empty()) return false;
        c.langs.emplace_back(arg);
        return true;
    }
    return false;
}

bool is_pseudo_element_name(const std::string& n) {
    return n == "before" || n == "after" || n == "first-line" || n == "first-letter" || n == "selection" ||
           n == "placeholder" || n == "marker" || n == "backdrop";
}

}  // namespace

// Plain characters gather in pending, and kind says what they will be once the next mark or the
// end stores them. In a.nav#top:hover the dot stores the type a, the hash stores the class nav,
// the colon stores the id top, and hover then adds an attribute test.
CompoundSelector parse_compound_selector(std::string_view text) {
    CompoundSelector c;
    enum { kType, kClass, kId } kind = kType;
    std::string pending;
    auto store = [&] {
        if (pending.empty()) return;
        if (kind == kClass) {
            c.classes.push_back(pending);
        } else if (kind == kId) {
            c.id = pending;
        } else {
            c.tag = css_lower(pending);
        }
        pending.clear();
    };
    size_t i = 0;
    while (i < text.size()) {
        const char ch = text[i];
        // The star adds no test and leaves the tag empty, so it has no weight in the specificity.
        if (ch == '*') {
            ++i;
        } else if (ch == '.' || ch == '#') {
            store();
            kind = ch == '.' ? kClass : kId;
            ++i;
        } else if (ch == '[') {
            store();
            kind = kType;
            size_t close = text.find(']', i + 1);
            // An unclosed bracket runs to the end of the text.
            if (close == std::string_view::npos) close = text.size();
            c.attributes.push_back(parse_attribute(text.substr(i + 1, close - i - 1)));
            i = close < text.size() ? close + 1 : close;
        } else if (ch == ':') {
            store();
            kind = kType;
            ++i;
            bool dbl = false;
            if (i < text.size() && text[i] == ':') {
                dbl = true;
                ++i;
            }
            const size_t start = i;
            while (i < text.size() && is_name_byte(text[i])) ++i;
            const std::string name = css_lower(text.substr(start, i - start));
            const bool functional = i < text.size() && text[i] == '(';
            std::string_view arg;
            if (functional) {
                // Counting depth finds the parenthesis that closes this argument and not an inner
                // one: in :not(:is(a,b)).c the argument is :is(a,b) and the scan resumes at .c.
                // Without a closing one the argument is the rest of the text.
                int depth = 0;
                size_t j = i;
                for (; j < text.size(); ++j) {
                    if (text[j] == '(') ++depth;
                    if (text[j] == ')' && --depth == 0) break;
                }
                arg = css_trim(text.substr(i + 1, (j < text.size() ? j : text.size()) - i - 1));
                i = j < text.size() ? j + 1 : j;
            }
            // The listed names are pseudo-elements with one colon as well as two. Those other than
            // before and after leave the compound blocked but still valid.
            if (dbl || is_pseudo_element_name(name)) {
                c.blocked = 1;
                if (name == "before") c.pseudo_element = kPseudoBefore;
                if (name == "after") c.pseudo_element = kPseudoAfter;
            } else if (functional ? !apply_functional_pseudo_class(c, name, arg) : !apply_pseudo_class(c, name)) {
                c.invalid = 1;
            }
        } else {
            pending += ch;
            ++i;
        }
    }
    // The last name has no mark after it to store it. This must come before the hashes below,
    // which are made from the stored names.
    store();
    // Each kind of name has its own salt, so that a type nav and a class nav are not taken for the
    // same name.
    if (!c.tag.empty()) c.filter_hashes.push_back(filter_hash(c.tag, kSaltTag));
    if (!c.id.empty()) c.filter_hashes.push_back(filter_hash(c.id, kSaltId));
    for (const std::string& cls : c.classes) c.filter_hashes.push_back(filter_hash(cls, kSaltClass));
    // Blocking as well keeps an invalid compound from matching where a forgiving list ignores it
    // instead of dropping the rule.
    if (c.invalid) block(c);
    return c;
}

// Each compound records the combinator on its left. For ul > li a the result is ul, li with the
// child combinator, and a with the descendant one. Blank text gives an empty selector.
ComplexSelector parse_complex_selector(std::string_view text) {
    ComplexSelector out;
    char quote = 0;
    int parens = 0, brackets = 0;
    std::string current;
    Combinator pending = kCombDescendant;
    // Blank text adds no compound and leaves the pending combinator as it is, so a run of spaces
    // is harmless and the first compound of > img keeps its leading combinator.
    auto finish = [&] {
        const std::string_view t = css_trim(current);
        if (!t.empty()) {
            out.push_back(parse_compound_selector(t));
            out.back().combinator = pending;
            pending = kCombDescendant;
        }
        current.clear();
    };
    auto combinator_of = [](char ch) -> int {
        return ch == '>' ? kCombChild : ch == '+' ? kCombNext : ch == '~' ? kCombSubsequent : -1;
    };
    size_t i = 0;
    while (i < text.size()) {
        const char ch = text[i];
        // Inside quotes nothing is a separator or a bracket, so [title="a > b"] stays in one
        // compound.
        if (quote) {
            current += ch;
            if (ch == quote) quote = 0;
            ++i;
            continue;
        }
        if (ch == '"' || ch == '\'') {
            quote = ch;
            current += ch;
            ++i;
            continue;
        }
        if (ch == '(' || ch == '[' || ch == ')' || ch == ']') {
            int& depth = (ch == '(' || ch == ')') ? parens : brackets;
            if (ch == '(' || ch == '[') {
                ++depth;
            } else if (depth > 0) {
                // A stray closer leaves the count at 0. If it went below, the next opener would
                // only bring it back to 0 and its contents would be split as if they stood
                // outside.
                --depth;
            }
            current += ch;
            ++i;
            continue;
        }
        if (parens > 0 || brackets > 0) {
            current += ch;
            ++i;
            continue;
        }
        if (css_space(ch)) {
            finish();
            size_t j = i;
            while (j < text.size() && css_space(text[j])) ++j;
            // Space before a combinator is only padding, so the scan looks past it first. If no
            // combinator follows, the pending one stays descendant, which is what the space itself
            // means.
            if (j < text.size() && combinator_of(text[j]) >= 0) {
                pending = static_cast<Combinator>(combinator_of(text[j]));
                ++j;
                while (j < text.size() && css_space(text[j])) ++j;
                i = j;
            } else {
                i = i + 1;
            }
            continue;
        }
        if (combinator_of(ch) >= 0) {
            // Must run before pending is set: it gives the compound on the left its own combinator
            // and then resets pending.
            finish();
            pending = static_cast<Combinator>(combinator_of(ch));
            ++i;
            while (i < text.size() && css_space(text[i])) ++i;
            continue;
        }
        current += ch;
        ++i;
    }
    finish();
    return out;
}

// Looks only at the flags of the compounds themselves. The arguments of :not and :has were already
// judged while parsing, and a bad selector inside :is or :where does not count.
bool selector_valid(const ComplexSelector& selector) {
    for (const CompoundSelector& c : selector)
        if (c.invalid) return false;
    return true;
}

// Accepts odd, even, a signed whole number, or an optional sign and digits, then n, then
// optionally a sign with digits. So -n + 3, read as -n+3, passes, while 2n+ fails for want of a
// number after the sign. An empty argument fails too.
bool nth_formula_valid(std::string_view argument) {
    std::string t;
    for (char c : argument)
        if (!css_space(c)) t += (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
    if (t == "odd" || t == "even") return true;
    size_t p = 0;
    auto digits = [&] {
        const size_t from = p;
        while (p < t.size() && t[p] >= '0' && t[p] <= '9') ++p;
        return p > from;
    };
    if (p < t.size() && (t[p] == '+' || t[p] == '-')) ++p;
    const bool a_digits = digits();
    // Without an n the text must be a number; a lone sign has no digits and fails.
    if (p == t.size()) return a_digits;
    if (t[p] != 'n') return false;
    ++p;
    if (p == t.size()) return true;
    if (t[p] != '+' && t[p] != '-') return false;
    ++p;
    return digits() && p == t.size();
}

// Packs the weights into one number: 100 for an id, 10 for a class or attribute, 1 for a type. For
// ul#nav li.on:hover that is 101 + 21 = 122, hover counting as an attribute.
int selector_specificity(const ComplexSelector& selector) {
    int total = 0;
    for (const CompoundSelector& c : selector) {
        if (!c.id.empty()) total += 100;
        total += 10 * static_cast<int>(c.classes.size() + c.attributes.size());
        if (!c.tag.empty()) total += 1;
        if (!c.where) total += 10 * static_cast<int>(c.is_arguments.size() + c.not_selectors.size());
        // A name inside :not weighs as much as the same name written plainly: p:not(.on) gives 1 +
        // 10 = 11.
        total += 100 * static_cast<int>(c.not_ids.size()) + 10 * static_cast<int>(c.not_classes.size()) +
                 static_cast<int>(c.not_tags.size());
    }
    return total;
}

}  // namespace ovex::userland::web
