// Markdown blocks: headings, paragraphs, fenced code, quotes, lists,
// tables and rules, as one flat list.
#include <algorithm>
#include <utility>

#include "text/markdown/markdown.h"

namespace ovex::userland::velth::markup {

namespace {

// Turns Markdown text into a flat list of block records, and can flatten such a list to plain
// text. parse_markdown cuts the text into line views and parse_markdown_blocks walks them, testing
// each line against the block forms in a fixed order. Paragraph and list item text gathers in a
// MarkdownParser and goes through parse_markdown_inline later, so pending text must be flushed or
// used before another block is appended, and flushed again after the last line. Quotes recurse
// with a parser state of their own; nesting survives only as numbers, in quote_depth and level.
bool space_tab_cr(char c) { return c == ' ' || c == '\t' || c == '\r'; }

std::string_view trim_markdown_line(std::string_view s) {
    while (!s.empty() && space_tab_cr(s.front())) s.remove_prefix(1);
    while (!s.empty() && space_tab_cr(s.back())) s.remove_suffix(1);
    return s;
}

int indentation(std::string_view line) {
    int col = 0;
    for (char c : line) {
        if (c == ' ') {
            ++col;
        } else if (c == '\t') {
            // A tab moves to the next multiple of four: a space and then a tab give 1, then 4, not
            // 5.
            col = (col / 4 + 1) * 4;
        } else {
            break;
        }
    }
    return col;
}

// Stops at the first character that is not a space or tab, so text is never cut. A tab is removed
// whole even if it passes `width`: with width 2, a line that starts with one tab loses it and
// counts as column 4.
std::string_view strip_indent(std::string_view line, int width) {
    int col = 0;
    size_t i = 0;
    while (i < line.size() && col < width && (line[i] == ' ' || line[i] == '\t')) {
        col = line[i] == ' ' ? col + 1 : (col / 4 + 1) * 4;
        ++i;
    }
    return line.substr(i);
}

struct Fence {
    char ch = 0;
    size_t run = 0;
    std::string language;
};

// `f` is written only on success. The language is the info text up to its first space, or all of
// it if there is none.
bool parse_fence_open(std::string_view t, Fence& f) {
    if (t.size() < 3 || (t[0] != '`' && t[0] != '~')) return false;
    size_t run = 0;
    while (run < t.size() && t[run] == t[0]) ++run;
    if (run < 3) return false;
    std::string_view info = trim_markdown_line(t.substr(run));
    // A line such as ```x``` is inline code in a paragraph, not the start of a fence; tilde fences
    // have no such limit.
    if (t[0] == '`' && info.find('`') != std::string_view::npos) return false;
    f.ch = t[0];
    f.run = run;
    f.language = std::string(info.substr(0, info.find(' ')));
    return true;
}

// A width of 0 means that the line has no marker. Otherwise it counts the marker and the one blank
// after it, if there is one.
struct ListMarker {
    size_t width = 0;
    bool ordered = false;
    std::string text;
};

ListMarker parse_list_marker(std::string_view t) {
    ListMarker m;
    const bool bullet = !t.empty() && (t[0] == '-' || t[0] == '*' || t[0] == '+');
    if (bullet && t.size() >= 2 && (t[1] == ' ' || t[1] == '\t')) {
        m.width = 2;
        m.text = std::string(1, t[0]);
        return m;
    }
    if (bullet && t.size() == 1) {
        m.width = 1;
        m.text = std::string(1, t[0]);
        return m;
    }
    size_t digits = 0;
    while (digits < t.size() && t[digits] >= '0' && t[digits] <= '9') ++digits;
    // One to nine digits and then "." or ")" are needed; ten digits are plain text. For "12) x",
    // digits is 2, after is 3, width is 4 and text is "12)".
    if (digits == 0 || digits > 9 || digits >= t.size() || (t[digits] != '.' && t[digits] != ')')) return m;
    const size_t after = digits + 1;
    if (after < t.size() && t[after] != ' ' && t[after] != '\t') return m;
    m.width = after + (after < t.size() ? 1 : 0);
    m.ordered = true;
    m.text = std::string(t.substr(0, after));
    return m;
}

const char* bullet_for_depth(int depth) {
    static const char* const kBullets[] = {"\u2022", "\u25AB", "\u25AA"};
    return kBullets[depth % 3];
}

// Yields at least one cell, even for an empty line. The outer pipes are optional: "| a | b |" and
// "a | b" both give "a" and "b". An escaped pipe becomes a plain one within its cell, and a pipe
// between backticks does not split.
std::vector<std::string> split_table_row(std::string_view line) {
    std::string_view t = trim_markdown_line(line);
    if (!t.empty() && t.front() == '|') t.remove_prefix(1);
    if (!t.empty() && t.back() == '|' && !(t.size() >= 2 && t[t.size() - 2] == '\\')) t.remove_suffix(1);
    std::vector<std::string> cells;
    std::string buf;
    bool code = false;
    for (size_t i = 0; i < t.size(); ++i) {
        const char c = t[i];
        if (c == '\\' && i + 1 < t.size() && t[i + 1] == '|') {
            buf += '|';
            ++i;
        } else if (c == '`') {
            code = !code;
            buf += c;
        } else if (c == '|' && !code) {
            cells.emplace_back(trim_markdown_line(buf));
            buf.clear();
        } else {
            buf += c;
        }
    }
    cells.emplace_back(trim_markdown_line(buf));
    return cells;
}

// Each cell must be dashes with an optional colon at either end: ":-:" gives 1, "-:" gives 2, ":-"
// and "-" give 0. On false, `align` may hold a partial result, so use it only after true.
bool parse_alignment_row(std::string_view line, std::vector<int32_t>& align) {
    if (line.find('-') == std::string_view::npos) return false;
    align.clear();
    for (const std::string& cell : split_table_row(line)) {
        if (cell.empty()) return false;
        std::string_view mid = cell;
        const bool starts = mid.front() == ':';
        if (starts) mid.remove_prefix(1);
        const bool ends = !mid.empty() && mid.back() == ':';
        if (ends) mid.remove_suffix(1);
        if (mid.empty() || mid.find_first_not_of('-') != std::string_view::npos) return false;
        align.push_back(starts && ends ? 1 : ends ? 2 : 0);
    }
    return !align.empty();
}

// Fits a row to the header's width: missing cells become empty ones and extra cells are dropped,
// so each row has as many cells as the table has alignments.
std::vector<std::vector<MarkdownSpan>> make_table_row(size_t columns, const std::vector<std::string>& cells) {
    std::vector<std::vector<MarkdownSpan>> row;
    for (size_t i = 0; i < columns; ++i) row.push_back(parse_markdown_inline(i < cells.size() ? cells[i] : ""));
    return row;
}

struct MarkdownParser {
    std::vector<MarkdownBlock> blocks;
    std::string paragraph;
    // While this is true, the item is the last entry of `blocks` and its text is still in
    // item_text. flush_item writes to blocks.back(), so appending another block first would give
    // the spans to the wrong block.
    bool item_open = false;
    std::string item_text;
    // Open list levels, outermost first: the column of the marker, then the column where the
    // item's content starts. It outlives a blank line, so that later items and indented text can
    // still join the list.
    std::vector<std::pair<int, int>> list_stack;

    void flush_paragraph() {
        if (paragraph.empty()) return;
        MarkdownBlock b;
        b.spans = parse_markdown_inline(paragraph);
        blocks.push_back(std::move(b));
        paragraph.clear();
    }
    void flush_item() {
        if (!item_open) return;
        blocks.back().spans = parse_markdown_inline(item_text);
        item_open = false;
        item_text.clear();
    }
    void flush() {
        flush_paragraph();
        flush_item();
    }
};

void parse_markdown_blocks(MarkdownParser& ps, const std::vector<std::string_view>& lines, int depth);

// A line that starts a quote while quotes may nest one level more.
bool opens_quote(std::string_view t, int depth) {
    return !t.empty() && t.front() == '>' && depth < kMarkdownMaxNesting;
}

// The order of the tests decides what ambiguous lines mean. "---" under a paragraph is a heading,
// elsewhere a rule, and "* * *" is a rule because that test runs before the one for list markers.
// A branch that takes the line ends in continue; what is left is text for the open item, the list
// or the paragraph.
void parse_markdown_blocks(MarkdownParser& ps, const std::vector<std::string_view>& lines, int depth) {
    for (size_t i = 0; i < lines.size(); ++i) {
        const std::string_view line = lines[i];
        const std::string_view t = trim_markdown_line(line);
        const int indent = indentation(line);
        if (t.empty()) {
            ps.flush();
            continue;
        }
        if (Fence f; parse_fence_open(t, f)) {
            ps.flush();
            std::string body;
            bool first = true;
            size_t j = i + 1;
            for (; j < lines.size(); ++j) {
                std::string_view ct = trim_markdown_line(lines[j]);
                // The closing line may be longer than the opening one but not shorter, so a fence
                // of four backticks can hold a line of three.
                if (ct.size() >= f.run && ct.find_first_not_of(f.ch) == std::string_view::npos) break;
                if (!first) body += '\n';
                // Removes only as much indentation as the opening line had, so the code keeps its
                // relative indentation: under a fence indented by 2, a line indented by 4 keeps 2.
                body += strip_indent(lines[j], indent);
                first = false;
            }
            MarkdownBlock b;
            b.kind = kMdCode;
            b.code = std::move(body);
            b.language = std::move(f.language);
            ps.blocks.push_back(std::move(b));
            ps.list_stack.clear();
            // Without a closing line, j equals lines.size(): the code runs to the end of the input
            // and the loop stops.
            i = j;  // past the closing line (or the end)
            continue;
        }
        if (opens_quote(t, depth)) {
            ps.flush();
            std::vector<std::string_view> inner;
            size_t j = i;
            for (; j < lines.size(); ++j) {
                std::string_view qt = trim_markdown_line(lines[j]);
                if (qt.empty() || qt.front() != '>') break;
                qt.remove_prefix(1);
                if (!qt.empty() && qt.front() == ' ') qt.remove_prefix(1);
                inner.push_back(qt);
            }
            // A fresh state keeps the lists and paragraphs inside the quote apart from those
            // outside. It needs its own flush, or text pending at the end of the quote would be
            // lost.
            MarkdownParser sub;
            parse_markdown_blocks(sub, inner, depth + 1);
            sub.flush();
            for (MarkdownBlock& b : sub.blocks) {
                // Each level adds one as the recursion returns, so a paragraph from "> > a" gets 1
                // from the inner call and 2 after the outer one.
                b.quote_depth += 1;
                ps.blocks.push_back(std::move(b));
            }
            ps.list_stack.clear();
            // The loop adds one again, so the first line after the quote is the next one read.
            i = j - 1;
            continue;
        }
        if (t.front() == '#') {
            size_t run = 0;
            while (run < t.size() && t[run] == '#') ++run;
            // Seven or more "#", or a "#" with text right after it as in "#tag", fall through and
            // are treated as text.
            if (run <= 6 && (run == t.size() || t[run] == ' ' || t[run] == '\t')) {
                ps.flush();
                std::string_view text = trim_markdown_line(t.substr(run));
                size_t k = text.size();
                while (k > 0 && text[k - 1] == '#') --k;
                // Closing "#" characters go only if a space precedes them or nothing else is left:
                // "a ##" becomes "a", while "C#" stays whole.
                if (k < text.size() && (k == 0 || text[k - 1] == ' ')) text = trim_markdown_line(text.substr(0, k));
                MarkdownBlock b;
                b.kind = kMdHeading;
                b.level = static_cast<int32_t>(run);
                b.spans = parse_markdown_inline(text);
                ps.blocks.push_back(std::move(b));
                ps.list_stack.clear();
                continue;
            }
        }
        // An underline turns the pending paragraph, which may span several lines, into the
        // heading. The paragraph is used here rather than flushed, as a flush would append it as a
        // block of its own.
        if (!ps.paragraph.empty() && !ps.item_open &&
            (t.find_first_not_of('=') == std::string_view::npos || t.find_first_not_of('-') == std::string_view::npos)) {
            MarkdownBlock b;
            b.kind = kMdHeading;
            b.level = t.front() == '=' ? 1 : 2;
            b.spans = parse_markdown_inline(ps.paragraph);
            ps.blocks.push_back(std::move(b));
            ps.paragraph.clear();
            continue;
        }
        if (t.size() > 2 && (t.front() == '*' || t.front() == '-' || t.front() == '_')) {
            const char c = t.front();
            const bool only = t.find_first_not_of(std::string{c, ' ', '\t'}) == std::string_view::npos;
            if (only && std::count(t.begin(), t.end(), c) >= 3) {
                ps.flush();
                MarkdownBlock b;
                b.kind = kMdRule;
                ps.blocks.push_back(std::move(b));
                ps.list_stack.clear();
                continue;
            }
        }
        if (t.find('|') != std::string_view::npos && i + 1 < lines.size()) {
            std::vector<int32_t> align;
            if (parse_alignment_row(trim_markdown_line(lines[i + 1]), align)) {
                const std::vector<std::string> head = split_table_row(t);
                // The header and the alignment row must have the same number of cells; "a | b"
                // above "---" has 2 against 1 and is no table.
                if (head.size() == align.size()) {
                    ps.flush();
                    MarkdownBlock b;
                    b.kind = kMdTable;
                    b.align = align;
                    b.rows.push_back(make_table_row(align.size(), head));
                    size_t j = i + 2;
                    for (; j < lines.size(); ++j) {
                        std::string_view rt = trim_markdown_line(lines[j]);
                        if (rt.empty() || rt.find('|') == std::string_view::npos) break;
                        b.rows.push_back(make_table_row(align.size(), split_table_row(rt)));
                    }
                    ps.blocks.push_back(std::move(b));
                    ps.list_stack.clear();
                    i = j - 1;
                    continue;
                }
            }
        }
        // Within a paragraph, an ordered marker starts a list only if its number is 1, so a
        // wrapped line that begins with "1984. " stays text. Bullets may interrupt a paragraph.
        if (ListMarker m = parse_list_marker(t);
            m.width > 0 && (ps.paragraph.empty() || !m.ordered || m.text.substr(0, m.text.size() - 1) == "1")) {
            ps.flush();
            // Closes the levels that this marker is not indented enough to sit under. After "- a"
            // at column 0 the entry is (0, 2): a marker at column 0 pops it and is a sibling, one
            // at column 2 keeps it and gets depth 1. The limit of two columns also lets an item
            // nest at column 2 under "10. a", whose content starts at column 4.
            while (!ps.list_stack.empty() &&
                   std::min(ps.list_stack.back().first + 2, ps.list_stack.back().second) > indent)
                ps.list_stack.pop_back();
            const int item_depth = static_cast<int>(ps.list_stack.size());
            ps.list_stack.emplace_back(indent, indent + static_cast<int>(m.width));
            std::string content = m.width < t.size() ? std::string(t.substr(m.width)) : std::string();
            MarkdownBlock b;
            b.kind = kMdListItem;
            b.level = item_depth;
            b.ordered = m.ordered;
            if (m.ordered) {
                b.marker = m.text;
            } else if (content.size() >= 3 && content[0] == '[' && content[2] == ']' &&
                       (content[1] == ' ' || content[1] == 'x' || content[1] == 'X') &&
                       (content.size() == 3 || content[3] == ' ')) {
                b.marker = content[1] == ' ' ? "\u2610" : "\u2611";
                content = content.size() < 5 ? std::string() : content.substr(4);
            } else {
                b.marker = bullet_for_depth(item_depth);
            }
            ps.blocks.push_back(std::move(b));
            ps.item_open = true;
            ps.item_text = std::move(content);
            continue;
        }
        if (ps.item_open) {
            ps.item_text += '\n';
            ps.item_text += t;
            // Trimming took the trailing spaces off `t`; two are put back so that the inline
            // parser still sees them at the end of the line.
            if (line.size() > 1 && line.ends_with("  ")) ps.item_text += "  ";
            continue;
        }
        if (!ps.list_stack.empty()) {
            // Text after a blank line still belongs to the last item if it is indented to within
            // one column of its content. The item was already flushed, so the spans are appended
            // to it directly, after a line feed span.
            if (indent >= ps.list_stack.back().second - 1 && ps.paragraph.empty() && !ps.blocks.empty() &&
                ps.blocks.back().kind == kMdListItem) {
                std::vector<MarkdownSpan>& spans = ps.blocks.back().spans;
                spans.push_back({"\n", false, false, false, false, {}});
                for (MarkdownSpan& s : parse_markdown_inline(t)) spans.push_back(std::move(s));
                continue;
            }
            ps.list_stack.clear();
        }
        if (!ps.paragraph.empty()) ps.paragraph += '\n';
        size_t lead = 0;
        while (lead < line.size() && (line[lead] == ' ' || line[lead] == '\t')) ++lead;
        // Only leading blanks are dropped; trailing spaces stay for the inline parser.
        ps.paragraph += line.substr(lead);
        while (!ps.paragraph.empty() && ps.paragraph.back() == '\r') ps.paragraph.pop_back();
    }
}

}  // namespace

std::vector<MarkdownBlock> parse_markdown(std::string_view text) {
    std::vector<std::string_view> lines;
    size_t start = 0;
    while (true) {
        const size_t nl = text.find('\n', start);
        // The lines are views into `text`, which must stay alive during the parse. An empty text
        // gives one empty line and so no blocks.
        std::string_view line = text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back(line);
        if (nl == std::string_view::npos) break;
        start = nl + 1;
    }
    MarkdownParser ps;
    parse_markdown_blocks(ps, lines, 0);
    ps.flush();
    // `blocks` is a member, not a local variable, so without the move it would be copied.
    return std::move(ps.blocks);
}

std::string markdown_to_text(const std::vector<MarkdownBlock>& blocks) {
    auto spans_text = [](const std::vector<MarkdownSpan>& spans) {
        std::string s;
        for (const MarkdownSpan& sp : spans) s += sp.text;
        return s;
    };
    std::string out;
    for (const MarkdownBlock& b : blocks) {
        if (!out.empty()) out += '\n';
        switch (b.kind) {
            case kMdParagraph:
            case kMdHeading: out += spans_text(b.spans); break;
            case kMdListItem:
                // Two spaces for each level. Bullets and checkboxes are both written as "-"; only
                // ordered items keep their marker.
                out.append(static_cast<size_t>(std::max(0, b.level)) * 2, ' ');
                out += b.ordered ? b.marker : std::string("-");
                out += ' ';
                out += spans_text(b.spans);
                break;
            case kMdCode: out += b.code; break;
            case kMdTable:
                for (const auto& row : b.rows) {
                    std::string line;
                    for (const auto& cell : row) {
                        if (!line.empty()) line += '\t';
                        line += spans_text(cell);
                    }
                    out += line;
                    out += '\n';
                }
                // Takes off the line feed after the last row, since the separator between blocks
                // is added at the top of the loop.
                if (!b.rows.empty()) out.pop_back();
                break;
            default: break;
        }
    }
    return out;
}

}  // namespace ovex::userland::velth::markup
