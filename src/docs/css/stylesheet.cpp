#include "docs/css/stylesheet.h"

#include <algorithm>
#include <cstdlib>

#include "docs/css/css_text.h"

namespace ovex::userland::web {

namespace {

// Each comment becomes one space; quotes are not considered.
std::string strip_comments(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    size_t i = 0;
    while (i < s.size()) {
        if (s[i] == '/' && i + 1 < s.size() && s[i + 1] == '*') {
            const size_t end = s.find("*/", i + 2);
            out += ' ';
            if (end == std::string_view::npos) break;
            i = end + 2;
            continue;
        }
        out += s[i++];
    }
    return out;
}

// The index of the "}" that closes the "{" at `open`, or the text's size.
size_t block_end(std::string_view s, size_t open) {
    size_t depth = 0;
    for (size_t i = open; i < s.size(); ++i) {
        if (s[i] == '{') {
            ++depth;
        } else if (s[i] == '}' && --depth == 0) {
            return i;
        }
    }
    return s.size();
}

bool parse_declaration(std::string_view text, Declaration& out) {
    text = css_trim(text);
    const size_t colon = text.find(':');
    if (text.empty() || colon == std::string_view::npos) return false;
    out.name = css_lower(css_trim(text.substr(0, colon)));
    out.property = nullptr;
    out.overrides = -1;
    std::string_view rest = css_trim(text.substr(colon + 1));
    out.important = 0;
    const size_t bang = rest.rfind('!');
    if (bang != std::string_view::npos && css_lower(css_trim(rest.substr(bang + 1))) == "important") {
        out.important = 1;
        rest = css_trim(rest.substr(0, bang));
    }
    out.value = std::string(rest);
    return !out.name.empty() && !out.value.empty();
}

// The number at the start of a "N%" keyframe selector; 0 when none.
float percent_offset(const std::string& part) {
    const char* start = part.c_str();
    char* end = nullptr;
    const double v = std::strtod(start, &end);
    // strtod also reads hex, inf and nan, which a keyframe offset never is.
    size_t p = 0;
    while (p < part.size() && css_space(part[p])) ++p;
    if (p < part.size() && (part[p] == '+' || part[p] == '-')) ++p;
    if (p >= part.size() || !((part[p] >= '0' && part[p] <= '9') || part[p] == '.')) return 0;
    if (p + 1 < part.size() && part[p] == '0' && (part[p + 1] == 'x' || part[p + 1] == 'X')) return 0;
    return end == start ? 0.0f : static_cast<float>(v / 100.0);
}

void parse_keyframes(std::string_view body, const std::string& name, Stylesheet& sheet) {
    std::vector<Keyframe> list;
    size_t pos = 0;
    while (true) {
        const size_t open = body.find('{', pos);
        if (open == std::string_view::npos) break;
        size_t close = body.find('}', open + 1);
        if (close == std::string_view::npos) close = body.size();
        std::vector<Declaration> decls = parse_declaration_list(body.substr(open + 1, close - open - 1));
        std::string timing;
        std::vector<Declaration> kept;
        for (Declaration& d : decls) {
            if (d.name == "animation-timing-function") {
                timing = d.value;
            } else {
                kept.push_back(std::move(d));
            }
        }
        for (const std::string& raw : split_top_level_commas(body.substr(pos, open - pos))) {
            const std::string part = css_lower(css_trim(raw));
            float offset = 0;
            if (part == "from") {
                offset = 0;
            } else if (part == "to") {
                offset = 1;
            } else if (!part.empty() && part.back() == '%') {
                offset = percent_offset(part);
            } else {
                continue;
            }
            list.push_back({offset, kept, timing});
        }
        if (close >= body.size()) break;
        pos = close + 1;
    }
    std::stable_sort(list.begin(), list.end(),
                     [](const Keyframe& a, const Keyframe& b) { return a.offset < b.offset; });
    if (!name.empty() && !list.empty()) sheet.keyframes[name] = std::move(list);
}

}  // namespace

std::string trim_css_space(std::string_view text) { return std::string(css_trim(text)); }

std::string ascii_lower(std::string_view text) { return css_lower(text); }

std::vector<std::string> split_top_level_commas(std::string_view text) {
    std::vector<std::string> out;
    char quote = 0;
    int parens = 0, brackets = 0;
    size_t start = 0;
    auto cut = [&](size_t end) {
        const std::string_view part = css_trim(text.substr(start, end - start));
        if (!part.empty()) out.emplace_back(part);
    };
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (quote) {
            if (c == quote) quote = 0;
        } else if (c == '"' || c == '\'') {
            quote = c;
        } else if (c == '(') {
            ++parens;
        } else if (c == ')') {
            if (parens > 0) --parens;
        } else if (c == '[') {
            ++brackets;
        } else if (c == ']') {
            if (brackets > 0) --brackets;
        } else if (c == ',' && parens == 0 && brackets == 0) {
            cut(i);
            start = i + 1;
        }
    }
    cut(text.size());
    return out;
}

std::vector<Declaration> parse_declaration_list(std::string_view text) {
    std::vector<Declaration> out;
    int depth = 0;
    size_t start = 0;
    Declaration d;
    for (size_t i = 0; i <= text.size(); ++i) {
        const char c = i < text.size() ? text[i] : ';';
        if (c == '(') {
            ++depth;
        } else if (c == ')') {
            if (depth > 0) --depth;
        } else if (c == ';' && (depth == 0 || i == text.size())) {
            if (parse_declaration(text.substr(start, i - start), d)) out.push_back(d);
            start = i + 1;
        }
    }
    return out;
}

Stylesheet parse_stylesheet(std::string_view input) {
    if (input.size() >= 3 && input.substr(0, 3) == "\xEF\xBB\xBF") input.remove_prefix(3);
    const std::string text = strip_comments(input);
    const std::string_view s = text;
    Stylesheet sheet;
    // The enclosing conditions joined with " and ", innermost last; each
    // open block remembers the length the text had before it, so entering
    // and leaving a block costs only its own condition.
    std::string condition;
    std::vector<size_t> opened;
    size_t i = 0;
    while (i < s.size()) {
        const char c = s[i];
        if (css_space(c) || c == ';') {
            ++i;
            continue;
        }
        if (c == '}') {
            if (!opened.empty()) {
                condition.resize(opened.back());
                opened.pop_back();
            }
            ++i;
            continue;
        }
        // Markup comment delimiters around a style element's text are
        // skipped where a rule could start, outside every block.
        if (opened.empty() && (s.compare(i, 4, "<!--") == 0 || s.compare(i, 3, "-->") == 0)) {
            i += c == '<' ? 4 : 3;
            continue;
        }
        if (c == '@') {
            // The name is an identifier: it ends at the first character that
            // cannot be in one, so "@media(min-width: 9px)" is a media rule.
            size_t n = i + 1;
            auto name_char = [](unsigned char ch) {
                return (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') || ch == '-' ||
                       ch == '_' || ch == '\\' || ch >= 0x80;
            };
            while (n < s.size() && name_char(static_cast<unsigned char>(s[n]))) ++n;
            const std::string name = css_lower(s.substr(i + 1, n - i - 1));
            // Whichever of "{" and ";" comes first decides; looking only that
            // far keeps nested blocks from rescanning the rest of the text.
            const size_t b = s.find_first_of("{;", i);
            if (b == std::string_view::npos) break;
            if (s[b] == ';') {
                i = b + 1;
                continue;
            }
            // The name may run into the block: "@media{" has no prelude.
            const size_t prelude = std::min(n, b);
            if (name == "media" || name == "supports") {
                opened.push_back(condition.size());
                if (!condition.empty()) condition += " and ";
                condition += css_trim(s.substr(prelude, b - prelude));
                i = b + 1;
                continue;
            }
            const size_t end = block_end(s, b);
            if (name == "keyframes" || name == "-webkit-keyframes") {
                parse_keyframes(s.substr(b + 1, end - b - 1), std::string(css_trim(s.substr(prelude, b - prelude))),
                                sheet);
            }
            i = end + 1;
            continue;
        }
        const size_t b = s.find('{', i);
        if (b == std::string_view::npos) break;
        const size_t end = block_end(s, b);
        StyleRule rule;
        rule.selector_text = std::string(css_trim(s.substr(i, b - i)));
        rule.media = condition;
        bool readable = true;
        for (const std::string& piece : split_top_level_commas(rule.selector_text)) {
            ComplexSelector sel = parse_complex_selector(piece);
            readable = readable && selector_valid(sel);
            if (!sel.empty()) rule.selectors.push_back(std::move(sel));
        }
        if (!rule.selectors.empty()) {
            rule.declarations = parse_declaration_list(s.substr(b + 1, end - b - 1));
            // A selector the matcher cannot read drops the rule as CSS drops
            // one it cannot parse: the rule stays in the sheet as written but
            // matches nothing.
            if (!readable) rule.selectors.clear();
            if (!rule.declarations.empty()) sheet.rules.push_back(std::move(rule));
        }
        i = end + 1;
    }
    return sheet;
}

void Stylesheet::append(const Stylesheet& other) {
    // A copy first: appending a sheet to itself must not read what it writes.
    std::vector<StyleRule> added = other.rules;
    std::map<std::string, std::vector<Keyframe>> frames = other.keyframes;
    for (StyleRule& r : added) rules.push_back(std::move(r));
    for (auto& [name, list] : frames) keyframes[name] = std::move(list);
    index.reset();
    indexed_rule_count = 0;
}

}  // namespace ovex::userland::web
