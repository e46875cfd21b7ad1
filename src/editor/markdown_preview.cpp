/*
 * Turns Markdown source lines into typed rows and paints those rows into the editor's preview
 * pane. One pass classifies each line by its first non-blank characters and cuts its text into
 * styled spans; a second walks the rows from the scroll position and draws each by its kind. Rows
 * are rebuilt from the buffer on every draw, so nothing is cached between the two. Text wider than
 * the pane is shortened by fit_text, except in paragraphs, which wrap.
 */
#include "editor/markdown_preview.h"

#include <algorithm>

#include "editor/code_editor.h"

namespace ovex::userland {

// The run is copied into plain before it is moved from, and cleared afterwards because a
// moved-from string has no guaranteed content.
void flush_plain_run(std::string& run, std::vector<PreviewSpan>& spans, std::string& plain) {
    if (run.empty()) return;
    plain += run;
    spans.push_back({std::move(run), TokenKind::Plain});
    run.clear();
}

// Empty text adds no span, so an empty pair such as two backticks vanishes from the output while
// the caller still steps over its marks.
void add_span(const std::string& text, TokenKind style, std::vector<PreviewSpan>& spans,
              std::string& plain) {
    if (text.empty()) return;
    plain += text;
    spans.push_back({text, style});
}

// Scans once, left to right, keeping plain equal to the span texts joined. Ordinary characters
// gather in run, which is flushed before each styled span to keep the order. "a **b** c" gives
// spans "a ", "b", " c" and plain "a b c". Styled text is taken verbatim, so marks do not nest.
void parse_inline_spans(const std::string& s, std::vector<PreviewSpan>& spans, std::string& plain) {
    spans.clear();
    plain.clear();
    std::string run;
    const auto npos = std::string::npos;
    std::size_t i = 0;
    while (i < s.size()) {
        const char c = s[i];
        // Tested first, so asterisks and underscores between backticks stay literal. Without a
        // closing backtick the character falls through to the literal case.
        if (c == '`') {
            const std::size_t close = s.find('`', i + 1);
            if (close != npos) {
                flush_plain_run(run, spans, plain);
                add_span(s.substr(i + 1, close - i - 1), TokenKind::Code, spans, plain);
                i = close + 1;
                continue;
            }
        }
        // A doubled mark is tried before a single one. If it has no closer, the first mark turns
        // literal and scanning resumes at the second: "**b*" becomes a plain "*" followed by an
        // emphasised "b".
        if ((c == '*' || c == '_') && i + 1 < s.size() && s[i + 1] == c) {
            const std::size_t close = s.find(std::string(2, c), i + 2);
            if (close != npos) {
                flush_plain_run(run, spans, plain);
                add_span(s.substr(i + 2, close - i - 2), TokenKind::Emphasis, spans, plain);
                i = close + 2;
                continue;
            }
        }
        // A mark followed by a space is literal, which leaves "2 * 3 * 4" untouched.
        if ((c == '*' || c == '_') && i + 1 < s.size() && s[i + 1] != ' ') {
            const std::size_t close = s.find(c, i + 1);
            // At least one character must lie between the marks; the second mark of a doubled pair
            // does not count as a closer.
            if (close != npos && close >= i + 2) {
                flush_plain_run(run, spans, plain);
                add_span(s.substr(i + 1, close - i - 1), TokenKind::Emphasis, spans, plain);
                i = close + 1;
                continue;
            }
        }
        // Only the label is kept: "[a](b)" yields "a", and the target is stepped over. The "("
        // must follow "]" directly, otherwise the bracket is literal.
        if (c == '[') {
            const std::size_t close = s.find(']', i + 1);
            if (close != npos && close + 1 < s.size() && s[close + 1] == '(') {
                const std::size_t end = s.find(')', close);
                if (end != npos) {
                    flush_plain_run(run, spans, plain);
                    add_span(s.substr(i + 1, close - i - 1), TokenKind::LinkText, spans, plain);
                    i = end + 1;
                    continue;
                }
            }
        }
        run += c;
        ++i;
    }
    flush_plain_run(run, spans, plain);
}

namespace {

std::size_t skip_spaces(const std::string& s, std::size_t p) {
    while (p < s.size() && s[p] == ' ') ++p;
    return p;
}

// Yields an empty string once p reaches the end, as for a heading made of "#" alone.
std::string rest(const std::string& s, std::size_t p) { return p < s.size() ? s.substr(p) : std::string(); }

}  // namespace

// Each source line gives one row, except fence markers, which give none, so row numbers can fall
// behind line numbers. A fence left open turns all remaining lines into code.
void build_markdown_preview(const std::vector<std::string>& lines, std::vector<PreviewLine>& out) {
    out.clear();
    bool fence = false;
    for (const std::string& line : lines) {
        const std::size_t e = line.find_first_not_of(" \t");
        // The npos test must come first, since compare throws for a position beyond the string. A
        // line with fewer than three characters left simply compares unequal.
        if (e != std::string::npos && (line.compare(e, 3, "```") == 0 || line.compare(e, 3, "~~~") == 0)) {
            fence = !fence;
            continue;
        }
        PreviewLine pl;
        // Handled before the blank test, so empty lines inside a fence remain code rows and keep
        // their whitespace.
        if (fence) {
            pl.kind = PreviewLineKind::CodeLine;
            pl.text = line;
            out.push_back(std::move(pl));
            continue;
        }
        if (e == std::string::npos) {
            pl.kind = PreviewLineKind::Blank;
            out.push_back(std::move(pl));
            continue;
        }
        // Two leading characters make one level, so three spaces give 1 and four give 2; a tab
        // counts as one character.
        pl.indent = static_cast<std::int32_t>(e / 2);
        const char c = line[e];
        std::string content;
        if (c == '#') {
            std::size_t p = e;
            while (p < line.size() && line[p] == '#') ++p;
            // Four or more "#" share the third level, and no space is needed after them.
            const std::size_t n = p - e;
            pl.kind = n == 1 ? PreviewLineKind::Heading1 : n == 2 ? PreviewLineKind::Heading2 : PreviewLineKind::Heading3;
            content = rest(line, skip_spaces(line, p));
        } else if (line.compare(e, 3, "---") == 0 || line.compare(e, 3, "***") == 0 ||
                   line.compare(e, 3, "___") == 0) {
            pl.kind = PreviewLineKind::Rule;
            out.push_back(std::move(pl));
            continue;
        } else if (c == '>') {
            // Repeated ">" and spaces are all skipped, so "> > a" becomes a single-level quote
            // holding "a".
            pl.kind = PreviewLineKind::Quote;
            std::size_t p = e;
            while (p < line.size() && (line[p] == '>' || line[p] == ' ')) ++p;
            content = rest(line, p);
        } else if ((c == '-' || c == '*' || c == '+') && e + 1 < line.size() && line[e + 1] == ' ') {
            pl.kind = PreviewLineKind::Bullet;
            pl.marker = "-";
            content = rest(line, e + 2);
        } else if (c == '|') {
            // Kept raw from the first pipe on; cells are split while drawing and get no inline
            // styles.
            pl.kind = PreviewLineKind::TableRow;
            pl.text = line.substr(e);
            out.push_back(std::move(pl));
            continue;
        } else {
            pl.kind = PreviewLineKind::Paragraph;
            content = line.substr(e);
            // Digits alone are not enough: "12) x" becomes marker "12." with content "x", while
            // "2024 was" keeps the paragraph values set above.
            if (c >= '0' && c <= '9') {
                std::size_t p = e;
                while (p < line.size() && line[p] >= '0' && line[p] <= '9') ++p;
                if (p < line.size() && (line[p] == '.' || line[p] == ')')) {
                    pl.kind = PreviewLineKind::Numbered;
                    pl.marker = line.substr(e, p - e) + ".";
                    content = rest(line, skip_spaces(line, p + 1));
                }
            }
        }
        // Also fills the row's text without marks, which paragraph wrapping measures.
        parse_inline_spans(content, pl.spans, pl.text);
        out.push_back(std::move(pl));
    }
}

namespace {

// Draws spans on a single row without wrapping and returns the x position after the last one. Span
// styles override the row's font and colour.
std::int32_t draw_segments(PixelTarget& t, std::int32_t x, std::int32_t y, std::int32_t width,
                           const std::vector<PreviewSpan>& spans, bool bold, std::uint32_t color) {
    const EditorTheme& theme = editor_theme();
    const EditorFont row_font = bold ? EditorFont::Bold : EditorFont::Body;
    std::int32_t pen = x;
    for (const PreviewSpan& s : spans) {
        EditorFont font = row_font;
        std::uint32_t c = color;
        if (s.style == TokenKind::Emphasis) {
            font = EditorFont::Bold;
            c = theme.token(TokenKind::Emphasis);
        } else if (s.style == TokenKind::LinkText) {
            c = theme.token(TokenKind::LinkText);
        } else if (s.style == TokenKind::Code) {
            font = EditorFont::Mono;
            c = theme.token(TokenKind::Code);
        }
        // Each span gets only what earlier ones left: x 100, width 300 and pen 340 leave 60
        // pixels.
        const std::int32_t room = x + width - pen;
        if (room <= 0) break;
        const std::string text = fit_text(s.text, room, font);
        const std::int32_t w = text_width(text, font);
        // Painted before the text so the glyphs lie on top. The 2-pixel padding on each side does
        // not move the pen.
        if (s.style == TokenKind::Code) t.fill_rect(pen - 2, y - 2, w + 4, 18, 0xFF161B22);
        t.draw_text(pen, y, text, c, font);
        pen += w;
    }
    return pen;
}

// Two trailing dots are read as the sign that fit_text shortened the string.
bool ends_with_dots(const std::string& s) { return s.size() >= 2 && s.ends_with(".."); }

}  // namespace

void CodeEditor::draw_preview(PixelTarget& t, std::int32_t y, std::int32_t h, std::int32_t x,
                              std::int32_t w) {
    const EditorTheme& theme = editor_theme();
    t.fill_rect(x, y, w, h, 0xFF0D1117);
    t.stroke_rect(x, y, w, h, 0xFF2A2A2A);
    std::vector<PreviewLine> rows;
    build_markdown_preview(lines, rows);
    // Also true for a buffer holding nothing but fence markers. The clamp below relies on at least
    // one row.
    if (rows.empty()) {
        t.draw_text(x + 22, y + 14, "this file is empty", 0xFF8E8E8E, EditorFont::Small);
        return;
    }
    const auto count = static_cast<std::int32_t>(rows.size());
    // scroll_line is used as a row index here and clamped: with 5 rows, 9 becomes 4 and a negative
    // value 0.
    const std::int32_t first = std::max(std::min(scroll_line, count - 1), 0);
    const std::int32_t lx = x + 22, lw = w - 44, stop = y + h - 10;
    std::int32_t py = y + 14;
    for (std::int32_t i = first; i < count && py < stop; ++i) {
        const PreviewLine& r = rows[i];
        const std::int32_t indent = 16 * r.indent;
        switch (r.kind) {
            case PreviewLineKind::Heading1:
            case PreviewLineKind::Heading2:
                py += r.kind == PreviewLineKind::Heading1 ? 10 : 6;
                draw_segments(t, lx, py, lw, r.spans, true, theme.token(TokenKind::Heading));
                py += 21 + 2;
                if (r.kind == PreviewLineKind::Heading1) {
                    t.fill_rect(lx, py, lw, 1, 0xFF2A2A2A);
                    py += 6;
                }
                break;
            case PreviewLineKind::Heading3:
                py += 6;
                draw_segments(t, lx, py, lw, r.spans, false, 0xFFF4F4F4);
                py += 21 + 2;
                break;
            case PreviewLineKind::Bullet:
            case PreviewLineKind::Numbered: {
                const std::string marker = r.marker.empty() ? "-" : r.marker;
                t.draw_text(lx + indent, py, marker, theme.token(TokenKind::Markup), EditorFont::Body);
                const std::int32_t m = text_width(marker, EditorFont::Body);
                // Text starts at least 16 pixels in, so narrow markers line up; a marker 20 pixels
                // wide moves it to 28.
                draw_segments(t, lx + indent + std::max(m + 8, 16), py, lw - indent - 16, r.spans,
                              false, 0xFFF4F4F4);
                py += 22;
                break;
            }
            case PreviewLineKind::Quote:
                // The bar is as tall as the row step, so consecutive quote rows show one unbroken
                // bar.
                t.fill_rect(lx, py - 2, 3, 22, 0xFF767676);
                draw_segments(t, lx + 14, py, lw - 20, r.spans, false, 0xFFB2B2B2);
                py += 22;
                break;
            case PreviewLineKind::CodeLine:
                t.fill_rect(lx, py - 2, lw, 22, 0xFF161B22);
                t.draw_text(lx + 8, py, fit_text(r.text, lw - 16, EditorFont::Mono),
                            theme.token(TokenKind::Code), EditorFont::Mono);
                py += 22;
                break;
            case PreviewLineKind::Rule:
                t.fill_rect(lx, py + 6, lw, 1, 0xFF2A2A2A);
                py += 16;
                break;
            case PreviewLineKind::TableRow: {
                std::int32_t pen = lx + 6;
                std::size_t p = 0;
                // "<=" lets the piece after the last pipe be read; p then passes the size and ends
                // the loop.
                while (p <= r.text.size()) {
                    std::size_t e = r.text.find('|', p);
                    if (e == std::string::npos) e = r.text.size();
                    const std::string piece = r.text.substr(p, e - p);
                    // The empty pieces outside the outer pipes take no column, whereas a cell
                    // holding just a space does.
                    if (!piece.empty()) {
                        // Separator cells such as "---" or ":-:" are not drawn but still take
                        // their column.
                        if (piece.find_first_not_of("-: ") != std::string::npos)
                            t.draw_text(pen, py, fit_text(piece, 150, EditorFont::Small), 0xFFF4F4F4,
                                        EditorFont::Small);
                        pen += 160;
                    }
                    p = e + 1;
                }
                py += 22;
                break;
            }
            case PreviewLineKind::Blank:
                py += 8;
                break;
            default: {
                // Wrapped by width at spaces; a wrapped paragraph loses its
                // inline styles, one that fits keeps them.
                std::string left = r.text;
                // Tested for every wrapped line, since one paragraph can fill the rest of the
                // pane.
                while (py < stop) {
                    const std::string f = fit_text(left, lw - indent, EditorFont::Body);
                    if (f == left || f.size() < 2 || !ends_with_dots(f)) {
                        // Still equal to the whole text only if nothing was wrapped off, the one
                        // case where the spans match what is drawn.
                        if (left == r.text)
                            draw_segments(t, lx + indent, py, lw - indent, r.spans, false, 0xFFF4F4F4);
                        else
                            t.draw_text(lx + indent, py, left, 0xFFF4F4F4, EditorFont::Body);
                        py += 22;
                        break;
                    }
                    // Length without the two dots. For "hello world again" fitted as "hello
                    // wor..", k is 9; the last space in the first 10 characters is at 5, so
                    // "hello" is drawn and "world again" remains.
                    const std::size_t k = f.size() - 2;
                    // Looks one character further, so a word ending exactly at the limit stays
                    // whole.
                    const std::size_t span = std::min(left.size(), k + 1);
                    const std::size_t space = left.substr(0, span).rfind(' ');
                    // With no usable space the word itself is split at k.
                    const std::size_t cut = space != std::string::npos && space >= 1 ? space : k;
                    t.draw_text(lx + indent, py, left.substr(0, cut), 0xFFF4F4F4, EditorFont::Body);
                    py += 22;
                    // Spaces at the break are dropped so the next line starts with a word; if only
                    // spaces remain, no further line is drawn.
                    const std::size_t next = left.find_first_not_of(' ', cut);
                    left = next == std::string::npos ? std::string() : left.substr(next);
                    if (left.empty()) break;
                }
                break;
            }
        }
    }
}

}  // namespace ovex::userland
