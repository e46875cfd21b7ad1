// Markdown blocks as one HTML fragment, safe to embed in a page.
#include <string>
#include <vector>

#include "text/markdown/markdown.h"
#include "text/markup_escape.h"

namespace ovex::userland::velth::markup {

using text::escaped_markup;
using text::MarkupQuotes;

namespace {

// Writes block records as HTML by appending to one string in block order. The blocks are flat, so
// HtmlWriter rebuilds the nesting: lists_ and quotes_ record which tags are still open, and a
// block closes or opens tags to match its level and quote_depth before its content is written.
// Inline content goes through render_markdown_spans, which escapes the text and makes a link only
// of a target that is_safe_link accepts.
class HtmlWriter {
public:
    // Moves the result out and leaves tags closed, innermost first: lists sit inside quotes, so
    // they end before them. Use a new writer for each document.
    std::string run(const std::vector<MarkdownBlock>& blocks) {
        for (const MarkdownBlock& b : blocks) block(b);
        close_lists_to(0);
        for (; quotes_ > 0; --quotes_) out_ += "</blockquote>";
        return std::move(out_);
    }

private:
    // Keeps the outermost `count` lists. Each entry stands for a list and its last item, both
    // still open, because a nested list has to sit inside the item above it.
    void close_lists_to(size_t count) {
        while (lists_.size() > count) {
            out_ += lists_.back() ? "</li></ol>" : "</li></ul>";
            lists_.pop_back();
        }
    }

    void block(const MarkdownBlock& b) {
        if (b.kind != kMdListItem) close_lists_to(0);
        // Lists end before a quote tag is written, so no list spans a quote boundary and the tags
        // cannot cross.
        while (quotes_ < b.quote_depth) {
            close_lists_to(0);
            out_ += "<blockquote>";
            ++quotes_;
        }
        while (quotes_ > b.quote_depth && quotes_ > 0) {
            close_lists_to(0);
            out_ += "</blockquote>";
            --quotes_;
        }
        switch (b.kind) {
            case kMdParagraph:
                out_ += "<p>";
                out_ += render_markdown_spans(b.spans);
                out_ += "</p>";
                break;
            case kMdHeading: {
                const std::string level = std::to_string(b.level);
                out_ += "<h" + level + ">";
                out_ += render_markdown_spans(b.spans);
                out_ += "</h" + level + ">";
                break;
            }
            case kMdCode:
                out_ += "<pre><code";
                if (!b.language.empty()) out_ += " class=\"language-" + escape_markdown_html(b.language) + "\"";
                out_ += ">";
                out_ += escape_markdown_html(b.code);
                out_ += "</code></pre>";
                break;
            case kMdRule: out_ += "<hr>"; break;
            case kMdTable: table(b); break;
            case kMdListItem: item(b); break;
            default: break;
        }
    }

    // Leaves the item open for what follows. For levels 0, 1, 0 the second item opens a list
    // inside the first; the third closes that list, then writes "</li><li>" in the outer one. A
    // change between ordered and unordered at the same level ends the list and starts another.
    void item(const MarkdownBlock& b) {
        const size_t depth = static_cast<size_t>(b.level < 0 ? 0 : b.level);
        if (lists_.size() > depth + 1) close_lists_to(depth + 1);
        bool continued = false;
        if (lists_.size() == depth + 1) {
            if (lists_.back() != b.ordered) {
                close_lists_to(depth);
            } else {
                out_ += "</li><li>";
                continued = true;
            }
        }
        while (!continued && lists_.size() < depth + 1) {
            if (b.ordered) {
                // Drops the "." or ")", so "3." gives start="3". Only the item that opens a list
                // sets its number; later markers are not written.
                const std::string number = b.marker.empty() ? std::string() : b.marker.substr(0, b.marker.size() - 1);
                if (number == "1") {
                    out_ += "<ol><li>";
                } else {
                    out_ += "<ol start=\"" + escape_markdown_html(number) + "\"><li>";
                }
            } else {
                out_ += "<ul><li>";
            }
            lists_.push_back(b.ordered);
        }
        if (b.marker == "\u2610" || b.marker == "\u2611") {
            out_ += "<input type=\"checkbox\" disabled";
            if (b.marker == "\u2611") out_ += " checked";
            out_ += "> ";
        }
        out_ += render_markdown_spans(b.spans);
    }

    void table(const MarkdownBlock& b) {
        out_ += "<table>";
        for (size_t r = 0; r < b.rows.size(); ++r) {
            // The body opens at the second row, so it is closed below only if there is one.
            out_ += r == 0 ? "<thead><tr>" : r == 1 ? "<tbody><tr>" : "<tr>";
            const char* tag = r == 0 ? "th" : "td";
            for (size_t c = 0; c < b.rows[r].size(); ++c) {
                const int32_t align = c < b.align.size() ? b.align[c] : 0;
                out_ += '<';
                out_ += tag;
                if (align == 1) out_ += " style=\"text-align:center\"";
                if (align == 2) out_ += " style=\"text-align:right\"";
                out_ += '>';
                out_ += render_markdown_spans(b.rows[r][c]);
                out_ += "</";
                out_ += tag;
                out_ += '>';
            }
            out_ += r == 0 ? "</tr></thead>" : "</tr>";
        }
        if (b.rows.size() > 1) out_ += "</tbody>";
        out_ += "</table>";
    }

    std::string out_;
    std::vector<bool> lists_;  // open lists, innermost last: ordered?
    int32_t quotes_ = 0;
};

}  // namespace

std::string escape_markdown_html(std::string_view text) { return escaped_markup(text, MarkupQuotes::double_only); }

bool is_safe_link(std::string_view target) {
    std::string t(target);
    for (char& c : t)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    const std::string_view s = t;
    for (std::string_view ok : {"http://", "https://", "mailto:", "#", "/"})
        if (s.substr(0, ok.size()) == ok) return true;
    return s.find(':') == std::string_view::npos;
}

std::string render_markdown_spans(const std::vector<MarkdownSpan>& spans) {
    std::string out;
    for (const MarkdownSpan& s : spans) {
        std::string html;
        if (s.code) {
            html = "<code>" + escape_markdown_html(s.text) + "</code>";
        } else {
            // Escaping comes before the line feeds are replaced; the other way round, the <br>
            // tags would be escaped into visible text.
            const std::string text = escape_markdown_html(s.text);
            for (char c : text) {
                if (c == '\n') html += "<br>";
                else html += c;
            }
        }
        if (s.strike) html = "<del>" + html + "</del>";
        if (s.italic) html = "<em>" + html + "</em>";
        if (s.bold) html = "<strong>" + html + "</strong>";
        // The link wraps all other tags. If the target is refused, the text is still written,
        // without a link.
        if (!s.href.empty() && is_safe_link(s.href))
            html = "<a href=\"" + escape_markdown_html(s.href) + "\">" + html + "</a>";
        out += html;
    }
    return out;
}

std::string markdown_to_html(const std::vector<MarkdownBlock>& blocks) { return HtmlWriter().run(blocks); }

}  // namespace ovex::userland::velth::markup
