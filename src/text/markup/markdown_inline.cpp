// Inline spans of one Markdown block: emphasis, code, strike-through,
// links, escapes and hard breaks.
#include <cctype>

#include "text/markup/markdown.h"

namespace ovex::userland::velth::markup {

namespace {

bool blank(char c) { return c == ' ' || c == '\t' || c == '\n'; }
// Bytes of 0x80 and above count as word characters, so a UTF-8 letter beside a "_" is treated like
// an ASCII one. The cast comes first because std::isalnum is undefined for a negative char.
bool word(char c) {
    const auto u = static_cast<unsigned char>(c);
    return u >= 0x80 || std::isalnum(u);
}
std::string_view trim_st(std::string_view s) {
    auto sp = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
    while (!s.empty() && sp(s.front())) s.remove_prefix(1);
    while (!s.empty() && sp(s.back())) s.remove_suffix(1);
    return s;
}

// Looks ahead without changing any parser state, so that a marker with no possible closer stays
// plain text instead of styling the rest of the block. Code spans and escaped characters are
// stepped over: a marker inside them closes nothing.
bool has_emphasis_closer(std::string_view t, size_t from, char d, size_t count) {
    if (from + count > t.size()) return false;
    size_t q = from;
    while (q + count <= t.size()) {
        const char c = t[q];
        if (c == '`') {
            size_t r = q;
            while (r < t.size() && t[r] == '`') ++r;
            const size_t next = t.find(std::string(r - q, '`'), r);
            q = next == std::string_view::npos ? r : next + (r - q);
        } else if (c == '\\') {
            // This may step past the end after a final backslash; the loop condition then ends the
            // scan.
            q += 2;
        } else if (c == d) {
            size_t r = q;
            while (r < t.size() && t[r] == d) ++r;
            // A closer stands right after a non-blank, and a "_" closer has no word character
            // behind it. In "_a_b_" with from = 1, the run at 2 is passed over because "b"
            // follows, and the one at 4 ends the text and is accepted.
            if (r - q >= count && q > from && !blank(t[q - 1]) && (d != '_' || r == t.size() || !word(t[r])))
                return true;
            q = r;
        } else {
            ++q;
        }
    }
    return false;
}

// Walks the text once. Plain characters gather in buffer_, flush_text turns them into a span with
// the style flags in force, and stack_ remembers which markers opened those styles. An object
// serves for one parse() only, since the spans are moved out at the end.
class InlineParser {
  public:
    InlineParser(std::string_view text, int depth) : t_(text), depth_(depth) {}

    // Each helper takes the position of its marker and returns the position to go on from, which
    // is always past the marker's first byte, so the loop ends.
    std::vector<MarkdownSpan> parse() {
        size_t p = 0;
        while (p < t_.size()) {
            const char c = t_[p];
            if (c == '*' || c == '_') {
                p = emphasis_run(p, c);
            } else if (c == '[') {
                p = link(p);
            } else if (c == '\\') {
                // An escaped character goes straight into the buffer and never reaches the marker
                // branches: "\*" gives a plain "*". Before a letter, digit or space the backslash
                // itself is kept.
                if (p + 1 < t_.size() && t_[p + 1] == '\n') {
                    buffer_ += '\n';
                    p += 2;
                } else if (p + 1 < t_.size() && std::ispunct(static_cast<unsigned char>(t_[p + 1]))) {
                    buffer_ += t_[p + 1];
                    p += 2;
                } else {
                    buffer_ += '\\';
                    ++p;
                }
            } else if (c == '`') {
                p = code_span(p);
            } else if (c == '~') {
                p = strike(p);
            } else if (c == '\n') {
                // Two or more spaces before the line feed make a hard break and are dropped: "a
                // \nb" becomes "a\nb". Any other line feed is a space, so "a\nb" becomes "a b".
                if (buffer_.size() >= 2 && buffer_.ends_with("  ")) {
                    while (!buffer_.empty() && buffer_.back() == ' ') buffer_.pop_back();
                    buffer_ += '\n';
                } else {
                    buffer_ += ' ';
                }
                ++p;
            } else {
                buffer_ += c;
                ++p;
            }
        }
        flush_text();
        return std::move(spans_);
    }

  private:
    enum Kind { kBold, kItalic, kStrike };
    // The marker character is kept with the style so that a "*" cannot close what a "_" opened.
    struct Open {
        Kind kind;
        char delim;
    };

    // Call this before a style flag changes or another span is added: the buffered text takes the
    // flags as they are now, and its place among the spans is fixed here.
    void flush_text() {
        if (buffer_.empty()) return;
        if (!spans_.empty()) {
            MarkdownSpan& last = spans_.back();
            // Text joins the last span only if the style is the same and that span is neither code
            // nor a link. An empty href is a sure sign of no link, because link() never stores an
            // empty one.
            if (!last.code && last.href.empty() && last.bold == bold_ && last.italic == italic_ &&
                last.strike == strike_) {
                last.text += buffer_;
                buffer_.clear();
                return;
            }
        }
        spans_.push_back({buffer_, bold_, italic_, strike_, false, {}});
        buffer_.clear();
    }

    void set(Kind k, bool on) {
        (k == kBold ? bold_ : k == kItalic ? italic_ : strike_) = on;
    }
    void open(Kind k, char d) {
        set(k, true);
        stack_.push_back({k, d});
    }
    // The flush comes first so that the text gathered so far still gets the style being closed.
    // The stack must not be empty; both callers check that.
    void close_style() {
        flush_text();
        set(stack_.back().kind, false);
        stack_.pop_back();
    }

    // Handles a whole run of one marker: it closes what it can, opens styles with what is left,
    // and n counts the markers not yet used. Those still unused at the end become text.
    size_t emphasis_run(size_t p, char d) {
        size_t e = p;
        while (e < t_.size() && t_[e] == d) ++e;
        size_t n = e - p;
        // A run after a blank cannot close and one before a blank cannot open, so "a * b" keeps
        // its star. The ends of the text count as blanks.
        const bool left_blank = p == 0 || blank(t_[p - 1]);
        const bool right_blank = e == t_.size() || blank(t_[e]);
        // Underscores inside a word, as in snake_case, are plain text.
        if (d == '_' && p != 0 && word(t_[p - 1]) && e < t_.size() && word(t_[e])) {
            buffer_.append(n, d);
            return e;
        }
        if (!left_blank) {
            // Closes from the innermost style outwards. For "***a***" the opening run pushed bold,
            // then italic; the closing run pops italic (n from 3 to 2), then bold (n to 0).
            while (n > 0 && !stack_.empty()) {
                // The reference is dead once close_style pops the stack, so nothing may read it
                // after that call.
                const Open& top = stack_.back();
                if (n >= 2 && top.kind == kBold && top.delim == d) {
                    close_style();
                    n -= 2;
                } else if (top.kind == kItalic && top.delim == d) {
                    close_style();
                    n -= 1;
                } else {
                    break;
                }
            }
        }
        if (n > 0 && !right_blank && (d != '_' || p == 0 || !word(t_[p - 1]))) {
            if (n >= 3 && has_emphasis_closer(t_, e, d, 3)) {
                flush_text();
                open(kBold, d);
                open(kItalic, d);
                n -= 3;
            } else {
                bool done = false;
                if (n >= 2 && has_emphasis_closer(t_, e, d, 2)) {
                    flush_text();
                    open(kBold, d);
                    n -= 2;
                    done = n == 0;
                }
                if (!done && n >= 1 && has_emphasis_closer(t_, e, d, 1)) {
                    flush_text();
                    open(kItalic, d);
                    n -= 1;
                }
            }
        }
        buffer_.append(n, d);
        return e;
    }

    // The span ends at the next place with as many backticks as opened it. Without one, the
    // opening backticks become text and parsing goes on right after them.
    size_t code_span(size_t p) {
        size_t j = p;
        while (j < t_.size() && t_[j] == '`') ++j;
        const size_t n = j - p;
        const size_t close = t_.find(std::string(n, '`'), j);
        if (close == std::string_view::npos) {
            buffer_.append(n, '`');
            return j;
        }
        std::string content(t_.substr(j, close - j));
        for (char& c : content)
            if (c == '\n') c = ' ';
        // One space is taken off each end, which lets code begin or end with a backtick: "`` `a`
        // ``" holds "`a`". Content of spaces alone is left whole.
        if (content.size() > 1 && content.front() == ' ' && content.back() == ' ' &&
            content.find_first_not_of(' ') != std::string::npos)
            content = content.substr(1, content.size() - 2);
        flush_text();
        spans_.push_back({std::move(content), bold_, italic_, strike_, true, {}});
        return close + n;
    }

    size_t strike(size_t p) {
        if (p + 1 < t_.size() && t_[p + 1] == '~') {
            // Only the innermost style can be closed, so the stack stays in nesting order.
            if (!stack_.empty() && stack_.back().kind == kStrike) {
                close_style();
                return p + 2;
            }
            if (p + 2 < t_.size()) {
                if (!blank(t_[p + 2]) && t_.find("~~", p + 2) != std::string_view::npos) {
                    flush_text();
                    open(kStrike, '~');
                    return p + 2;
                }
                buffer_ += '~';
                return p + 1;
            }
        }
        buffer_ += '~';
        return p + 1;
    }

    size_t link(size_t p) {
        // Each label is parsed by a nested parser, so this limit also bounds the recursion. Beyond
        // it a "[" is plain text.
        if (depth_ >= kMarkdownMaxNesting) {
            buffer_ += '[';
            return p + 1;
        }
        // The "[" at p raises depth to 1, so the partner is the "]" met at depth 1. In
        // "[a[b]c](u)" the "]" at 4 only brings depth from 2 to 1, and the one at 6 is the match.
        size_t q = p, depth = 0, match = std::string_view::npos;
        while (q < t_.size()) {
            const char c = t_[q];
            if (c == '\\') {
                q += 2;
                continue;
            }
            if (c == '[') {
                ++depth;
            } else if (c == ']') {
                if (depth == 1) {
                    match = q;
                    break;
                }
                --depth;
            }
            ++q;
        }
        size_t close = std::string_view::npos;
        if (match != std::string_view::npos && match + 1 < t_.size() && t_[match + 1] == '(')
            close = t_.find(')', match + 2);
        // Only the "[" becomes text; what follows it is parsed as usual, so emphasis inside still
        // works.
        if (close == std::string_view::npos) {
            buffer_ += '[';
            return p + 1;
        }
        std::string_view target = trim_st(t_.substr(match + 2, close - match - 2));
        // Drops a title after the address. The trim has to come before this, or a leading space
        // would leave an empty target.
        if (const size_t sp = target.find(' '); sp != std::string_view::npos) target = target.substr(0, sp);
        if (target.size() > 1 && target.front() == '<' && target.back() == '>')
            target = target.substr(1, target.size() - 2);
        const std::string href = target.empty() ? std::string("#") : std::string(target);
        // The label's parser starts with no open styles, so a marker in the label cannot close a
        // style opened outside it.
        std::vector<MarkdownSpan> label = InlineParser(t_.substr(p + 1, match - p - 1), depth_ + 1).parse();
        flush_text();
        // Styles around the link are added to those the label set itself. The href is overwritten,
        // so a link nested in the label ends up with the outer target. An empty label yields no
        // spans.
        for (MarkdownSpan& s : label) {
            s.bold = s.bold || bold_;
            s.italic = s.italic || italic_;
            s.strike = s.strike || strike_;
            s.href = href;
            spans_.push_back(std::move(s));
        }
        return close + 1;
    }

    // A view, not a copy: the text must outlive the parser.
    std::string_view t_;
    int depth_;
    std::vector<MarkdownSpan> spans_;
    std::string buffer_;
    bool bold_ = false, italic_ = false, strike_ = false;
    std::vector<Open> stack_;
};

}  // namespace

std::vector<MarkdownSpan> parse_markdown_inline(std::string_view text) { return InlineParser(text, 0).parse(); }

}  // namespace ovex::userland::velth::markup
