#include "docs/css/selector.h"

#include "docs/css/css_text.h"
#include "docs/css/selector_match.h"

namespace ovex::userland::web {

namespace {

bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_name_byte(char c) { return is_letter(c) || (c >= '0' && c <= '9') || c == '-'; }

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
    // The case flag is accepted and ignored: values still compare exactly.
    if (value.size() >= 2 && (value.back() == 'i' || value.back() == 'I')) {
        const char before = value[value.size() - 2];
        if (before == ' ' || before == '"' || before == '\'') value = css_trim(value.substr(0, value.size() - 1));
    }
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
        value = value.substr(1, value.size() - 2);
    a.value = std::string(value);
    if (a.value.empty()) a.op = kAttrPresent;
    return a;
}

// A :not() argument that is one plain type, class or id name; anything with
// further structure is matched as a selector instead.
bool plain_name(std::string_view s) {
    if (s.empty()) return false;
    for (char c : s)
        if (c == '.' || c == '#' || c == '*' || c == '(' || c == ')' || c == '>' || c == '+' || c == '~' ||
            c == ']' || c == '|')
            return false;
    return true;
}

void add_not(CompoundSelector& c, std::string_view arg) {
    const std::string low = css_lower(arg);
    bool simple = true;
    for (char ch : low)
        if (ch == ',' || css_space(ch) || ch == '[' || ch == ':') simple = false;
    if (simple) {
        const std::string_view rest = std::string_view(low).substr(1);
        if (low[0] == '.' && plain_name(rest)) {
            c.not_classes.emplace_back(rest);
            return;
        }
        if (low[0] == '#' && plain_name(rest)) {
            c.not_ids.emplace_back(rest);
            return;
        }
        if (is_letter(low[0]) && plain_name(low)) {
            c.not_tags.push_back(low);
            return;
        }
    }
    c.not_selectors.emplace_back(arg);
}

void block(CompoundSelector& c) {
    c.blocked = 1;
    c.unsupported = 1;
}

// The name table; false when the name is not recognised.
bool apply_pseudo_class(CompoundSelector& c, const std::string& name) {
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
    } else if (name == "nth-child") {
        c.nth_child = 1;
    } else if (name == "link" || name == "any-link") {
        // no test: every link counts as unvisited
    } else {
        if (name == "current" || name == "past" || name == "future" || (!name.empty() && name[0] == '-')) block(c);
        return false;
    }
    return true;
}

bool is_pseudo_element_name(const std::string& n) {
    return n == "before" || n == "after" || n == "first-line" || n == "first-letter" || n == "selection" ||
           n == "placeholder" || n == "marker" || n == "backdrop";
}

}  // namespace

CompoundSelector parse_compound_selector(std::string_view text) {
    CompoundSelector c;
    enum { kType, kClass, kId } kind = kType;
    std::string pending;
    bool unrecognised = false;
    bool star = false;
    auto store = [&] {
        if (pending.empty()) return;
        if (kind == kClass) {
            c.classes.push_back(pending);
        } else if (kind == kId) {
            c.id = pending;
        } else {
            c.tag = pending;
        }
        pending.clear();
    };
    size_t i = 0;
    while (i < text.size()) {
        const char ch = text[i];
        if (ch == '*') {
            star = true;
            ++i;
        } else if (ch == '.' || ch == '#') {
            store();
            kind = ch == '.' ? kClass : kId;
            ++i;
        } else if (ch == '[') {
            store();
            kind = kType;
            size_t close = text.find(']', i + 1);
            if (close == std::string_view::npos) close = text.size();
            c.attributes.push_back(parse_attribute(text.substr(i + 1, close - i - 1)));
            i = close < text.size() ? close + 1 : close;
        } else if (ch == ':') {
            store();
            kind = kType;
            unrecognised = true;
            ++i;
            bool dbl = false;
            if (i < text.size() && text[i] == ':') {
                dbl = true;
                ++i;
            }
            const size_t start = i;
            while (i < text.size() && is_name_byte(text[i])) ++i;
            const std::string name = css_lower(text.substr(start, i - start));
            if (dbl || is_pseudo_element_name(name)) {
                c.blocked = 1;
                if (name == "before") c.pseudo_element = kPseudoBefore;
                if (name == "after") c.pseudo_element = kPseudoAfter;
            }
            if (apply_pseudo_class(c, name)) unrecognised = false;
            if (i < text.size() && text[i] == '(') {
                int depth = 0;
                size_t j = i;
                for (; j < text.size(); ++j) {
                    if (text[j] == '(') ++depth;
                    if (text[j] == ')' && --depth == 0) break;
                }
                const std::string_view arg = css_trim(text.substr(i + 1, (j < text.size() ? j : text.size()) - i - 1));
                i = j < text.size() ? j + 1 : j;
                if (name == "where") c.where = 1;
                if (name == "not" && !arg.empty()) {
                    add_not(c, arg);
                    unrecognised = false;
                } else if (name == "nth-child") {
                    c.nth_argument = std::string(arg);
                    c.nth_child = 1;
                    unrecognised = false;
                } else if (name == "has" && !arg.empty()) {
                    c.has_arguments.emplace_back(arg);
                    unrecognised = false;
                } else if (name == "is" || name == "where") {
                    if (!arg.empty()) {
                        c.is_arguments.emplace_back(arg);
                        unrecognised = false;
                    }
                } else {
                    block(c);
                }
            }
        } else {
            pending += (ch >= 'A' && ch <= 'Z') ? static_cast<char>(ch + 32) : ch;
            ++i;
        }
    }
    store();
    if (!c.tag.empty()) c.filter_hashes.push_back(filter_hash(c.tag, kSaltTag));
    if (!c.id.empty()) c.filter_hashes.push_back(filter_hash(c.id, kSaltId));
    for (const std::string& cls : c.classes) c.filter_hashes.push_back(filter_hash(cls, kSaltClass));
    if (c.tag.empty() && c.id.empty() && c.classes.empty() && c.attributes.empty() && c.is_arguments.empty() &&
        c.not_selectors.empty() && unrecognised && !star)
        c.blocked = 1;
    return c;
}

ComplexSelector parse_complex_selector(std::string_view text) {
    ComplexSelector out;
    char quote = 0;
    int parens = 0, brackets = 0;
    std::string current;
    Combinator pending = kCombDescendant;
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

int selector_specificity(const ComplexSelector& selector) {
    int total = 0;
    for (const CompoundSelector& c : selector) {
        if (!c.id.empty()) total += 100;
        total += 10 * static_cast<int>(c.classes.size() + c.attributes.size());
        if (!c.tag.empty()) total += 1;
        if (!c.where) total += 10 * static_cast<int>(c.is_arguments.size() + c.not_selectors.size());
        total += 100 * static_cast<int>(c.not_ids.size()) + 10 * static_cast<int>(c.not_classes.size()) +
                 static_cast<int>(c.not_tags.size());
    }
    return total;
}

}  // namespace ovex::userland::web
