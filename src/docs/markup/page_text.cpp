/*
 * Reduces markup to plain lines of text and offers that as the builtin html_text. page_text parses
 * the input, lets collect_page_text walk the tree, then cleans the lines it gathered. The helpers
 * share nothing but `out` and decide on spaces, line breaks and cell separators by its last
 * character. Text must therefore be appended in document order, and what a caller already has in
 * `out` affects what is added first.
 */
#include "docs/markup/page_text.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "core/lang/builtin_args.h"
#include "core/vm/vm.h"

namespace ovex::userland::web {

namespace {

// A no-break space is not white here: its UTF-8 bytes C2 A0 pass through and are never collapsed.
bool is_white(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

bool name_in(const std::string& name, std::initializer_list<std::string_view> names) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

// Elements whose content a browser does not show as text.
bool is_skipped(const std::string& name) {
    return name_in(name, {"script", "style", "head", "noscript", "template", "svg"});
}

// A block breaks the line on entry and again on leaving. For an empty one such as br this still
// gives one newline, as end_text_block adds none after another.
bool is_block(const std::string& name) {
    return name_in(name, {"p",       "div",     "br",     "li",     "ul",         "ol",         "h1",
                          "h2",      "h3",      "h4",     "h5",     "h6",         "tr",         "table",
                          "section", "article", "header", "footer", "nav",        "main",       "aside",
                          "dt",      "dd",      "dl",     "blockquote", "pre",    "figure",     "figcaption",
                          "hr",      "form",    "fieldset", "address"});
}

void drop_end_spaces(std::string& out) {
    while (!out.empty() && out.back() == ' ') out.pop_back();
}

// Collapsing works across nodes because it checks the end of `out`: "a <b> b</b>" gives "a b".
// White space at the start of a line is dropped.
void append_text(const std::string& text, std::string& out) {
    for (char c : text) {
        if (!is_white(static_cast<unsigned char>(c))) {
            out += c;
        } else if (!out.empty() && out.back() != ' ' && out.back() != '\n') {
            out += ' ';
        }
    }
}

// Opens an element or the document: false when its content is left out.
bool enter(const Node& node, std::string& out) {
    if (is_skipped(node.name)) return false;
    if (is_block(node.name)) end_text_block(out);
    // The first cell gets no separator, since its tr has just ended the line. In "<td>a</td>
    // <td>b</td>" the space between the cells is dropped first, giving "a | b".
    if ((node.name == "td" || node.name == "th") && !out.empty() && out.back() != '\n') {
        drop_end_spaces(out);
        out += " | ";
    }
    return true;
}

}  // namespace

void end_text_block(std::string& out) {
    drop_end_spaces(out);
    if (!out.empty() && out.back() != '\n') out += '\n';
}

void collect_page_text(const Node& node, std::string& out) {
    if (node.kind == kNodeText) {
        append_text(node.text, out);
        return;
    }
    if (!enter(node, out)) return;
    // Each open element and the index of its next child.
    std::vector<std::pair<const Node*, size_t>> stack{{&node, 0}};
    while (!stack.empty()) {
        auto& [open, next] = stack.back();
        // All children are done, so a block ends its line here: "<div>a</div>b" gives two lines.
        if (next == open->children.size()) {
            if (is_block(open->name)) end_text_block(out);
            stack.pop_back();
            continue;
        }
        const Node& child = *open->children[next++];
        if (child.kind == kNodeText) {
            append_text(child.text, out);
        } else if (enter(child, out)) {
            stack.emplace_back(&child, 0);  // `open` and `next` may dangle now: the loop takes them afresh
        }
    }
}

std::string page_text(std::string_view markup) {
    std::string collected;
    collect_page_text(*parse_markup(markup), collected);
    std::string out;
    out.reserve(collected.size());
    size_t from = 0;
    // The last line sets `from` to size + 1, which ends the loop; empty input makes one pass and
    // yields "".
    while (from <= collected.size()) {
        size_t stop = collected.find('\n', from);
        if (stop == std::string::npos) stop = collected.size();
        size_t a = from, b = stop;
        while (a < b && collected[a] == ' ') ++a;
        while (b > a && collected[b - 1] == ' ') --b;
        if (a < b) {
            // The newline goes before each line but the first, so the result never ends with one.
            if (!out.empty()) out += '\n';
            out.append(collected, a, b - a);
        }
        from = stop + 1;
    }
    return out;
}

}  // namespace ovex::userland::web

namespace ovex::userland::velth {

namespace {

// Reads args[0] without checking the count, so it needs at least one argument. A value that is not
// a string sets err and returns nil.
Value bi_html_text(Vm&, std::vector<Value>& args, std::string& err) {
    if (args[0].tag != ValueTag::String) {
        err = "html_text() wants the page's markup as a string";
        return make_nil();
    }
    return make_string(web::page_text(args[0].as_string()));
}

}  // namespace

void register_page_text_builtins(Vm& vm) {
    static const BuiltinRow rows[] = {
        {"html_text", 1, 1, bi_html_text},
    };
    register_rows(vm, rows);
}

}  // namespace ovex::userland::velth
